// Moving work between threads: onto the event-loop thread, and onto the pool for blocking work.
#pragma once

#include <functional>

namespace vesk::shell {

// Runs `task` on the event-loop thread: at once when called there, else queued. Any thread.
void run_on_main(std::function<void()> task);

// Always queues `task` for a later turn of the event loop, even when called on it.
void post_to_main(std::function<void()> task);

// Runs `task` on the pool for blocking work (waits for people, children, disks). Any thread.
void run_blocking(std::function<void()> task);

} // namespace vesk::shell
