// The browser pane's commands: browser_open, browser_go, browser_close, browser_bounds,
// browser_url and browser_act, with the pane's pushes to the main page.
#pragma once

#include "app.hpp"

namespace vesk {

void add_browser_commands(App& app);

} // namespace vesk
