// The browser pane's decisions that need no webview: which navigations it lets through, what the
// tool row's history buttons mean, and the rectangle it is laid over.
#pragma once

#include <optional>
#include <string_view>

namespace vesk {

inline constexpr std::string_view kPaneLabel = "browser";
inline constexpr std::string_view kNoMainWindow = "no main window";

// The pane guard: http, https, about, data and blob navigations load in the pane; anything else
// (mailto, file, javascript, custom schemes, text without a scheme) is dropped without a word.
bool pane_nav_allows(std::string_view address);

// The pane's history buttons. They map onto the webview's own navigation calls, never onto page
// script, so a page cannot redefine what "back" does.
enum class GoAction { Back, Forward, Reload, Stop };

// "back", "forward", "reload" or "stop", compared exactly; nullopt for anything else.
std::optional<GoAction> go_action(std::string_view name);

// Logical pixels from the top left of the main window's content area.
struct PaneRect {
    double x = 0, y = 0, w = 1, h = 1;
};

// The rectangle handed to the shell: width and height raised to at least 1.
PaneRect pane_rect(double x, double y, double w, double h);

} // namespace vesk
