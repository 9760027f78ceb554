// Output on its way to the page. A reader takes room before it pushes and the page gives the
// room back once it has taken the push in, so a child that prints faster than the page can draw
// blocks on its own terminal or pipe, as it would with a real terminal, and memory stays bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace vesk::proc {

class PushCredit {
  public:
    // At most `limit` bytes in at most `pushes` pushes are out at once. Few pushes in flight
    // make each one large while the page is busy, and one push goes out at once when it is not.
    PushCredit(std::size_t limit, std::size_t pushes) : limit_(limit), pushes_limit_(pushes) {}
    ~PushCredit();
    PushCredit(const PushCredit&) = delete;
    PushCredit& operator=(const PushCredit&) = delete;

    // Waits until there is room or `wait` has passed; true when there is room.
    bool wait_room(std::chrono::milliseconds wait);
    bool has_room();
    // True when nothing is out.
    bool idle();
    // A descriptor that turns readable when room may have appeared, for a reader that also
    // polls its input; read it to rearm. Made on first use.
    int wake_fd();
    // Counts a push of `n` bytes as out; it may go past the limit, the next one then waits.
    void take(std::size_t n);
    void give(std::size_t n);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool room() const { return out_ < limit_ && pushes_ < pushes_limit_; }

    std::size_t limit_;
    std::size_t pushes_limit_;
    std::size_t out_ = 0;
    std::size_t pushes_ = 0;
    int wake_ = -1;
};

// Takes `n` bytes and answers the callback that gives them back; calling it again does nothing.
std::function<void()> take_for_push(const std::shared_ptr<PushCredit>& credit, std::size_t n);

} // namespace vesk::proc
