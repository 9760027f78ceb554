// Text helpers of the local tools: full Unicode lower-casing (with an ASCII fast path) and
// Unicode white-space trimming. Reading UTF-8 (validity, the lossy decode, counting) is the
// core's, in core/text.hpp.
#pragma once

#include "core/text.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::native {

// Full Unicode lower case of valid UTF-8 text (Σ becomes ς at the end of a word, İ becomes two
// characters), the same answer as a character-by-character full lower-casing; ASCII runs take a
// fast path. `append_lower` appends to `out`.
std::string lower(std::string_view text);
void append_lower(std::string_view text, std::string& out);

// Valid UTF-8 text without the Unicode white space at both ends.
std::string_view trim(std::string_view text);

// Empty or white space only.
bool is_blank(std::string_view text);

} // namespace vesk::native
