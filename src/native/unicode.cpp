/*
 * Lower-cases and trims UTF-8 by decoding one character at a time, looking it up in the included
 * tables and encoding the result. Lower-casing copies ASCII runs in bulk and sends other
 * characters through the tables, except Σ, whose result depends on its neighbours. Trimming moves
 * inward from both ends and returns a view into the caller's text, so that text must outlive it.
 * The decoding does no validation, so input must already be valid UTF-8.
 */
#include "unicode.hpp"

#include <algorithm>
#include <iterator>

namespace vesk::native {
namespace {

#include "unicode_tables.inc"

// Decodes the valid character at p.
std::uint32_t decode(const unsigned char* p, std::size_t& len) {
    // The lead byte alone decides the length, and the following bytes are read without a bounds
    // check. For E2 84 AA the parts are 0x2000, 0x100 and 0x2A, giving 0x212A with `len` 3.
    unsigned c = *p;
    if (c < 0x80) return len = 1, c;
    if (c < 0xE0) return len = 2, ((c & 0x1F) << 6) | (p[1] & 0x3F);
    if (c < 0xF0) return len = 3, ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return len = 4,
           ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
}

void encode(std::uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

template <std::size_t N> bool in_ranges(const std::uint32_t (&ranges)[N][2], std::uint32_t cp) {
    // The ranges must be sorted by start and not overlap: the search finds the first range
    // starting after `cp`, so only the one before it can hold `cp`. Both ends are inclusive.
    auto it =
        std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                         [](std::uint32_t v, const std::uint32_t(&r)[2]) { return v < r[0]; });
    return it != std::begin(ranges) && cp <= (*std::prev(it))[1];
}

bool cased(std::uint32_t cp) {
    return in_ranges(kCased, cp);
}
bool case_ignorable(std::uint32_t cp) {
    return in_ranges(kCaseIgnorable, cp);
}

// The final-sigma rule: the Σ at [at, at + 2) of `s` is preceded by a cased letter (case-ignorable
// characters skipped) and not followed by one.
bool word_final(const unsigned char* begin, const unsigned char* at, const unsigned char* end) {
    bool before = false;
    for (const unsigned char* p = at; p > begin;) {
        const unsigned char* q = p - 1;
        // Steps back over continuation bytes (10xxxxxx) to the lead byte, since `decode` must
        // start there.
        while (q > begin && (*q & 0xC0) == 0x80)
            --q;
        std::size_t len;
        std::uint32_t cp = decode(q, len);
        if (!case_ignorable(cp)) {
            before = cased(cp);
            break;
        }
        p = q;
    }
    // Also reached when nothing but ignorable characters came before, so a lone Σ is not final.
    if (!before) return false;
    for (const unsigned char* p = at + 2; p < end;) {
        std::size_t len;
        std::uint32_t cp = decode(p, len);
        if (!case_ignorable(cp)) return !cased(cp);
        p += len;
    }
    return true;
}

void lower_char(std::uint32_t cp, std::string& out) {
    // The binary search needs `kLower` sorted by `from`. Characters in neither table are appended
    // unchanged.
    auto it = std::lower_bound(std::begin(kLower), std::end(kLower), cp,
                               [](const LowerPair& p, std::uint32_t v) { return p.from < v; });
    if (it != std::end(kLower) && it->from == cp) return encode(it->to, out);
    for (const auto& m : kLowerMulti)
        if (m.from == cp) return void(out.append(m.to));
    encode(cp, out);
}

} // namespace

void append_lower(std::string_view text, std::string& out) {
    auto begin = reinterpret_cast<const unsigned char*>(text.data());
    auto end = begin + text.size();
    const unsigned char* p = begin;
    while (p < end) {
        std::size_t run = ascii_prefix(
            std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
        if (run) {
            std::size_t at = out.size();
            out.resize(at + run);
            char* o = out.data() + at;
            for (std::size_t i = 0; i < run; ++i) {
                unsigned char c = p[i];
                // The unsigned cast makes bytes below 'A' wrap to huge values, so one comparison
                // tests both bounds: 'Q' (0x51) becomes 0x71, while '[' gives 26 and stays.
                o[i] = static_cast<char>(static_cast<unsigned>(c - 'A') < 26u ? c | 0x20 : c);
            }
            p += run;
            if (p == end) break;
        }
        std::size_t len;
        std::uint32_t cp = decode(p, len);
        // The context is read from the original `text`, not from `out`, so lower-casing a word in
        // separate pieces can change which sigma it gets.
        if (cp == 0x3A3)
            encode(word_final(begin, p, end) ? 0x3C2 : 0x3C3, out);
        else
            lower_char(cp, out);
        p += len;
    }
}

std::string lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_lower(text, out);
    return out;
}

namespace {
bool white(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}
} // namespace

std::string_view trim(std::string_view text) {
    auto begin = reinterpret_cast<const unsigned char*>(text.data());
    auto end = begin + text.size();
    auto p = begin;
    while (p < end) {
        std::size_t len;
        if (!white(decode(p, len))) break;
        p += len;
    }
    auto e = end;
    // Stopping at `p` keeps the ends from crossing: all-white text leaves `e == p`, an empty view.
    while (e > p) {
        auto q = e - 1;
        while (q > p && (*q & 0xC0) == 0x80)
            --q;
        std::size_t len;
        if (!white(decode(q, len))) break;
        e = q;
    }
    return text.substr(static_cast<std::size_t>(p - begin), static_cast<std::size_t>(e - p));
}

bool is_blank(std::string_view text) {
    return trim(text).empty();
}

} // namespace vesk::native
