#include "shot_rules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vesk {
namespace {

// Cut toward zero, limited to the signed 32-bit range; not a number gives 0.
int whole(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (v >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(std::trunc(v));
}

} // namespace

std::variant<bool, std::string> read_capture_opts(const Json& opts) {
    if (opts.is_null()) return false;
    if (opts.is_object()) {
        auto it = opts.find("hideWindow");
        if (it == opts.end()) return false;
        if (!it->is_boolean())
            return std::string("invalid type for field `hideWindow`, expected a boolean");
        return it->get<bool>();
    }
    if (opts.is_array()) {
        if (opts.empty()) return false;
        if (opts.size() > 1)
            return std::string("invalid length " + std::to_string(opts.size()) +
                               ", expected struct CaptureOpts with 1 element");
        if (!opts[0].is_boolean())
            return std::string("invalid type for field `hideWindow`, expected a boolean");
        return opts[0].get<bool>();
    }
    return std::string("invalid type, expected struct CaptureOpts");
}

WholePoint shot_point(const std::vector<Monitor>& monitors, std::optional<double> primary_scale,
                      double px, double py) {
    double s = 1;
    if (const Monitor* m = monitor_at(monitors, px, py))
        s = m->scale;
    else if (primary_scale)
        s = *primary_scale;
    return {whole(px / s), whole(py / s)};
}

Size shot_size(int width, int height) {
    int longer = std::max(width, height);
    if (longer <= kShotMaxSide || width <= 0 || height <= 0) return {width, height};
    // The longer side becomes exactly 1600 and the other keeps the aspect ratio, rounded to
    // whole pixels and never below one (fitting into the floored box instead can lose a pixel
    // on the longer side and collapses very long pictures to 1 × 1).
    auto fit = [&](int side) {
        return std::max(
            1, static_cast<int>((std::int64_t(side) * kShotMaxSide * 2 + longer) / (2 * longer)));
    };
    return {fit(width), fit(height)};
}

} // namespace vesk
