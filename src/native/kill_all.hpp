// The exit clean-up of terminals, servers and commands, and the signal set-up that goes with
// it: SIGPIPE ignored in the program, and SIGTERM, SIGINT and SIGHUP turned into a clean-up.
#pragma once

#include "native/native.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vesk {

// Hangs up every terminal's shell and forgets it; waits for none.
void end_terminals(Native& native);

// Hangs up every terminal's shell, then kills every server and closes its input, then kills the
// process group of every running command (and of any started later); waits for none. Each lock
// is let go before the next is taken.
void kill_all(Native& native);

// Ignores SIGPIPE in the program, so that a write to a closed pipe answers an error instead of
// ending the program. Children get the default action back (the spawn resets every signal).
void ignore_sigpipe();

// On SIGTERM, SIGINT or SIGHUP: runs kill_all on a thread of its own, then ends the program with
// that signal's default action. The handler itself only writes to a pipe (async-signal-safe).
// Call once at start, after `native` exists; `native` must live until the program ends.
void install_exit_signals(Native& native);

// Hands pushes on to `target` until closed. Terminal and server threads are detached and may still
// push their last output or exit report while the program ends; closing the gate before the
// shell goes away keeps such a push from reaching it (its `taken` then runs at once, so no reader
// waits for the page). Callable from any thread.
class PushGate {
  public:
    using Target = std::function<void(std::vector<std::string>, std::function<void()>)>;
    explicit PushGate(Target target) : target_(std::move(target)) {}
    void push(std::vector<std::string> calls, std::function<void()> taken);
    void close();

  private:
    std::mutex mutex_;
    Target target_;
};

} // namespace vesk
