#include "capture.hpp"

#include "native/proc_child.hpp"
#include "native/roots.hpp"
#include "native/sys.hpp"
#include "native/unicode.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace vesk::native {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Pipes that a background process still holds open after the answer was built are read to their
// end here and the bytes dropped, so that process never blocks or dies on a full or closed pipe.
class Drainer {
  public:
    static Drainer& get() {
        static Drainer* d = new Drainer; // lives as long as the process
        return *d;
    }
    void add(Fd fd) {
        std::lock_guard lock(mutex_);
        if (epoll_ < 0 || held_ >= 512) return; // closing it is the fallback
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = fd.get();
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd.get(), &ev) != 0) return;
        fd.release();
        ++held_;
        if (!started_) {
            started_ = true;
            std::thread([this] { run(); }).detach();
        }
    }

  private:
    Drainer() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {}
    void run() {
        epoll_event evs[16];
        char buf[8192];
        while (true) {
            int n = epoll_wait(epoll_, evs, 16, -1);
            for (int i = 0; i < n; ++i) {
                int fd = evs[i].data.fd;
                ssize_t r;
                do
                    r = ::read(fd, buf, sizeof buf);
                while (r > 0 || (r < 0 && errno == EINTR));
                if (r == 0 || (r < 0 && errno != EAGAIN)) {
                    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
                    ::close(fd);
                    std::lock_guard lock(mutex_);
                    --held_;
                }
            }
        }
    }
    std::mutex mutex_;
    int epoll_;
    int held_ = 0;
    bool started_ = false;
};

// The captured output: everything counted, only the newest bytes kept.
struct Output {
    std::string kept;
    CharCounter chars;

    void add(const char* p, std::size_t n) {
        chars.feed(std::string_view(p, n));
        kept.append(p, n);
        if (kept.size() > 2 * kKeptBytes) kept.erase(0, kept.size() - kKeptBytes);
    }
};

// Reads what a pipe has now, at most `rounds` chunks; closes it at its end.
void read_pipe(Fd& fd, Output& out, int rounds = 64) {
    char buf[8192];
    while (fd && rounds-- > 0) {
        ssize_t r = ::read(fd.get(), buf, sizeof buf);
        if (r > 0) {
            out.add(buf, static_cast<std::size_t>(r));
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
            fd.reset();
        } else if (errno == EAGAIN) {
            break;
        }
    }
}

int ms_left(Clock::time_point until) {
    auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
    return left < 0 ? 0 : left > 60000 ? 60000 : static_cast<int>(left) + 1;
}

Json record(std::optional<int> code, Output& out, Clock::time_point start, bool timed_out) {
    std::uint64_t total = out.chars.finish();
    std::string text = lossy(out.kept);
    // The newest kOutputChars characters; the kept bytes always hold more than that many when
    // any were dropped, and decoding agrees with the whole stream's from the first lead byte on.
    std::size_t have = 0, at = text.size();
    while (at > 0 && have < kOutputChars) {
        --at;
        while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            --at;
        ++have;
    }
    if (have == kOutputChars) text.erase(0, at);
    Json r = Json::object();
    r["code"] = code ? Json(*code) : Json(nullptr);
    r["cutChars"] = total > kOutputChars ? total - kOutputChars : 0;
    r["ms"] = static_cast<std::uint64_t>(
        std::chrono::duration_cast<milliseconds>(Clock::now() - start).count());
    r["output"] = std::move(text);
    r["timedOut"] = timed_out;
    return r;
}

// Lists a command's group in `running` (or ends it at once when the exit clean-up already ran)
// and takes it out again before its leader is reaped, so no group id is signalled once it may be
// reused.
class Listed {
  public:
    Listed(Locked<RunningCommands>* running, pid_t pid) : running_(running), pid_(pid) {
        if (!running_) return;
        running_->with([&](RunningCommands& r) {
            if (r.closed) {
                kill(-pid_, SIGKILL);
                kill(pid_, SIGKILL);
            }
            r.groups.insert(pid_);
        });
    }
    ~Listed() { forget(); }
    Listed(const Listed&) = delete;
    Listed& operator=(const Listed&) = delete;

    // waitpid without waiting; the leader is taken out of the list in the same step as its reaping.
    pid_t try_reap(int& status) {
        auto reap = [&] {
            pid_t w;
            do
                w = waitpid(pid_, &status, WNOHANG);
            while (w < 0 && errno == EINTR);
            return w;
        };
        if (!running_) return reap();
        int err = 0;
        pid_t w = running_->with([&](RunningCommands& r) {
            pid_t w = reap();
            err = errno;
            if (w != 0) r.groups.erase(pid_);
            return w;
        });
        errno = err;
        return w;
    }
    void forget() {
        if (running_) running_->with([&](RunningCommands& r) { r.groups.erase(pid_); });
    }

  private:
    Locked<RunningCommands>* running_;
    pid_t pid_;
};

} // namespace

std::string person_shell() {
    if (const char* s = std::getenv("SHELL"); s && *s && is_utf8(s)) return s;
    passwd pw{}, *found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_shell && *found->pw_shell && is_utf8(found->pw_shell))
        return found->pw_shell;
    return "/bin/sh";
}

Child shell(const std::string& line) {
    return {person_shell(), {"-lc", line}};
}

std::string home() {
    const char* h = std::getenv("HOME");
    return h && is_utf8(h) ? h : ".";
}

Result capture(const Child& child, int cwd, milliseconds limit, Locked<RunningCommands>* running) {
    for (const auto& a : child.args)
        if (a.find('\0') != std::string::npos) return Result::fail(sys_error(EINVAL));
    // Standard output and standard error share one pipe, so their writes arrive in exactly the
    // order the command made them; two pipes read apart could only approximate that order.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return Result::fail(sys_error(errno));
    Fd out_r(ends[0]), out_w(ends[1]);

    proc::SpawnOptions options;
    options.program = child.program;
    options.argv.push_back(child.program);
    options.argv.insert(options.argv.end(), child.args.begin(), child.args.end());
    options.cwd_fd = cwd;
    // Input from the null device; output and error into the one pipe.
    options.out = options.err = out_w.get();
    // A session of its own: a process group to kill at the time limit, and no terminal to read.
    options.session = true;

    // The clock starts before the spawn: the record's time and the limit cover the whole run.
    Clock::time_point start = Clock::now();
    pid_t pid;
    int rc = proc::spawn_process(options, pid);
    out_w.reset();
    if (rc != 0) return Result::fail(sys_error(rc));
    Listed listed(running, pid);

    // Without a pidfd the wait falls back to polling.
    Fd pidfd(proc::open_pidfd(pid));
    fcntl(out_r.get(), F_SETFL, O_NONBLOCK);
    Output out;
    std::optional<int> code;
    bool timed_out = false;

    while (true) {
        int status = 0;
        pid_t w = listed.try_reap(status);
        if (w < 0) return Result::fail(sys_error(errno));
        if (w == pid) {
            if (WIFEXITED(status)) code = WEXITSTATUS(status);
            break;
        }
        if (Clock::now() - start > limit) {
            // The whole group: what the command started in the background ends with it.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            listed.forget();
            do
                w = waitpid(pid, &status, 0);
            while (w < 0 && errno == EINTR);
            timed_out = true;
            break;
        }
        pollfd fds[2];
        nfds_t n = 0;
        if (out_r) fds[n++] = {out_r.get(), POLLIN, 0};
        if (pidfd) fds[n++] = {pidfd.get(), POLLIN, 0};
        int wait = ms_left(start + limit);
        if (!pidfd) wait = std::min(wait, 50);
        if (n == 0) {
            std::this_thread::sleep_for(milliseconds(wait));
        } else if (poll(fds, n, wait) < 0 && errno != EINTR) {
            std::this_thread::sleep_for(milliseconds(std::min(wait, 50)));
        }
        read_pipe(out_r, out);
    }

    // The child has ended: read what is left, waiting a short while for writers that remain.
    Clock::time_point grace = Clock::now() + kReaderGrace;
    while (out_r) {
        read_pipe(out_r, out);
        if (!out_r || Clock::now() >= grace) break;
        pollfd fd{out_r.get(), POLLIN, 0};
        poll(&fd, 1, ms_left(grace));
    }
    if (out_r) Drainer::get().add(std::move(out_r));
    return Result::ok(record(code, out, start, timed_out));
}

Result run_command(Native& native, const std::string& cwd, const std::string& command,
                   std::optional<std::uint64_t> timeout_ms) {
    Fd folder;
    if (is_blank(lossy(cwd))) {
        folder.reset(open(home().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    } else {
        auto g = allowed(native, cwd);
        if (!g.ok()) return Result::fail(g.error);
        Fd root(open_canonical(g.root, O_PATH | O_DIRECTORY));
        if (root) folder.reset(open_beneath(root.get(), g.rel, O_PATH | O_DIRECTORY));
    }
    if (!folder) return Result::fail(kNoFolder);
    return capture(shell(command), folder.get(), run_limit(timeout_ms), &native.commands);
}

milliseconds run_limit(std::optional<std::uint64_t> timeout_ms) {
    return milliseconds(std::clamp(timeout_ms.value_or(kRunDefaultMs), kRunMinMs, kRunMaxMs));
}

} // namespace vesk::native
