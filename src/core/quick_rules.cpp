#include "quick_rules.hpp"

#include "bridge_wire.hpp"
#include "nav.hpp"
#include "text.hpp"

namespace vesk {

const Monitor* monitor_at(const std::vector<Monitor>& monitors, double px, double py) {
    for (const Monitor& m : monitors)
        if (m.x <= px && px < m.x + m.width && m.y <= py && py < m.y + m.height) return &m;
    return nullptr;
}

std::optional<LogicalPoint> quick_position(const std::vector<Monitor>& monitors, double px,
                                           double py) {
    const Monitor* m = monitor_at(monitors, px, py);
    if (!m) return std::nullopt;
    double s = m->scale;
    return LogicalPoint{(m->width / s - kQuickWidth) * 0.5 + m->x / s,
                        (m->height / s) * 0.2 + m->y / s};
}

bool quick_nav_allowed(const std::string& uri, std::string_view origin) {
    // The main window's rules, except that nothing is ever sent to the system browser.
    auto url = try_parse_url(uri);
    return url && nav_decide(*url, origin) == NavDecision::Allow;
}

Json quick_payload(std::string_view text, bool screen, const Json& shot) {
    Json image = nullptr, error = nullptr;
    if (screen && shot.is_object()) {
        if (auto it = shot.find("dataUrl"); it != shot.end()) image = *it;
        if (auto it = shot.find("error"); it != shot.end()) error = *it;
    }
    return Json{
        {"screen", image}, {"screenError", error}, {"text", cut_chars(text, kQuickMaxChars)}};
}

std::string quick_push_script(const Json& payload) {
    // Written by the JSON writer, so no text of the person's can end the call early.
    return "window.__veskNative && window.__veskNative.quick(" + script_json(payload) + ")";
}

} // namespace vesk
