#include "proc_lines.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vesk::proc {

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
    CharCounter check;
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
        check.feed(std::string_view(start, take));
        if (line.size() < keep_) line.append(start, std::min(take, keep_ - line.size()));
        total += take;
        pos_ += take;
        if (nl) {
            ++pos_;
            if (total == line.size() && !line.empty() && line.back() == '\r') line.pop_back();
            return check.valid() ? Status::Line : Status::Invalid;
        }
    }
    return check.valid() ? Status::Line : Status::Invalid;
}

bool LineReader::line_ready() const {
    return pos_ < len_ && std::memchr(buf_ + pos_, '\n', len_ - pos_) != nullptr;
}

} // namespace vesk::proc
