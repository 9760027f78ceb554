// The command runner: `run_command` runs one command line through the person's shell in a
// granted folder or the home folder; `capture` (shared with the diagnostic check) runs a prepared
// child with its output captured and a time limit, and builds the run's record.
#pragma once

#include "core/result.hpp"
#include "native/native.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::native {

inline constexpr std::size_t kOutputChars = 20000;
// Bytes of the newest output kept; at least four bytes for each character of the tail.
inline constexpr std::size_t kKeptBytes = 256 * 1024;
inline constexpr std::uint64_t kRunDefaultMs = 120000, kRunMinMs = 1000, kRunMaxMs = 600000;
// How long the answer waits, once the child has ended, for output still in the pipe (a
// background process may hold it open for much longer).
inline constexpr std::chrono::milliseconds kReaderGrace{400};
inline constexpr const char* kNoFolder = "that folder doesn't exist";

struct Child {
    std::string program;
    std::vector<std::string> args;
};

// The person's shell: `SHELL`, else the login shell from the user database, else /bin/sh.
std::string person_shell();

// The person's shell as a login shell running `line`.
Child shell(const std::string& line);

// `HOME`, or "." when it is unset or not valid text.
std::string home();

// Starts `child` in the folder `cwd` (an open descriptor), its input the null device and its
// output and error captured together through one pipe, in a new session and process group of its
// own. At the time limit the whole group is killed. Answers the run's record {code, cutChars, ms,
// output, timedOut}, or the system's text when the child cannot be started or waited for. Blocks
// the calling thread for the run.
// With `running`, the child's group is listed there while it runs, for the exit clean-up.
Result capture(const Child& child, int cwd, std::chrono::milliseconds limit,
               Locked<RunningCommands>* running = nullptr);

// The time limit of a run: the page's milliseconds clamped to [1 s, 10 min], 2 min without one.
std::chrono::milliseconds run_limit(std::optional<std::uint64_t> timeout_ms);

Result run_command(Native& native, const std::string& cwd, const std::string& command,
                   std::optional<std::uint64_t> timeout_ms);

} // namespace vesk::native
