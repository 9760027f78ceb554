// POSIX pieces the local tools share: owned descriptors, system error texts, and opening,
// creating and replacing files relative to an open folder so that no symbolic link, "..", or
// link swapped in after a check can lead outside it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vesk::native {

// An owned file descriptor, closed when it goes.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) reset(std::exchange(o.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// "<the system's description> (os error <number>)".
std::string sys_error(int err);

// Opens `rel` (names separated by "/", no ".." and no leading "/"; empty means the folder itself)
// below the folder `dir`, following no symbolic link on the way or at the end. Uses openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or a name-by-name O_NOFOLLOW walk where the kernel lacks
// it. O_CLOEXEC is always added. Returns -1 with errno set on failure.
int open_beneath(int dir, std::string_view rel, int flags, mode_t mode = 0);

// Opens an absolute path that must contain no symbolic link (a canonical path).
int open_canonical(std::string_view path, int flags);

// For tests: makes open_beneath and open_canonical take the name-by-name walk.
void force_name_walk(bool on);

// Creates the folder `rel` below `dir` with every missing ancestor, following no link, and
// returns a descriptor of it (O_PATH) or -1 with errno set. A non-folder in the way gives
// EEXIST at the last name and ENOTDIR before it; a symbolic link gives ELOOP.
int make_folders_beneath(int dir, std::string_view rel);

// Whose permission writing over an existing file needs. `Person`: the person's own, as
// write_refusal judges it, so that a file they could not write is refused even where this
// process could replace it.
enum class WriteAs { Program, Person };

// Replaces (or creates) the regular file `name` in the folder `dir` with `data` without ever
// leaving it half written: a new file beside it, flushed, then renamed over it; an existing
// file's mode (and, where allowed, owner) is kept, a new one gets `new_mode` less the umask.
// A file with more than one name (hard links) is written in place instead, so that every name
// sees the new content; the room is claimed first, so a full disk fails before any change.
// `as` Person refuses a file the person could not write. `exec`, when given, sets the executable
// bits (for whoever may read the file) or clears them. Returns "" or the failure text. An
// existing folder gives EISDIR's text, a symbolic link ELOOP's, and anything else that is not a
// regular file kNotRegular. `written`, when given, receives the status of the file as this write
// left it, taken from the descriptor written through, so that no later change by another program
// can pass for this write's.
std::string write_replacing(int dir, const std::string& name, std::string_view data,
                            mode_t new_mode = 0666, WriteAs as = WriteAs::Program,
                            std::optional<bool> exec = std::nullopt,
                            struct stat* written = nullptr);

inline constexpr const char* kNotRegular = "that is not a regular file";

// Reads from `fd` until end of file or `max` bytes, appending to `out`. Returns 0 or errno.
int read_up_to(int fd, std::size_t max, std::string& out);

// The parent part and the last name of a relative path ("a/b/c" gives "a/b" and "c").
std::pair<std::string_view, std::string_view> split_last(std::string_view rel);

} // namespace vesk::native
