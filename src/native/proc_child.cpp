#include "proc_child.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vesk::proc {

Fd dup_cloexec(int fd) {
    return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

namespace {

// Moves a descriptor to number 3 or above, keeping close-on-exec.
bool raise_fd(Fd& fd) {
    if (fd.get() >= 3) return true;
    Fd high(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
    if (!high) return false;
    fd = std::move(high);
    return true;
}

int sys_pidfd_send_signal(int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
#else
    (void)pidfd;
    (void)sig;
    errno = ENOSYS;
    return -1;
#endif
}

ExitStatus status_of(const siginfo_t& info) {
    ExitStatus s;
    s.waited = true;
    if (info.si_code == CLD_EXITED) {
        s.exited = true;
        s.code = info.si_status;
    } else {
        s.signal = info.si_status;
    }
    return s;
}

} // namespace

int open_pidfd(pid_t pid) {
    // glibc 2.36 has no pidfd_open wrapper.
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

std::optional<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    Pipe p{Fd(fds[0]), Fd(fds[1])};
    if (!raise_fd(p.read) || !raise_fd(p.write)) return std::nullopt;
    return p;
}

Child::Child(pid_t pid, bool own_group) : pid_(pid), own_group_(own_group) {
    // Safe right after the start: the child is not reaped yet, so `pid` is still this child.
    // Without pidfds (kernels before 5.3) the lock on reaping keeps `kill` from a reused id.
    pidfd_ = open_pidfd(pid);
}

Child::~Child() {
    if (pidfd_ >= 0) ::close(pidfd_);
}

bool Child::signal(int sig) {
    std::lock_guard lock(mutex_);
    if (reaped_) return false;
    bool sent = pidfd_ >= 0 ? sys_pidfd_send_signal(pidfd_, sig) == 0 : ::kill(pid_, sig) == 0;
    // While the leader is unreaped its id names this group alone, so the group can be signalled.
    if (own_group_ && ::kill(-pid_, sig) == 0) sent = true;
    return sent;
}

bool Child::reaped() {
    std::lock_guard lock(mutex_);
    return reaped_;
}

ExitStatus Child::wait() {
    // First wait without reaping, outside the lock, so `signal` stays usable meanwhile.
    siginfo_t info{};
    bool by_pidfd = pidfd_ >= 0;
    int r;
    for (;;) {
        info = siginfo_t{};
        r = by_pidfd ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info,
                                WEXITED | WNOWAIT)
                     : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
        if (r == 0) break;
        if (errno == EINTR) continue;
        if (by_pidfd && errno == EINVAL) { // a kernel without waitid on pidfds (before 5.4)
            by_pidfd = false;
            continue;
        }
        break;
    }
    std::lock_guard lock(mutex_);
    if (r != 0) {
        // Someone else reaped it (or it is not our child): never signal that id again.
        reaped_ = true;
        return ExitStatus{};
    }
    siginfo_t reap{};
    int rr;
    do {
        rr = by_pidfd ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &reap,
                                 WEXITED | WNOHANG)
                      : ::waitid(P_PID, static_cast<id_t>(pid_), &reap, WEXITED | WNOHANG);
    } while (rr != 0 && errno == EINTR);
    reaped_ = true;
    if (pidfd_ >= 0) {
        ::close(pidfd_);
        pidfd_ = -1;
    }
    return status_of(rr == 0 && reap.si_pid != 0 ? reap : info);
}

std::vector<std::string>
environment_with(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::map<std::string, std::string> pending(overrides.begin(), overrides.end());
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        std::string name = eq == std::string::npos ? entry : entry.substr(0, eq);
        auto it = pending.find(name);
        if (it != pending.end()) {
            out.push_back(name + "=" + it->second);
            pending.erase(it);
        } else {
            out.push_back(std::move(entry));
        }
    }
    // Added variables keep the order they were given in.
    for (const auto& [name, value] : overrides) {
        auto it = pending.find(name);
        if (it == pending.end()) continue;
        out.push_back(name + "=" + it->second);
        pending.erase(it);
    }
    return out;
}

std::variant<std::string, int> resolve_program(const std::string& name, const char* path_var) {
    if (name.empty()) return ENOENT;
    if (name.find('/') != std::string::npos) return name;
    std::string path = path_var ? path_var : "/bin:/usr/bin";
    int failure = ENOENT;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find(':', start);
        std::string dir =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            failure = EACCES;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return failure;
}

int spawn_process(const SpawnOptions& o, pid_t& pid) {
    // With an environment of its own, the program is looked up here on that environment's PATH:
    // posix_spawnp would search this process's.
    std::string resolved;
    if (o.env) {
        const char* path_var = nullptr;
        for (const auto& e : *o.env)
            if (e.rfind("PATH=", 0) == 0) path_var = e.c_str() + 5;
        auto found = resolve_program(o.program, path_var);
        if (auto* err = std::get_if<int>(&found)) return *err;
        resolved = std::move(std::get<std::string>(found));
    }

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    if (int rc = posix_spawnattr_init(&attr)) return rc;
    if (int rc = posix_spawn_file_actions_init(&actions)) {
        posix_spawnattr_destroy(&attr);
        return rc;
    }
    struct Cleanup {
        posix_spawnattr_t* a;
        posix_spawn_file_actions_t* f;
        ~Cleanup() {
            posix_spawn_file_actions_destroy(f);
            posix_spawnattr_destroy(a);
        }
    } cleanup{&attr, &actions};

    // The program ignores SIGPIPE and may block signals in its threads; children start clean.
    // (SIGKILL and SIGSTOP cannot be caught, so they are always at their default.)
    sigset_t all, none;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    flags |= o.tty || o.session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
    int rc = posix_spawnattr_setsigdefault(&attr, &all);
    if (!rc) rc = posix_spawnattr_setsigmask(&attr, &none);
    if (!rc) rc = posix_spawnattr_setpgroup(&attr, 0);
    if (!rc) rc = posix_spawnattr_setflags(&attr, flags);

    if (o.tty) {
        // The new session leader opening a terminal without O_NOCTTY makes it its controlling
        // terminal; glibc runs setsid before the file actions.
        if (!rc) rc = posix_spawn_file_actions_addopen(&actions, 0, o.tty->c_str(), O_RDWR, 0);
        if (!rc) rc = posix_spawn_file_actions_adddup2(&actions, 0, 1);
        if (!rc) rc = posix_spawn_file_actions_adddup2(&actions, 0, 2);
    } else {
        if (!rc)
            rc = o.in >= 0
                     ? posix_spawn_file_actions_adddup2(&actions, o.in, 0)
                     : posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (!rc) rc = posix_spawn_file_actions_adddup2(&actions, o.out, 1);
        if (!rc) rc = posix_spawn_file_actions_adddup2(&actions, o.err, 2);
    }
    if (!rc && o.cwd_fd >= 0)
        rc = posix_spawn_file_actions_addfchdir_np(&actions, o.cwd_fd);
    else if (!rc && o.cwd)
        rc = posix_spawn_file_actions_addchdir_np(&actions, o.cwd->c_str());
    // Descriptors that some library opened without close-on-exec stay out of the child too.
    if (!rc) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (rc) return rc;

    std::vector<char*> argv, envp;
    for (const auto& a : o.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (o.env) {
        for (const auto& e : *o.env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }

    return o.env ? posix_spawn(&pid, resolved.c_str(), &actions, &attr, argv.data(), envp.data())
                 : posix_spawnp(&pid, o.program.c_str(), &actions, &attr, argv.data(), environ);
}

std::variant<std::shared_ptr<Child>, int> spawn(const SpawnOptions& o) {
    pid_t pid = -1;
    if (int rc = spawn_process(o, pid)) return rc;
    return std::make_shared<Child>(pid, !o.tty);
}

} // namespace vesk::proc
