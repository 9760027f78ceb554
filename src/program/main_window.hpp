// The main window: its creation, navigation guard, new-window and close handling, and the
// ways the program brings it forward or hands addresses to the system browser.
#pragma once

#include "app.hpp"

#include <string>

namespace vesk {

// Builds, wires, navigates and (unless "--hidden" is among the arguments) shows the main window.
bool create_main(App& app);
bool nav_guard(const std::string& uri);
void on_main_new_window(const std::string& uri);
void show_main(App& app);
void open_external(const std::string& text);

} // namespace vesk
