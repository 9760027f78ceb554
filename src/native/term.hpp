// Terminals: the person's login shell on a pseudo-terminal, its output pushed into
// the main page as chunks of text and its end as an exit code.
#pragma once

#include "core/result.hpp"
#include "native/native.hpp"
#include "native/proc_child.hpp"
#include "native/proc_writer.hpp"
#include "native/roots.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// One open terminal. The shell itself belongs to the terminal's waiter thread, and a second
// reading handle of the master side to its reader thread.
struct Term {
    std::shared_ptr<proc::Writer> writer; // input to the shell; never blocks the caller
    proc::Fd master;                      // for resizing
    std::shared_ptr<proc::Child> killer;  // ends the shell; never signals a reused process id
    ~Term();
};

// Terminal sizes are never smaller than this.
constexpr std::uint16_t kTermMinRows = 4;
constexpr std::uint16_t kTermMinCols = 10;
// Bytes taken per read, and at most per output push.
constexpr std::size_t kTermReadChunk = 65536;
constexpr std::size_t kTermPushMax = 524288;
// Two pushes of a terminal's output may be on their way to the page at once, so the page takes
// in one while the next is built and carried over; what comes meanwhile gathers into a third,
// and once that is full the terminal is not read. With one, each push waited for the last to
// be reported taken in and the page sat idle between them.
constexpr std::size_t kTermPushesInFlight = 2;

// HOME as text; empty when unset or not UTF-8. The `folders` command answers the same value.
using native::home_string;

// Hands calls to the program's `push_main`; without one they are dropped and `taken` runs at once.
void push_main(Native& native, std::vector<std::string> calls, std::function<void()> taken = {});

// The push of a chunk of output: `["term",id,"text"]`, the bytes decoded as `lossy` does. The
// caller keeps a character cut at the end of a chunk for the next one (`open_utf8_tail`).
std::string term_output_call(std::uint32_t id, std::string_view bytes);
std::string term_exit_call(std::uint32_t id, int code);

Result term_open(Native& native, const std::optional<std::string>& cwd, std::uint16_t cols,
                 std::uint16_t rows);
Result term_write(Native& native, std::uint32_t id, std::string_view data);
void term_resize(Native& native, std::uint32_t id, std::uint16_t cols, std::uint16_t rows);
void term_close(Native& native, std::uint32_t id);

} // namespace vesk
