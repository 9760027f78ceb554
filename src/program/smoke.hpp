// Smoke-test mode: a watchdog for the whole start, and the check that the quick-entry box opened.
#pragma once

#include "app.hpp"

namespace vesk {

// Detached: after 60 seconds writes the time-out line, ends terminals, servers and commands, and
// ends the process at once with 1.
void start_smoke_watchdog(Native& native);

// The first call only, answering true: 2.5 seconds later (detached) writes the verdict on the
// quick-entry box and exits 0 or 1. Later calls answer false and do nothing.
bool start_smoke_check(App& app);

} // namespace vesk
