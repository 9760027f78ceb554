// Reading a server's output pipes line by line through one 8192-byte buffer, checking UTF-8 as
// the bytes pass (so that a long line need not be kept whole to be judged).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace vesk::proc {

class LineReader {
  public:
    static constexpr std::size_t kBuffer = 8192;
    enum class Status { Line, Invalid, End };

    // Keeps at most `keep` bytes of each line, never ending inside a character; the rest is
    // checked and dropped.
    LineReader(int fd, std::size_t keep = std::numeric_limits<std::size_t>::max())
        : fd_(fd), keep_(keep) {}

    // The next line without its line feed (nor a carriage return just before it); the last line
    // may end at the end of the stream. Invalid: the line was not UTF-8 (it is consumed). End: end
    // of the stream or a read error.
    Status next(std::string& line);
    // True when the last line went past `keep` bytes and its rest was dropped.
    bool cut() const { return cut_; }
    // True when a whole line already waits in the buffer, so `next` answers without reading.
    bool line_ready() const;

  private:
    bool fill();

    int fd_;
    std::size_t keep_;
    char buf_[kBuffer];
    std::size_t pos_ = 0, len_ = 0;
    bool eof_ = false;
    bool cut_ = false;
};

} // namespace vesk::proc
