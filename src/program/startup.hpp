// The program's entry: builds the context, the shell and the command table, and runs.
#pragma once

#include <optional>
#include <string>

namespace vesk {

// The text for "--help" or "--version" when one is asked, or nothing when the program is to start.
std::optional<std::string> answer_without_starting(int argc, char** argv);

int run(int argc, char** argv);

} // namespace vesk
