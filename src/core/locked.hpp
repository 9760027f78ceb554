// A value behind its own lock; `with` keeps the lock for exactly one call so no caller can
// hold two fields of a shared record at once by accident.
#pragma once

#include <mutex>
#include <utility>

namespace vesk {

template <typename T> class Locked {
  public:
    Locked() = default;
    explicit Locked(T v) : value_(std::move(v)) {}

    template <typename F> decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T v) {
        std::lock_guard lock(mutex_);
        value_ = std::move(v);
    }

  private:
    mutable std::mutex mutex_;
    T value_{};
};

} // namespace vesk
