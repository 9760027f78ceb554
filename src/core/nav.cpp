#include "nav.hpp"

namespace vesk {

bool is_web(const Url& url) {
    return url.scheme == "http" || url.scheme == "https";
}

NavDecision nav_decide(const Url& url, std::string_view service_origin) {
    std::string href = url.href();
    std::string app_prefix = std::string(service_origin) + "/__vesk/";
    if (href.compare(0, app_prefix.size(), app_prefix) == 0) return NavDecision::Allow;
    if (url.scheme == "about") return NavDecision::Allow;
    if (url.host && url.host->size() >= 9 &&
        url.host->compare(url.host->size() - 9, 9, "localhost") == 0)
        return NavDecision::Allow;
    return is_web(url) ? NavDecision::RefuseAndOpen : NavDecision::Refuse;
}

std::optional<std::string> external_target(std::string_view text) {
    auto url = try_parse_url(text);
    if (!url || !is_web(*url)) return std::nullopt;
    return url->href();
}

} // namespace vesk
