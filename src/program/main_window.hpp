// The main window: its creation, navigation rule, new-window and close handling, and the
// ways the program brings it forward or hands addresses to the system browser.
#pragma once

#include "app.hpp"

#include <string>

namespace vesk {

// Builds, wires, navigates and (unless "--hidden" is among the arguments) shows the main window.
bool create_main(App& app);
void show_main(App& app);
void open_external(const std::string& text);

} // namespace vesk
