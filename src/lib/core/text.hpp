// UTF-8 helpers shared by commands that cut text by characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

// Keeps the first `max_chars` Unicode scalar values of valid UTF-8 text; never splits one.
std::string cut_chars(std::string_view text, std::size_t max_chars);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_chars(std::string_view text);

bool is_valid_utf8(std::string_view text);

} // namespace vesk
