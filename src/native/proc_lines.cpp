/*
 * Splits a descriptor's byte stream into lines. `next` searches the buffered bytes for a line feed
 * and calls `fill` for another read when they run out; what follows the line feed stays between
 * `pos_` and `len_` for the next call. UTF-8 is judged over the whole line, though at most `keep_`
 * bytes of it are stored.
 */
#include "proc_lines.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vesk::proc {
namespace {

// Drops a character left open at the end of `line`, so that a cut line stays whole characters.
void drop_open_character(std::string& line) {
    // Steps back over at most three continuation bytes to the lead byte. A line ending in E2 82
    // gives `back` 1 and `need` 3, more than the two bytes present, so both go; E2 82 AC is
    // complete and stays.
    std::size_t back = 0;
    while (back < 3 && back < line.size() &&
           (static_cast<unsigned char>(line[line.size() - 1 - back]) & 0xC0) == 0x80)
        ++back;
    if (back == line.size()) return;
    auto lead = static_cast<unsigned char>(line[line.size() - 1 - back]);
    std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (need > back + 1) line.resize(line.size() - 1 - back);
}

} // namespace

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
        // Errors end the stream for good too, EAGAIN included, so `fd_` has to be a blocking
        // descriptor.
        eof_ = true;
        return false;
    }
}

LineReader::Status LineReader::next(std::string& line) {
    line.clear();
    cut_ = false;
    CharCounter check;
    std::size_t total = 0;
    bool any = false, fed = false;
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
        check.feed(std::string_view(start, take));
        if (line.size() < keep_) line.append(start, std::min(take, keep_ - line.size()));
        total += take;
        pos_ += take;
        if (nl) {
            ++pos_;
            fed = true;
            break;
        }
    }
    // A dropped carriage return counts as well: with `keep_` 3, "abc\r\n" is reported as cut.
    if (total > line.size()) {
        cut_ = true;
        drop_open_character(line);
    } else if (!line.empty() && line.back() == '\r' && fed) {
        line.pop_back();
    }
    return check.valid() ? Status::Line : Status::Invalid;
}

bool LineReader::line_ready() const {
    return pos_ < len_ && std::memchr(buf_ + pos_, '\n', len_ - pos_) != nullptr;
}

} // namespace vesk::proc
