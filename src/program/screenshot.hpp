// Screenshots of the display under the pointer, scaled to at most 1600 pixels a side and
// answered as a JPEG data address.
#pragma once

#include "app.hpp"

namespace vesk {

// A `ShotResult`: {"dataUrl": …} or {"error": …}. Blocks for the capture (and 450 ms more when
// it hides the main window), so it runs on the blocking pool only.
Json capture_screen(App& app, bool hide_main);

// The data address text, or the failure's description.
Result grab_screen(App& app);

// capture and screen_settings.
void add_capture_commands(App& app);

} // namespace vesk
