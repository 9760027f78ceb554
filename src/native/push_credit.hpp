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
    explicit PushCredit(std::size_t limit) : limit_(limit) {}

    // Waits until less than the limit is out or `wait` has passed; true when there is room.
    bool wait_room(std::chrono::milliseconds wait);
    void wait_room();
    // Counts `n` bytes as out; a push may go past the limit, the next one then waits.
    void take(std::size_t n);
    void give(std::size_t n);
    std::size_t out();

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t limit_;
    std::size_t out_ = 0;
};

// Takes `n` bytes and answers the callback that gives them back; calling it again does nothing.
std::function<void()> take_for_push(const std::shared_ptr<PushCredit>& credit, std::size_t n);

} // namespace vesk::proc
