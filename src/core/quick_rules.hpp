// The quick-entry box's pure rules: where it opens, what its page may load, and the payload it
// hands to the main page.
#pragma once

#include "result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

inline constexpr int kQuickWidth = 640, kQuickHeight = 132;
// The card the box's page draws (#box in app/quick.html): its inset and corner radius.
inline constexpr int kQuickCardInset = 8, kQuickCardRadius = 26;
inline constexpr std::size_t kQuickMaxChars = 8000;

// A monitor in physical pixels of the desktop, with its physical pixels per logical point.
struct Monitor {
    double x = 0, y = 0, width = 0, height = 0;
    double scale = 1;
};

struct LogicalPoint {
    double x = 0, y = 0;
};

// The first monitor whose physical rectangle holds the point, if any.
const Monitor* monitor_at(const std::vector<Monitor>& monitors, double px, double py);

// Centred horizontally on the monitor under the pointer, top edge at a fifth of its height; no
// position when the pointer is on no monitor.
std::optional<LogicalPoint> quick_position(const std::vector<Monitor>& monitors, double px,
                                           double py);

// The quick window may load the app's own pages, about: documents and local hosts; nothing else.
bool quick_nav_allowed(const std::string& uri, std::string_view origin);

// The payload for the main page. `shot` is the screenshot's answer object when one was asked
// for (null when its job failed); every key is always present.
Json quick_payload(std::string_view text, bool screen, const Json& shot);

// The script that hands a payload to the main page's bridge.
std::string quick_push_script(const Json& payload);

} // namespace vesk
