// The program's one UTF-8 reader: validity, the lossy decode that gives every path and output its
// display form, counting and cutting by characters. Valid UTF-8 here has no surrogates, no
// overlong forms and nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

// Length of the run of ASCII bytes at the start of `bytes`, eight at a time.
std::size_t ascii_prefix(std::string_view bytes);

// True when every byte is below 0x80.
bool is_ascii(std::string_view bytes);

bool is_utf8(std::string_view bytes);

// The bytes decoded as UTF-8, each maximal invalid subpart (the longest start of a valid
// sequence, or one stray byte) replaced by U+FFFD. Valid input comes back unchanged.
std::string lossy(std::string_view bytes);
void append_lossy(std::string_view bytes, std::string& out);

// Appends `lossy(bytes)` as the inside of a JSON string literal (no quotes): quote, backslash and
// control characters escaped, everything else as UTF-8. One pass, for megabytes of output. With
// `escape_wide`, characters above U+00FF are written as \u escapes too: WebKit keeps a script of
// ASCII and Latin-1 at one byte a character, and any other character makes all of it two.
void append_json_lossy(std::string_view bytes, std::string& out, bool escape_wide = false);

// Length (0 to 3) of the sequence at the end of `bytes` that is the valid start of a character
// whose later bytes have not come yet; a stream decoder holds these back for the next chunk.
std::size_t open_utf8_tail(std::string_view bytes);

// Counts the characters that `lossy` would produce for the concatenation of everything fed,
// without keeping the bytes, and notes whether all of it was valid.
class CharCounter {
  public:
    void feed(std::string_view bytes);
    // Ends the stream: a sequence still open counts as one replaced character.
    std::uint64_t finish();
    // True when everything fed so far forms complete, valid UTF-8.
    bool valid() const { return !bad_ && need_ == 0; }

  private:
    std::uint64_t count_ = 0;
    unsigned need_ = 0;
    unsigned char lo_ = 0x80, hi_ = 0xBF;
    bool bad_ = false;
};

// Keeps the first `max_chars` Unicode scalar values of valid UTF-8 text; never splits one. (A
// byte that starts no valid character counts as one.)
std::string cut_chars(std::string_view text, std::size_t max_chars);

// Number of Unicode scalar values in valid UTF-8 text, counted as `cut_chars` counts.
std::size_t count_chars(std::string_view text);

} // namespace vesk
