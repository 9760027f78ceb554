// Terminals: the person's login shell on a pseudo-terminal, its output pushed into
// the main page as base64 chunks and its end as an exit code.
#pragma once

#include "core/result.hpp"
#include "native/native.hpp"
#include "native/proc_child.hpp"
#include "native/proc_writer.hpp"
#include "native/roots.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
// Bytes taken per read, and so per output push.
constexpr std::size_t kTermReadChunk = 16384;

// HOME as text; empty when unset or not UTF-8. The `folders` command answers the same value.
using native::home_string;

// Hands a one-line script to the program's `eval_main`; dropped when none is set.
void push_main(Native& native, std::string script);

std::string term_output_script(std::uint32_t id, std::string_view bytes);
std::string term_exit_script(std::uint32_t id, int code);

Result term_open(Native& native, const std::optional<std::string>& cwd, std::uint16_t cols,
                 std::uint16_t rows);
Result term_write(Native& native, std::uint32_t id, std::string_view data);
void term_resize(Native& native, std::uint32_t id, std::uint16_t cols, std::uint16_t rows);
void term_close(Native& native, std::uint32_t id);

} // namespace vesk
