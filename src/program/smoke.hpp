// Smoke-test mode: a watchdog for the whole start, and the check that the quick-entry box opened.
#pragma once

#include "app.hpp"

namespace vesk {

// Detached: after 60 seconds writes the time-out line and ends the process at once with 1.
void start_smoke_watchdog();

// Detached: 2.5 seconds later writes the verdict on the quick-entry box and exits 0 or 1.
void start_smoke_check(App& app);

} // namespace vesk
