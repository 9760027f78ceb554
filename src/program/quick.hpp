// The quick-entry box: opening and closing it, its window's callbacks, its commands, and the
// delivery of what the person sent to the main page.
#pragma once

#include "app.hpp"

#include <string>

namespace vesk {

// Opens the box, or closes it when it is open; returns at once. Any thread.
void toggle_quick(App& app);
void toggle_quick_now(App& app);

// Brings the main window forward, then pushes the payload now or keeps it until the page is ready.
void to_main(App& app, Json payload);
void deliver_quick(App& app, const Json& payload);

// quick_submit, quick_close and ui_ready.
void add_quick_commands(App& app);

} // namespace vesk
