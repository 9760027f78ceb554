// The status-area icon and its menu: open the main window, the quick-entry box, start at login,
// and quit.
#pragma once

#include "app.hpp"

#include <optional>
#include <string>

namespace vesk {

// Builds the icon during set-up; answers the first error.
std::optional<std::string> make_tray(App& app);

// What a chosen menu item does; `checked` is a check item's mark after the click.
void on_tray_item(App& app, const std::string& id, bool checked);

} // namespace vesk
