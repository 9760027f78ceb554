// Finds a key that a JSON object repeats. The JSON reader keeps only the last of repeated keys,
// so requests are checked on their text before they are read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The first key that some object of the text repeats, if any (text that is not JSON: none).
std::optional<std::string> repeated_key(std::string_view json_text);

} // namespace vesk
