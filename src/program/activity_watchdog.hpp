// Activities run in a sandboxed frame of the main page, and WebKitGTK runs such a frame on the
// page's own thread: an activity script that never returns stops the whole page. This watchdog
// notices that and gives the page back.
#pragma once

#include "shell/shell.hpp"

#include <string>

namespace vesk {

// Asks the labelled window's page every second whether it answers and whether an activity is
// open. When a page with an open activity has not answered for a while, its web process is ended
// and `reload_uri` loaded in its place: the page comes back without the activity. A page that is
// slow with no activity open is left alone. Event-loop thread; runs for the rest of the program.
void watch_activities(shell::Shell& shell, std::string label, std::string reload_uri);

} // namespace vesk
