#include "term.hpp"

#include "core/text.hpp"
#include "native/capture.hpp"
#include "native/proc_lines.hpp"
#include "native/push_credit.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace vesk {
namespace {

// How long the waiter lets the reader finish on its own after the shell has ended. Normally the
// reader meets the end of the terminal's output at once; it does not while a left-over background
// job still holds the terminal, and then the reader takes what is there and stops.
constexpr auto kReaderGrace = std::chrono::seconds(2);
// At most this much more output is taken once the reader is told to stop.
constexpr std::size_t kDrainLimit = 1u << 20;

// What the reader and the waiter of one terminal share: the waiter pushes the exit only after
// the reader has pushed the last output.
struct TermEnd {
    proc::Fd stop; // eventfd: the waiter tells the reader to take what is left and stop
    std::mutex mutex;
    std::condition_variable done_cv;
    bool reader_done = false;
};

void term_reader_thread(Native& native, proc::Fd fd, std::uint32_t id,
                        std::shared_ptr<TermEnd> end) {
    auto credit =
        std::make_shared<proc::PushCredit>(kTermPushMax * kTermPushesInFlight, kTermPushesInFlight);
    const int wake = credit->wake_fd();
    char buf[kTermReadChunk];
    std::string pending; // read, not pushed yet
    bool draining = false;
    std::size_t drained = 0;
    // A character cut by the end of a read waits in `pending` for its later bytes, except at the
    // very end, where it goes out replaced.
    auto pushable = [&] { return pending.size() - open_utf8_tail(pending); };
    auto push = [&](std::size_t size) {
        push_main(native, {term_output_call(id, std::string_view(pending).substr(0, size))},
                  proc::take_for_push(credit, size));
        pending.erase(0, size);
        return size;
    };
    for (;;) {
        if (!draining) {
            // While a push is out, output gathers into a quarter of a full push before the next
            // goes: small pushes behind a large one each cost a whole trip to the page.
            if (std::size_t size = pushable();
                size > 0 && credit->has_room() && (size >= kTermPushMax / 4 || credit->idle())) {
                push(size);
                continue;
            }
            if (pending.size() >= kTermPushMax) {
                // The page is behind and the next push is full: the terminal is left unread, the
                // shell blocks on it, and input (Ctrl+C among it) still goes straight through.
                if (!credit->wait_room(std::chrono::milliseconds(100))) {
                    pollfd p{end->stop.get(), POLLIN, 0};
                    draining = ::poll(&p, 1, 0) > 0;
                }
                continue;
            }
            // Wait for output, and with some pending, for room as well.
            pollfd fds[3] = {{fd.get(), POLLIN, 0},
                             {end->stop.get(), POLLIN, 0},
                             {wake, static_cast<short>(pushable() == 0 ? 0 : POLLIN), 0}};
            int ready = ::poll(fds, 3, -1);
            if (ready < 0 && errno != EINTR) break;
            if (ready > 0 && fds[2].revents) {
                std::uint64_t count;
                (void)!::read(wake, &count, sizeof count);
            }
            if (ready > 0 && fds[1].revents) draining = true;
            if (ready <= 0 || (!draining && !fds[0].revents)) continue;
        }
        bool ended = false;
        std::size_t got = 0;
        while (pending.size() < kTermPushMax) {
            ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, kTermPushMax - pending.size()));
            if (n > 0) {
                pending.append(buf, static_cast<std::size_t>(n));
                got += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // End of stream (EIO once every slave handle is closed) or an error, but not EAGAIN.
            ended = !(n < 0 && errno == EAGAIN);
            break;
        }
        if (draining || ended) {
            std::size_t size = got > 0 ? pushable() : 0;
            if (size > 0 && (drained += push(size)) > kDrainLimit) break;
            if (ended || got == 0) break;
        }
    }
    if (!pending.empty()) push(pending.size());
    fd.reset();
    {
        std::lock_guard lock(end->mutex);
        end->reader_done = true;
    }
    end->done_cv.notify_all();
}

void term_exit_thread(Native& native, std::shared_ptr<proc::Child> child, std::uint32_t id,
                      std::shared_ptr<TermEnd> end) {
    proc::ExitStatus st = child->wait();
    int code = !st.waited ? -1 : st.exited ? st.code : 1;
    {
        std::unique_lock lock(end->mutex);
        if (!end->done_cv.wait_for(lock, kReaderGrace, [&] { return end->reader_done; })) {
            std::uint64_t one = 1;
            (void)!::write(end->stop.get(), &one, sizeof one);
            end->done_cv.wait(lock, [&] { return end->reader_done; });
        }
    }
    std::shared_ptr<Term> gone;
    native.terms.with([&](auto& terms) {
        auto it = terms.find(id);
        if (it != terms.end()) {
            gone = std::move(it->second);
            terms.erase(it);
        }
    });
    gone.reset();
    child.reset();
    push_main(native, {term_exit_call(id, code)});
}

bool set_size(int fd, std::uint16_t cols, std::uint16_t rows) {
    winsize ws{};
    ws.ws_row = std::max(rows, kTermMinRows);
    ws.ws_col = std::max(cols, kTermMinCols);
    return ::ioctl(fd, TIOCSWINSZ, &ws) == 0;
}

Result fail_errno(int err) {
    return Result::fail(proc::os_error(err));
}

// Ends a child that could not be made into a terminal, and reaps it.
void abandon(const std::shared_ptr<proc::Child>& child) {
    child->signal(SIGKILL);
    child->wait();
}

} // namespace

Term::~Term() {
    if (writer) writer->close();
}

void push_main(Native& native, std::vector<std::string> calls, std::function<void()> taken) {
    if (native.push_main)
        native.push_main(std::move(calls), std::move(taken));
    else if (taken)
        taken();
}

std::string term_output_call(std::uint32_t id, std::string_view bytes) {
    // Built in place: the reader sends chunks of up to kTermPushMax bytes many times a second.
    // Text rather than base64: a third fewer bytes to carry, and nothing for the page to decode.
    std::string call;
    call.reserve(32 + bytes.size() + bytes.size() / 8);
    call += "[\"term\",";
    call += std::to_string(id);
    call += ",\"";
    // A few characters above U+00FF go as escapes, so the script stays at one byte a character;
    // text full of them (CJK, box drawing) is smaller as it stands.
    auto wide = std::count_if(bytes.begin(), bytes.end(),
                              [](char c) { return static_cast<unsigned char>(c) >= 0xC4; });
    append_json_lossy(bytes, call, static_cast<std::size_t>(wide) * 4 < bytes.size());
    call += "\"]";
    return call;
}

std::string term_exit_call(std::uint32_t id, int code) {
    return "[\"termExit\"," + std::to_string(id) + "," + std::to_string(code) + "]";
}

Result term_open(Native& native, const std::optional<std::string>& cwd, std::uint16_t cols,
                 std::uint16_t rows) {
    // 1. The pseudo-terminal pair, at least 4 rows by 10 columns.
    proc::Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master) return fail_errno(errno);
    char name[128];
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return fail_errno(errno);
    if (int rc = ::ptsname_r(master.get(), name, sizeof name)) return fail_errno(rc);
    if (!set_size(master.get(), cols, rows)) return fail_errno(errno);

    // 2-4. The login shell, its folder and environment.
    // Off macOS zsh is rarely installed: fall back to the login shell, as the command runner does.
    std::string shell = native::person_shell();
    std::optional<std::filesystem::path> folder;
    std::error_code ec;
    if (cwd && !cwd->empty() && std::filesystem::is_directory(*cwd, ec))
        folder = *cwd;
    else if (std::string home = home_string(); !home.empty())
        folder = home;
    // With no folder at all the shell starts in the program's own current folder.

    proc::SpawnOptions options;
    options.program = shell;
    options.argv = {shell, "-l"};
    options.env = proc::environment_with({{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}});
    options.cwd = folder;
    options.tty = std::string(name);

    // 5. Start the shell on the terminal device; this process never opens that device itself.
    auto spawned = proc::spawn(options);
    if (auto* err = std::get_if<int>(&spawned)) return fail_errno(*err);
    auto child = std::get<std::shared_ptr<proc::Child>>(std::move(spawned));

    proc::Fd reading = proc::dup_cloexec(master.get());
    proc::Fd writing = reading ? proc::dup_cloexec(master.get()) : proc::Fd();
    auto end = std::make_shared<TermEnd>();
    if (reading && writing) end->stop = proc::Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!reading || !writing || !end->stop) {
        int err = errno;
        abandon(child);
        return fail_errno(err);
    }
    // Makes the master's open file non-blocking for every handle: the reader polls, the writer
    // queues what the terminal cannot take yet.
    auto writer = proc::Writer::make(std::move(writing));

    // 6. The id; the id lock is let go before the map lock is taken.
    std::uint32_t id = native.next_term_id.with([](std::uint32_t& last) { return ++last; });

    // 7. Registered before either thread starts, so the waiter finds its own entry.
    auto term = std::make_shared<Term>();
    term->writer = writer;
    term->master = std::move(master);
    term->killer = child;
    native.terms.with([&](auto& terms) { terms[id] = term; });
    term.reset();

    // 8. The reader and the waiter.
    try {
        std::thread(term_reader_thread, std::ref(native), std::move(reading), id, end).detach();
    } catch (const std::system_error& e) {
        native.terms.with([&](auto& terms) { terms.erase(id); });
        abandon(child);
        return fail_errno(e.code().value());
    }
    try {
        std::thread(term_exit_thread, std::ref(native), child, id, end).detach();
    } catch (const std::system_error& e) {
        native.terms.with([&](auto& terms) { terms.erase(id); });
        abandon(child);
        std::uint64_t one = 1;
        (void)!::write(end->stop.get(), &one, sizeof one);
        return fail_errno(e.code().value());
    }
    return Result::ok(id);
}

Result term_write(Native& native, std::uint32_t id, std::string_view data) {
    std::optional<std::string> failure;
    bool open = native.terms.with([&](auto& terms) {
        auto it = terms.find(id);
        if (it == terms.end()) return false;
        failure = it->second->writer->write(data); // queues rather than waits; a tty needs no flush
        return true;
    });
    if (!open) return Result::fail("that terminal has closed");
    if (failure) return Result::fail(*failure);
    return Result::ok();
}

void term_resize(Native& native, std::uint32_t id, std::uint16_t cols, std::uint16_t rows) {
    native.terms.with([&](auto& terms) {
        auto it = terms.find(id);
        if (it != terms.end()) set_size(it->second->master.get(), cols, rows);
    });
}

void term_close(Native& native, std::uint32_t id) {
    std::shared_ptr<Term> gone;
    native.terms.with([&](auto& terms) {
        auto it = terms.find(id);
        if (it == terms.end()) return;
        gone = std::move(it->second);
        terms.erase(it);
        gone->killer->signal(SIGHUP);
    });
}

} // namespace vesk
