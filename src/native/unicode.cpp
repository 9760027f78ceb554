#include "unicode.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace vesk::native {
namespace {

#include "unicode_tables.inc"

constexpr std::uint64_t kHigh = 0x8080808080808080ull;

// Length of the run of ASCII bytes at the start of [p, end).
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

// One step of decoding at p (p < end, *p >= 0x80): the bytes taken and whether they form a
// valid character. An invalid step takes the maximal subpart, at least one byte.
std::size_t step(const unsigned char* p, const unsigned char* end, bool& ok) {
    unsigned c = *p;
    unsigned need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        need = 1;
    else if (c == 0xE0)
        need = 2, lo = 0xA0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
        need = 2;
    else if (c == 0xED)
        need = 2, hi = 0x9F;
    else if (c == 0xF0)
        need = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
        need = 3;
    else if (c == 0xF4)
        need = 3, hi = 0x8F;
    else {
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

// Decodes the valid character at p.
std::uint32_t decode(const unsigned char* p, std::size_t& len) {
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
    auto it = std::lower_bound(std::begin(kLower), std::end(kLower), cp,
                               [](const LowerPair& p, std::uint32_t v) { return p.from < v; });
    if (it != std::end(kLower) && it->from == cp) return encode(it->to, out);
    for (const auto& m : kLowerMulti)
        if (m.from == cp) return void(out.append(m.to));
    encode(cp, out);
}

} // namespace

bool is_ascii(std::string_view bytes) {
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    return ascii_run(p, p + bytes.size()) == bytes.size();
}

bool is_utf8(std::string_view bytes) {
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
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
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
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

std::string lossy(std::string_view bytes) {
    if (is_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 16);
    append_lossy(bytes, out);
    return out;
}

void CharCounter::feed(std::string_view bytes) {
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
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
            continue;
        }
        ++p;
        lo_ = 0x80, hi_ = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            need_ = 1;
        else if (c == 0xE0)
            need_ = 2, lo_ = 0xA0;
        else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
            need_ = 2;
        else if (c == 0xED)
            need_ = 2, hi_ = 0x9F;
        else if (c == 0xF0)
            need_ = 3, lo_ = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            need_ = 3;
        else if (c == 0xF4)
            need_ = 3, hi_ = 0x8F;
        else
            ++count_;
    }
}

std::uint64_t CharCounter::finish() {
    if (need_ > 0) ++count_, need_ = 0;
    return count_;
}

void append_lower(std::string_view text, std::string& out) {
    auto begin = reinterpret_cast<const unsigned char*>(text.data());
    auto end = begin + text.size();
    const unsigned char* p = begin;
    while (p < end) {
        std::size_t run = ascii_run(p, end);
        if (run) {
            std::size_t at = out.size();
            out.resize(at + run);
            char* o = out.data() + at;
            for (std::size_t i = 0; i < run; ++i) {
                unsigned char c = p[i];
                o[i] = static_cast<char>(static_cast<unsigned>(c - 'A') < 26u ? c | 0x20 : c);
            }
            p += run;
            if (p == end) break;
        }
        std::size_t len;
        std::uint32_t cp = decode(p, len);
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
