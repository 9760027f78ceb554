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

// Appends `text` as a JSON string literal, quotes included; bytes that are not UTF-8 become
// U+FFFD. Runs of plain characters go in at once, so megabyte texts are quick.
void append_json_string(std::string& out, std::string_view text);

} // namespace vesk
