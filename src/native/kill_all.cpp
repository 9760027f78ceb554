#include "kill_all.hpp"

#include "native/mcp.hpp"
#include "native/term.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vesk {
namespace {

int g_signal_pipe[2] = {-1, -1};

void on_exit_signal(int sig) {
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(sig);
    (void)!::write(g_signal_pipe[1], &byte, 1);
    errno = saved;
}

void exit_signal_thread(Native& native) {
    unsigned char byte = 0;
    for (;;) {
        ssize_t n = ::read(g_signal_pipe[0], &byte, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        return; // the pipe is gone; nothing to act on
    }
    int sig = byte;
    kill_all(native);
    // End with the signal's own default action, so the parent sees how the program ended.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    std::_Exit(128 + sig);
}

} // namespace

void end_terminals(Native& native) {
    std::vector<std::shared_ptr<Term>> terms;
    native.terms.with([&](auto& map) {
        for (auto& [id, term] : map) {
            term->killer->signal(SIGHUP);
            terms.push_back(std::move(term));
        }
        map.clear();
    });
    // Dropped outside the lock: a terminal's clean-up may wait for its threads.
    terms.clear();
}

void kill_all(Native& native) {
    end_terminals(native);
    std::vector<std::shared_ptr<Mcp>> mcps;
    native.mcps.with([&](auto& map) {
        for (auto& [id, mcp] : map) {
            mcp->child->signal(SIGKILL);
            mcp->stdin_writer->close();
            mcps.push_back(std::move(mcp));
        }
        map.clear();
    });
    // Each command leads a group of its own; what it started in the background ends with it.
    native.commands.with([](RunningCommands& running) {
        running.closed = true;
        for (int group : running.groups)
            ::kill(-group, SIGKILL);
    });
}

void PushGate::push(std::vector<std::string> calls, std::function<void()> taken) {
    {
        std::lock_guard lock(mutex_);
        if (target_) return target_(std::move(calls), std::move(taken));
    }
    if (taken) taken();
}

void PushGate::close() {
    std::lock_guard lock(mutex_);
    target_ = nullptr;
}

void ignore_sigpipe() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ::sigaction(SIGPIPE, &ign, nullptr);
}

void install_exit_signals(Native& native) {
    if (g_signal_pipe[0] >= 0) return;
    if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
    // The handler must never block, even if signals arrive faster than they are read.
    ::fcntl(g_signal_pipe[1], F_SETFL, ::fcntl(g_signal_pipe[1], F_GETFL) | O_NONBLOCK);
    std::thread(exit_signal_thread, std::ref(native)).detach();
    struct sigaction act {};
    act.sa_handler = on_exit_signal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &act, nullptr);
}

} // namespace vesk
