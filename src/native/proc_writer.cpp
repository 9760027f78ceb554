/*
 * Writes from the caller's thread until the descriptor answers EAGAIN, then leaves the rest in
 * `queued_` to a detached thread running `flush_loop`. While `flushing_` is set, `write` only
 * appends, so new bytes cannot overtake queued ones. The helper ends once the queue is empty, and
 * a later `write` goes out directly again. It polls without holding `mutex_`, which is why `close`
 * must not close the descriptor under a running helper.
 */
#include "proc_writer.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace vesk::proc {

std::shared_ptr<Writer> Writer::make(Fd fd) {
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
    return std::shared_ptr<Writer>(new Writer(std::move(fd)));
}

Writer::~Writer() = default; // `fd_` and `wake_` close themselves

std::optional<std::string> Writer::write(std::string_view data) {
    std::lock_guard lock(mutex_);
    // The data of this call is not sent when an earlier failure is reported; the caller has to
    // write it again.
    if (error_) {
        int err = error_;
        error_ = 0;
        return os_error(err);
    }
    if (closed_ || !fd_) return os_error(EBADF);
    if (!flushing_) {
        while (!data.empty()) {
            ssize_t n = ::write(fd_.get(), data.data(), data.size());
            if (n > 0) {
                data.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                break;
            } else {
                return os_error(n < 0 ? errno : EIO);
            }
        }
        if (data.empty()) return std::nullopt;
    }
    // Only bytes still owed count towards the limit, not the sent prefix before `queued_from_`.
    if (queued_.size() - queued_from_ + data.size() > kMaxQueued) return os_error(EAGAIN);
    queued_.append(data);
    if (flushing_) return std::nullopt;

    if (!wake_) {
        wake_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wake_) {
            int err = errno;
            queued_.clear();
            queued_from_ = 0;
            return os_error(err);
        }
    }
    try {
        // The captured pointer keeps this object alive until the helper returns. `flushing_` is
        // set only after the start, so a throw leaves it false; the helper cannot miss it, as it
        // needs the lock held here.
        std::thread([self = shared_from_this()] { self->flush_loop(); }).detach();
    } catch (const std::system_error& e) {
        queued_.clear();
        queued_from_ = 0;
        return os_error(e.code().value());
    }
    flushing_ = true;
    return std::nullopt;
}

void Writer::flush_loop() {
    for (;;) {
        pollfd fds[2] = {{fd_.get(), POLLOUT, 0}, {wake_.get(), POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        std::lock_guard lock(mutex_);
        if (closed_) {
            // Closed here rather than in `close`, so that `poll` never watches a number already
            // reused for another file.
            fd_.reset();
            flushing_ = false;
            return;
        }
        if (r < 0) continue; // EINTR
        while (queued_from_ < queued_.size()) {
            ssize_t n =
                ::write(fd_.get(), queued_.data() + queued_from_, queued_.size() - queued_from_);
            if (n > 0) {
                queued_from_ += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                break;
            } else {
                error_ = n < 0 ? errno : EIO;
                // Counts the rest as sent, so the queue is emptied below and the helper ends;
                // `error_` waits for the next `write`.
                queued_from_ = queued_.size();
            }
        }
        if (queued_from_ >= queued_.size()) {
            queued_.clear();
            queued_.shrink_to_fit();
            queued_from_ = 0;
            flushing_ = false;
            return;
        }
        // Keep memory in step with what is still owed.
        if (queued_from_ > (1u << 20) && queued_from_ * 2 > queued_.size()) {
            // Erasing moves fewer bytes than were already sent: with 3 MiB of 4 MiB gone, 1 MiB
            // moves.
            queued_.erase(0, queued_from_);
            queued_from_ = 0;
        }
    }
}

void Writer::close() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    queued_.clear();
    queued_from_ = 0;
    if (flushing_) {
        // The helper's `poll` has no timeout, so without this it could sleep on while the terminal
        // or pipe stays full.
        std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
    } else {
        fd_.reset();
    }
}

} // namespace vesk::proc
