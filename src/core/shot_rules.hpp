// The screenshot's pure rules: the `capture` command's options, which point picks the display,
// the size the picture is scaled to, and the answer object.
#pragma once

#include "quick_rules.hpp"
#include "result.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vesk {

inline constexpr int kShotMaxSide = 1600;
inline constexpr int kShotJpegQuality = 82;

// Reads `opts` of `capture`: absent/null, an object with an optional bool `hideWindow`, or an
// array of at most one bool. Answers the hide flag or why `opts` is refused.
std::variant<bool, std::string> read_capture_opts(const Json& opts);

struct WholePoint {
    int x = 0, y = 0;
};

// The point, in logical points of the desktop, whose display is captured: the pointer divided by
// the scale of its monitor, else of the primary monitor (1 when there is none).
WholePoint shot_point(const std::vector<Monitor>& monitors, std::optional<double> primary_scale,
                      double px, double py);

struct Size {
    int width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

// The longer side at most 1600 pixels, keeping the aspect ratio; smaller pictures keep their size.
Size shot_size(int width, int height);

// The answer object: `dataUrl` for a data address, `error` (never empty) for a failure text.
inline Json shot_ok(std::string data_url) {
    return Json{{"dataUrl", std::move(data_url)}};
}
inline Json shot_error(const std::string& why) {
    return Json{{"error", why.empty() ? "empty" : why}};
}

} // namespace vesk
