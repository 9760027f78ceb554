#include "push_credit.hpp"

#include <algorithm>
#include <atomic>

namespace vesk::proc {

bool PushCredit::wait_room(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, wait, [&] { return out_ < limit_; });
}

void PushCredit::wait_room() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return out_ < limit_; });
}

void PushCredit::take(std::size_t n) {
    std::lock_guard lock(mutex_);
    out_ += n;
}

void PushCredit::give(std::size_t n) {
    {
        std::lock_guard lock(mutex_);
        out_ -= std::min(n, out_);
    }
    cv_.notify_all();
}

std::size_t PushCredit::out() {
    std::lock_guard lock(mutex_);
    return out_;
}

std::function<void()> take_for_push(const std::shared_ptr<PushCredit>& credit, std::size_t n) {
    credit->take(n);
    auto given = std::make_shared<std::atomic<bool>>(false);
    return [credit, n, given] {
        if (!given->exchange(true)) credit->give(n);
    };
}

} // namespace vesk::proc
