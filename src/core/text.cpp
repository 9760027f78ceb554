#include "text.hpp"

#include <cstring>

namespace vesk {
namespace {

constexpr std::uint64_t kHigh = 0x8080808080808080ull;

std::size_t ascii_run(const unsigned char* p, const unsigned char* end) {
    const unsigned char* s = p;
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        if (w & kHigh) break;
        p += 8;
    }
    while (p < end && *p < 0x80)
        ++p;
    return static_cast<std::size_t>(p - s);
}

// Length of the run at p of printable ASCII other than the quote and backslash, eight at a time.
std::size_t plain_json_run(const unsigned char* p, const unsigned char* end) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    const unsigned char* s = p;
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        // A byte at or above 0x80, below 0x20, or a quote or backslash ends the run.
        if ((w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh) | has_zero(w ^ (kOnes * '"')) |
            has_zero(w ^ (kOnes * '\\')))
            break;
        p += 8;
    }
    while (p < end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\')
        ++p;
    return static_cast<std::size_t>(p - s);
}

// The continuation bytes that lead byte `c` (>= 0x80) needs and the range allowed for the first
// of them (the later ones are always 0x80..0xBF); false when `c` starts no valid character.
bool lead(unsigned c, unsigned& need, unsigned char& lo, unsigned char& hi) {
    lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        need = 1;
    else if (c == 0xE0)
        need = 2, lo = 0xA0; // no overlong forms
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
        need = 2;
    else if (c == 0xED)
        need = 2, hi = 0x9F; // no surrogates
    else if (c == 0xF0)
        need = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
        need = 3;
    else if (c == 0xF4)
        need = 3, hi = 0x8F; // nothing above U+10FFFF
    else
        return false;
    return true;
}

// One step of decoding at p (p < end, *p >= 0x80): the bytes taken and whether they form a
// valid character. An invalid step takes the maximal subpart, at least one byte.
std::size_t step(const unsigned char* p, const unsigned char* end, bool& ok) {
    unsigned need;
    unsigned char lo, hi;
    if (!lead(*p, need, lo, hi)) {
        ok = false;
        return 1;
    }
    for (unsigned i = 1; i <= need; ++i) {
        if (p + i >= end || p[i] < lo || p[i] > hi) {
            ok = false;
            return i;
        }
        lo = 0x80, hi = 0xBF;
    }
    ok = true;
    return need + 1;
}

const unsigned char* bytes_of(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Moves past at most `max_chars` characters of `text`, a byte that starts no valid character
// counting as one; answers the bytes passed and sets `chars` to the characters passed.
std::size_t pass_chars(std::string_view text, std::size_t max_chars, std::size_t& chars) {
    auto begin = bytes_of(text), end = begin + text.size();
    auto p = begin;
    chars = 0;
    while (p < end && chars < max_chars) {
        if (*p < 0x80) {
            ++p;
        } else {
            bool ok;
            std::size_t n = step(p, end, ok);
            p += ok ? n : 1;
        }
        ++chars;
    }
    return static_cast<std::size_t>(p - begin);
}

} // namespace

std::size_t ascii_prefix(std::string_view bytes) {
    return ascii_run(bytes_of(bytes), bytes_of(bytes) + bytes.size());
}

bool is_ascii(std::string_view bytes) {
    return ascii_prefix(bytes) == bytes.size();
}

bool is_utf8(std::string_view bytes) {
    auto p = bytes_of(bytes);
    auto end = p + bytes.size();
    while (p < end) {
        p += ascii_run(p, end);
        if (p == end) break;
        bool ok;
        p += step(p, end, ok);
        if (!ok) return false;
    }
    return true;
}

void append_lossy(std::string_view bytes, std::string& out) {
    auto p = bytes_of(bytes);
    auto end = p + bytes.size();
    while (p < end) {
        std::size_t run = ascii_run(p, end);
        out.append(reinterpret_cast<const char*>(p), run);
        p += run;
        if (p == end) break;
        bool ok;
        std::size_t n = step(p, end, ok);
        if (ok)
            out.append(reinterpret_cast<const char*>(p), n);
        else
            out.append("\xEF\xBF\xBD");
        p += n;
    }
}

void append_json_lossy(std::string_view bytes, std::string& out, bool escape_wide) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto escape = [&](unsigned unit) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += kHex[(unit >> shift) & 15];
    };
    auto p = bytes_of(bytes);
    auto end = p + bytes.size();
    out.reserve(out.size() + bytes.size() + bytes.size() / 8);
    while (p < end) {
        // A run that goes out as it stands: printable ASCII other than the quote and backslash.
        const unsigned char* s = p;
        p += plain_json_run(p, end);
        out.append(reinterpret_cast<const char*>(s), static_cast<std::size_t>(p - s));
        if (p == end) break;
        unsigned c = *p;
        if (c >= 0x80) {
            bool ok;
            std::size_t n = step(p, end, ok);
            if (!escape_wide || (ok && n == 2 && c < 0xC4)) {
                if (ok)
                    out.append(reinterpret_cast<const char*>(p), n);
                else
                    out.append("\xEF\xBF\xBD");
            } else if (!ok) {
                escape(0xFFFD);
            } else {
                unsigned cp = c & (0x7F >> n);
                for (std::size_t i = 1; i < n; ++i)
                    cp = cp << 6 | (p[i] & 0x3F);
                if (cp >= 0x10000) {
                    escape(0xD800 + ((cp - 0x10000) >> 10));
                    escape(0xDC00 + ((cp - 0x10000) & 0x3FF));
                } else {
                    escape(cp);
                }
            }
            p += n;
            continue;
        }
        ++p;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            escape(c);
        }
    }
}

std::size_t open_utf8_tail(std::string_view bytes) {
    auto begin = bytes_of(bytes), end = begin + bytes.size();
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const unsigned char* p = end - back;
        if (*p < 0x80) return 0;
        if (*p >= 0xC0) { // the lead byte: open when what follows it is a valid start
            unsigned need;
            unsigned char lo, hi;
            if (!lead(*p, need, lo, hi) || back > need) return 0;
            for (std::size_t i = 1; i < back; ++i, lo = 0x80, hi = 0xBF)
                if (p[i] < lo || p[i] > hi) return 0;
            return back;
        }
    }
    return 0;
}

std::string lossy(std::string_view bytes) {
    if (is_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 16);
    append_lossy(bytes, out);
    return out;
}

void CharCounter::feed(std::string_view bytes) {
    auto p = bytes_of(bytes);
    auto end = p + bytes.size();
    while (p < end) {
        if (need_ == 0) {
            std::size_t run = ascii_run(p, end);
            count_ += run;
            p += run;
            if (p == end) break;
        }
        unsigned c = *p;
        if (need_ > 0) {
            if (c >= lo_ && c <= hi_) {
                ++p;
                lo_ = 0x80, hi_ = 0xBF;
                if (--need_ == 0) ++count_;
                continue;
            }
            // The open sequence ends here as one replaced character; this byte starts afresh.
            ++count_;
            need_ = 0;
            bad_ = true;
            continue;
        }
        ++p;
        if (!lead(c, need_, lo_, hi_)) {
            need_ = 0;
            ++count_;
            bad_ = true;
        }
    }
}

std::uint64_t CharCounter::finish() {
    if (need_ > 0) ++count_, need_ = 0, bad_ = true;
    return count_;
}

std::string cut_chars(std::string_view text, std::size_t max_chars) {
    std::size_t chars;
    return std::string(text.substr(0, pass_chars(text, max_chars, chars)));
}

std::size_t count_chars(std::string_view text) {
    std::size_t chars;
    pass_chars(text, text.size(), chars);
    return chars;
}

} // namespace vesk
