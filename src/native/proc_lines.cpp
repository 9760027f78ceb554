#include "proc_lines.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vesk::proc {

void Utf8Check::feed(unsigned char b) {
    if (bad_) return;
    if (need_ > 0) {
        if (b < lo_ || b > hi_) {
            bad_ = true;
            return;
        }
        lo_ = 0x80, hi_ = 0xBF;
        --need_;
        return;
    }
    if (b < 0x80) return;
    if (b >= 0xC2 && b <= 0xDF) {
        need_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need_ = 2;
        if (b == 0xE0)
            lo_ = 0xA0; // no overlong forms
        else if (b == 0xED)
            hi_ = 0x9F; // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need_ = 3;
        if (b == 0xF0)
            lo_ = 0x90;
        else if (b == 0xF4)
            hi_ = 0x8F; // nothing above U+10FFFF
    } else {
        bad_ = true;
    }
}

bool LineReader::fill() {
    if (eof_) return false;
    for (;;) {
        ssize_t n = ::read(fd_, buf_, sizeof buf_);
        if (n > 0) {
            pos_ = 0;
            len_ = static_cast<std::size_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        eof_ = true;
        return false;
    }
}

LineReader::Status LineReader::next(std::string& line) {
    line.clear();
    Utf8Check check;
    std::size_t total = 0;
    bool any = false;
    for (;;) {
        if (pos_ == len_ && !fill()) {
            if (!any) return Status::End;
            break; // the last line, without a line feed
        }
        any = true;
        const char* start = buf_ + pos_;
        std::size_t avail = len_ - pos_;
        const void* nl = std::memchr(start, '\n', avail);
        std::size_t take =
            nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : avail;
        for (std::size_t i = 0; i < take; ++i)
            check.feed(static_cast<unsigned char>(start[i]));
        if (line.size() < keep_) line.append(start, std::min(take, keep_ - line.size()));
        total += take;
        pos_ += take;
        if (nl) {
            ++pos_;
            if (total == line.size() && !line.empty() && line.back() == '\r') line.pop_back();
            return check.ok() ? Status::Line : Status::Invalid;
        }
    }
    return check.ok() ? Status::Line : Status::Invalid;
}

bool LineReader::line_ready() const {
    return pos_ < len_ && std::memchr(buf_ + pos_, '\n', len_ - pos_) != nullptr;
}

std::string json_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_json_string(out, text);
    return out;
}

namespace {

// Decodes the scalar value at `i` of valid UTF-8 and moves past it.
char32_t decode(std::string_view s, std::size_t& i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n && i + k < s.size(); ++k)
        c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += static_cast<std::size_t>(n);
    return c;
}

bool is_space(char32_t c) {
    // The Unicode White_Space property.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

} // namespace

bool is_blank(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (!is_space(decode(text, i))) return false;
    return true;
}

std::string first_chars(std::string_view text, std::size_t max_chars) {
    std::size_t i = 0, count = 0;
    while (i < text.size() && count < max_chars) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (i + n > text.size()) break;
        i += n;
        ++count;
    }
    return std::string(text.substr(0, i));
}

} // namespace vesk::proc
