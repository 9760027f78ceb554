/*
 * Counts the bytes and pushes in flight under one mutex. A reader checks for room, then calls
 * `take_for_push`, whose callback runs `give` to lower both counts and wake waiters. Checking and
 * taking lock separately, so several readers sharing a credit could overshoot together.
 */
#include "push_credit.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vesk::proc {

PushCredit::~PushCredit() {
    if (wake_ >= 0) ::close(wake_);
}

int PushCredit::wake_fd() {
    std::lock_guard lock(mutex_);
    if (wake_ < 0) wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return wake_;
}

bool PushCredit::wait_room(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, wait, [&] { return room(); });
}

bool PushCredit::has_room() {
    std::lock_guard lock(mutex_);
    return room();
}

bool PushCredit::idle() {
    std::lock_guard lock(mutex_);
    return pushes_ == 0;
}

void PushCredit::take(std::size_t n) {
    std::lock_guard lock(mutex_);
    out_ += n;
    ++pushes_;
}

void PushCredit::give(std::size_t n) {
    {
        std::lock_guard lock(mutex_);
        // Clamped, because an unsigned count going below zero would wrap and leave no room.
        out_ -= std::min(n, out_);
        pushes_ -= std::min<std::size_t>(1, pushes_);
        std::uint64_t one = 1;
        if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    }
    cv_.notify_all();
}

std::function<void()> take_for_push(const std::shared_ptr<PushCredit>& credit, std::size_t n) {
    credit->take(n);
    // Copies of the callback share this flag, so only the first call among them gives back.
    auto given = std::make_shared<std::atomic<bool>>(false);
    return [credit, n, given] {
        if (!given->exchange(true)) credit->give(n);
    };
}

} // namespace vesk::proc
