// The window and system commands: info, focus, start at login, theme, links, notifications,
// window dragging and zoom.
#pragma once

#include "app.hpp"

namespace vesk {

void add_window_commands(App& app);

// What `info` answers.
Json app_info(const AppContext& context);

} // namespace vesk
