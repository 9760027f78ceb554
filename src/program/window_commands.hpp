// The window and system commands: info, focus, start at login, theme, links, notifications,
// window dragging and zoom.
#pragma once

#include "app.hpp"

#include <optional>
#include <string>

namespace vesk {

void add_window_commands(App& app);

// Registers or removes the start-at-login entry and sets the tray's mark to what is registered
// afterwards, whatever the outcome; answers what went wrong. Event-loop thread.
std::optional<std::string> set_start_at_login(bool on);

// What `info` answers.
Json app_info(const AppContext& context);

} // namespace vesk
