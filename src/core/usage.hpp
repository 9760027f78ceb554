// The answers to "--help" and "--version", which the program gives without starting.
#pragma once

#include "context.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

enum class Question { help, version };

// The first of "--help" ("-h") and "--version" among the arguments after the program name, or
// nothing when the program is to start.
std::optional<Question> command_line_question(const std::vector<std::string>& args);

// The answer, with its line end; `default_origin` is the service origin the build points at.
std::string command_line_answer(Question question, const AppContext& context,
                                std::string_view default_origin);

} // namespace vesk
