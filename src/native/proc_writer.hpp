// Input to a terminal or a server without ever blocking the caller: bytes go out at once when the
// pipe or terminal takes them, and whatever it cannot take yet waits in a queue that a helper
// thread hands over as room appears. Order is kept, and one `write` is never split by another.
#pragma once

#include "proc_child.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::proc {

class Writer : public std::enable_shared_from_this<Writer> {
  public:
    // Most bytes a queue holds; a write beyond it is refused with EAGAIN's text.
    static constexpr std::size_t kMaxQueued = 64u << 20;

    // Takes the descriptor and makes its open file non-blocking.
    static std::shared_ptr<Writer> make(Fd fd);
    ~Writer();

    // Writes `data` whole or queues what did not fit. Answers the message text of a failure: of
    // this write, or of an earlier queued write that failed since (reported once).
    std::optional<std::string> write(std::string_view data);
    // Drops anything queued and closes the descriptor (at once, or as soon as the helper wakes).
    void close();

  private:
    explicit Writer(Fd fd) : fd_(std::move(fd)) {}
    void flush_loop();

    std::mutex mutex_;
    Fd fd_;
    std::string queued_;
    std::size_t queued_from_ = 0;
    int error_ = 0;
    bool closed_ = false;
    bool flushing_ = false; // the helper thread runs and owns `fd_` until it ends
    Fd wake_;               // an eventfd that wakes the helper on close
};

} // namespace vesk::proc
