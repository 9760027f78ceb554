// Child processes of the terminals, MCP servers and the command runner: pipes for their streams,
// the one posix_spawn set-up, and a child handle that signals through a pidfd so that no signal
// can reach a process that merely reuses a reaped child's id.
#pragma once

#include "native/sys.hpp"

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vesk::proc {

// "<system description> (os error <n>)", the form in which native commands pass system errors on.
inline std::string os_error(int err) {
    return native::sys_error(err);
}

// One owned file descriptor; closed on destruction.
using native::Fd;

// A second descriptor of the same open file, close-on-exec; throws nothing, returns an empty Fd
// and sets errno on failure.
Fd dup_cloexec(int fd);

// A pipe whose both ends are close-on-exec and numbered 3 or higher (so that a program started
// with a closed standard stream never hands its own stream numbers out as pipe ends).
struct Pipe {
    Fd read;
    Fd write;
};
std::optional<Pipe> make_pipe(); // errno on failure

// A pidfd for the unreaped child `pid`, or -1 (kernels before 5.3 have none).
int open_pidfd(pid_t pid);

// How a child ended.
struct ExitStatus {
    bool waited = false; // false: waiting failed
    bool exited = false; // true: normal exit with `code`; false (and waited): ended by `signal`
    int code = 0;
    int signal = 0;
};

// A started child. `signal` may be called from any thread at any time; it never reaches another
// process, because it goes through the child's pidfd and, without pidfds, is refused once the
// child has been reaped (the reap itself happens under the same lock). `wait` is called once, by
// the one thread that owns the child's end; it always reaps.
class Child {
  public:
    // Takes charge of an unreaped child of this process (its id cannot be reused until reaped).
    Child(pid_t pid, bool own_group);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Sends `sig` to the child (and to its process group when it leads one); false when the child
    // was already reaped or the signal could not be sent.
    bool signal(int sig);
    // Blocks until the child has ended, then reaps it.
    ExitStatus wait();
    bool reaped();

  private:
    pid_t pid_;
    bool own_group_;
    int pidfd_ = -1;
    std::mutex mutex_;
    bool reaped_ = false;
};

struct SpawnOptions {
    std::string program;           // looked up on PATH when it holds no "/"
    std::vector<std::string> argv; // argv[0] included
    // The whole environment, "NAME=value" each, whose PATH the program is looked up on. None:
    // this process's own environment, and the C library's lookup on its PATH.
    std::optional<std::vector<std::string>> env;
    // The folder the child starts in: an open descriptor of it (cwd_fd >= 0) or a path.
    std::optional<std::filesystem::path> cwd;
    int cwd_fd = -1;
    // The standard streams and the child's place among processes. With `tty`, that terminal
    // device is all three streams and the controlling terminal of a new session the child leads.
    // Otherwise the descriptors `in` (-1: the null device), `out` and `err`, and the child leads
    // a new process group, so that a stop reaches its helpers too, or with `session` a new
    // session of its own, with no terminal to read.
    std::optional<std::string> tty;
    int in = -1, out = -1, err = -1;
    bool session = false;
};

// Starts a child with every signal at its default action, no signal blocked, and no descriptor
// beyond the three standard ones. Answers 0 with the child's id in `pid`, or the errno of the
// failure.
int spawn_process(const SpawnOptions& options, pid_t& pid);

// `spawn_process`, the child in a handle.
std::variant<std::shared_ptr<Child>, int> spawn(const SpawnOptions& options);

// The inherited environment with `overrides` added or replaced, in the inherited order.
std::vector<std::string>
environment_with(const std::vector<std::pair<std::string, std::string>>& overrides);

// The program path for `name`: itself when it holds a "/", else the first executable file of
// that name on `path_var` (the default search path when null). errno-style failure.
std::variant<std::string, int> resolve_program(const std::string& name, const char* path_var);

} // namespace vesk::proc
