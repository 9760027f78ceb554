// Decoding of form-encoded query text ("a=1&b=x+y").
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace vesk {

// Percent escapes decoded, "+" read as a space; a repeated key keeps its last value.
std::map<std::string, std::string> parse_form(std::string_view query);

} // namespace vesk
