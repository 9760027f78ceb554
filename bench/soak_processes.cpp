// Soak run of terminals and MCP servers: many start/stop cycles through every way they end
// (stopped, replaced, exiting by themselves, closed, the exit clean-up), then a count of what is
// left behind: child processes (zombies included), descriptors and threads. All must be zero.
//
//   cmake --build <build dir> --target vesk_soak && <build dir>/vesk_soak [cycles]
//
// Exits with status 1 when anything leaked or an exit report went missing.
#include "native/kill_all.hpp"
#include "native/mcp.hpp"
#include "native/native.hpp"
#include "native/term.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Counts the pushes by kind; the soak only needs to know how many have arrived.
class Tally {
    static int code_of(const std::string& script) {
        return std::atoi(script.c_str() + script.rfind(',') + 1);
    }

  public:
    void add(const std::string& script) {
        std::string entry = script.substr(2, script.find('"', 2) - 2);
        // Notified under the lock, so a pusher is done with the tally once a waiter sees its count.
        std::lock_guard lock(mutex_);
        if (entry == "mcp") {
            ++lines;
        } else if (entry == "mcpExit") {
            ++mcp_exits;
            ++mcp_codes[code_of(script)];
        } else if (entry == "termExit") {
            ++term_exits;
            ++term_codes[code_of(script)];
        }
        cv_.notify_all();
    }
    // Waits until `done` holds (it runs under the lock); false on time-out.
    bool wait(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, done);
    }
    struct Counts {
        std::size_t lines = 0, mcp_exits = 0, term_exits = 0;
    };
    Counts counts() {
        std::lock_guard lock(mutex_);
        return {lines, mcp_exits, term_exits};
    }
    // Read only under the lock, as `wait`'s condition does.
    std::size_t lines = 0, mcp_exits = 0, term_exits = 0;
    // How many exit reports carried each code; read once every thread is done.
    std::map<int, std::size_t> mcp_codes, term_codes;

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
};

std::size_t entries(const char* dir) {
    std::size_t n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

// Descriptors of this process, not counting the one that lists them.
std::size_t descriptors() {
    return entries("/proc/self/fd") - 1;
}
std::size_t threads() {
    return entries("/proc/self/task");
}

// Processes whose parent is this one, and how many of them are zombies.
std::pair<std::size_t, std::size_t> children() {
    std::size_t all = 0, zombies = 0;
    DIR* d = ::opendir("/proc");
    if (!d) return {0, 0};
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        // Plain reads: a process may be gone between the listing and the read.
        int fd =
            ::open((std::string("/proc/") + e->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0) continue;
        std::string stat(buf, static_cast<std::size_t>(n));
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid != ::getpid()) continue;
        ++all;
        if (state == 'Z') ++zombies;
    }
    ::closedir(d);
    return {all, zombies};
}

template <class F> bool settle(F done, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

const char* kEcho = "while IFS= read -r l; do printf '%s\\n' \"got:$l\"; done";

} // namespace

int main(int argc, char** argv) {
    int cycles = argc > 1 ? std::atoi(argv[1]) : 1000;
    vesk::ignore_sigpipe();
    ::setenv("SHELL", "/bin/sh", 1);
    vesk::Native native;
    Tally tally;
    native.push_main = [&tally](std::vector<std::string> calls, std::function<void()> taken) {
        for (auto& c : calls)
            tally.add(c);
        if (taken) taken();
    };

    // A runtime that starts a helper thread along with the first thread (a sanitizer) does so
    // before the counts are taken.
    std::thread([] {}).join();
    const std::size_t fds_before = descriptors(), threads_before = threads();
    std::size_t servers = 0, terminals = 0;
    auto started = std::chrono::steady_clock::now();
    auto fail = [](const char* what, const vesk::Result& r) {
        std::fprintf(stderr, "%s failed: %s\n", what, r.is_ok() ? "" : r.error().c_str());
        std::exit(2);
    };
    auto server = [&](const std::string& id, const std::string& script) {
        auto r = vesk::mcp_start(native, id, "/bin/sh", {"-c", script}, std::nullopt, std::nullopt);
        if (!r.is_ok()) fail("mcp_start", r);
        ++servers;
    };
    auto echo_round = [&](const std::string& id) {
        std::size_t before = tally.counts().lines;
        if (auto r = vesk::mcp_send(native, id, "ping"); !r.is_ok()) fail("mcp_send", r);
        tally.wait([&] { return tally.lines > before; });
    };

    for (int i = 0; i < cycles; ++i) {
        std::string id = "soak__" + std::to_string(i % 3);
        auto opened = vesk::term_open(native, std::nullopt, 80, 24);
        if (!opened.is_ok()) fail("term_open", opened);
        auto term = opened.value().get<std::uint32_t>();
        ++terminals;
        switch (i % 4) {
        case 0: // stopped
            server(id, kEcho);
            echo_round(id);
            vesk::mcp_stop(native, id);
            vesk::term_write(native, term, "exit 5\n");
            break;
        case 1: // replaced under the same id by one that ends by itself
            server(id, kEcho);
            echo_round(id);
            server(id, "echo hi; exit 3");
            vesk::term_write(native, term, "echo hi\n");
            vesk::term_close(native, term);
            break;
        case 2: // ends by itself with a noisy error stream
            server(id, "i=0; while [ $i -lt 50 ]; do echo noise >&2; i=$((i+1)); done; exit 2");
            vesk::term_close(native, term);
            break;
        default: // the exit clean-up
            server(id, kEcho);
            echo_round(id);
            vesk::kill_all(native);
            break;
        }
        // Keep a bounded number of cycles in flight.
        if (!tally.wait([&] {
                return tally.mcp_exits + 16 >= servers && tally.term_exits + 16 >= terminals;
            }))
            std::fprintf(stderr, "cycle %d: exit reports are late\n", i);
    }
    vesk::kill_all(native);
    bool reports = tally.wait(
        [&] { return tally.mcp_exits == servers && tally.term_exits == terminals; }, 60s);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // The last threads end just after their final push.
    settle([&] { return children().first == 0 && threads() == threads_before; }, 10s);
    auto [kids, zombies] = children();
    long fds = static_cast<long>(descriptors()) - static_cast<long>(fds_before);
    long extra_threads = static_cast<long>(threads()) - static_cast<long>(threads_before);

    std::printf("cycles: %d (%zu servers, %zu terminals) in %.1f s\n", cycles, servers, terminals,
                seconds);
    auto got = tally.counts();
    std::printf("exit reports: %zu of %zu servers, %zu of %zu terminals\n", got.mcp_exits, servers,
                got.term_exits, terminals);
    auto codes = [](const char* what, const std::map<int, std::size_t>& m) {
        std::printf("%s exit codes:", what);
        for (auto [code, n] : m)
            std::printf(" %d×%zu", code, n);
        std::printf("\n");
    };
    codes("server", tally.mcp_codes);
    codes("terminal", tally.term_codes);
    std::printf("leaked processes: %zu (zombies: %zu)\n", kids, zombies);
    std::printf("leaked descriptors: %ld\n", fds);
    std::printf("leaked threads: %ld\n", extra_threads);
    return reports && kids == 0 && fds == 0 && extra_threads == 0 ? 0 : 1;
}
