// Text helpers of the local tools: the lossy UTF-8 decode that gives every path and output its
// display form, a streaming character counter with the same rules, full Unicode lower-casing
// (with an ASCII fast path) and Unicode white-space trimming.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::native {

// True when every byte is below 0x80.
bool is_ascii(std::string_view bytes);

// True when the bytes are valid UTF-8 (no surrogates, no overlong forms).
bool is_utf8(std::string_view bytes);

// The bytes decoded as UTF-8, each maximal invalid subpart (the longest start of a valid
// sequence, or one stray byte) replaced by U+FFFD. Valid input comes back unchanged.
std::string lossy(std::string_view bytes);
void append_lossy(std::string_view bytes, std::string& out);

// Counts the characters that `lossy` would produce for the concatenation of everything fed,
// without keeping the bytes.
class CharCounter {
  public:
    void feed(std::string_view bytes);
    // Ends the stream: a sequence still open counts as one replaced character.
    std::uint64_t finish();

  private:
    std::uint64_t count_ = 0;
    unsigned need_ = 0;
    unsigned char lo_ = 0x80, hi_ = 0xBF;
};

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
