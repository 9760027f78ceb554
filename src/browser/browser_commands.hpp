// The browser pane's commands: browser_open, browser_go, browser_close, browser_bounds,
// browser_url and browser_act, with the pane's pushes to the main page.
#pragma once

#include "core/command_table.hpp"
#include "shell/shell.hpp"

#include <functional>

namespace vesk {

// `shell` must outlive the table. Answers what closes the pane (event-loop thread only), for a
// main page that goes away without closing it.
std::function<void()> add_browser_commands(CommandTable& table, shell::Shell& shell);

} // namespace vesk
