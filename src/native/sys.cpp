/*
 * Opens, creates and replaces files relative to an open folder descriptor without following
 * symbolic links. Opens try openat2 first and fall back to walk_open, which checks one name at a
 * time; two process-wide flags steer that choice. Folder creation goes through the same opens,
 * level by level. Replacing a file writes a temporary neighbour and renames it over the target,
 * while a file with several hard links is handed to write_in_place. Failures travel as -1 with
 * errno set, as an errno value, or as text where "" means success.
 */
#include "sys.hpp"

#include "native/write_access.hpp"

#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace vesk::native {
namespace {

// A mode with its executable bits set where it may be read, or cleared; never set-id bits with
// them, so a file written executable gains nothing beyond running.
mode_t with_exec(mode_t mode, std::optional<bool> exec) {
    if (!exec) return mode;
    // Read bits shifted right by two land on the execute bits of the same class: 0640 has read
    // bits 0440, which give 0110, so the result is 0750. Without `exec` the mode passes through
    // untouched, set-id bits included.
    mode_t plain = mode & ~static_cast<mode_t>(S_ISUID | S_ISGID | 0111);
    return *exec ? plain | ((plain & 0444) >> 2) : plain;
}

std::atomic<bool> g_no_openat2{false};
std::atomic<bool> g_force_walk{false};

// openat2, or -1 with errno ENOSYS where the kernel (or a sandbox) does not offer it.
int openat2_(int dir, const std::string& path, int flags, mode_t mode, unsigned long long resolve) {
    if (g_force_walk.load(std::memory_order_relaxed) ||
        g_no_openat2.load(std::memory_order_relaxed))
        return errno = ENOSYS, -1;
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags);
    // openat2 rejects a non-zero mode with EINVAL when nothing is to be created, so the caller's
    // mode is dropped then.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = resolve;
    int fd;
    do
        fd = static_cast<int>(syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how));
    while (fd < 0 && errno == EINTR);
    // Only ENOSYS is remembered, for the rest of the run. EPERM may concern this one path, so the
    // next call tries openat2 again. Relaxed order is enough because the flag guards no other
    // data.
    if (fd < 0 && errno == ENOSYS) g_no_openat2.store(true, std::memory_order_relaxed);
    return fd;
}

// The name-by-name walk: every name is opened with O_NOFOLLOW relative to the one before.
int walk_open(int dir, std::string_view rel, int flags, mode_t mode) {
    // Owns the intermediate folder that `cur` refers to. At the start `cur` is the caller's `dir`,
    // which is borrowed and must not be closed here.
    Fd held;
    int cur = dir;
    std::size_t i = 0;
    std::string name;
    while (true) {
        while (i < rel.size() && rel[i] == '/')
            ++i;
        std::size_t j = rel.find('/', i);
        if (j == std::string_view::npos) j = rel.size();
        name.assign(rel.substr(i, j - i));
        std::size_t k = j;
        while (k < rel.size() && rel[k] == '/')
            ++k;
        // Trailing slashes do not count as a further name: in "a/b/" the name "b" is the last one
        // and gets the caller's flags.
        bool last = k >= rel.size();
        if (name == "..") return errno = EXDEV, -1;
        if (name.empty() || name == ".") {
            if (last) break;
            i = k;
            continue;
        }
        if (last) {
            int fd = openat(cur, name.c_str(), flags | O_NOFOLLOW, mode);
            if (fd < 0) return -1;
            // With O_PATH, O_NOFOLLOW does not fail on a symbolic link but opens the link itself,
            // so the link has to be recognised by its status and refused.
            if (flags & O_PATH) {
                struct stat st;
                if (fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
                    close(fd);
                    return errno = ELOOP, -1;
                }
            }
            return fd;
        }
        int fd = openat(cur, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return -1;
        Fd next(fd);
        struct stat st;
        if (fstat(fd, &st) != 0) return -1;
        if (S_ISLNK(st.st_mode)) return errno = ELOOP, -1;
        if (!S_ISDIR(st.st_mode)) return errno = ENOTDIR, -1;
        // Closes the previous folder, which is no longer needed once its child is open; `cur` must
        // be set again straight after.
        held = std::move(next);
        cur = held.get();
        i = k;
    }
    // Reached when no name is left to open, as for "" or "a/.". Opening "." gives a new descriptor
    // with the caller's flags, where `held` is merely an O_PATH one.
    return openat(cur, ".", flags, mode);
}

// Writes `data` over the file itself; `old` is its status as the caller saw it.
std::string write_in_place(int dir, const std::string& name, std::string_view data,
                           const struct stat& old, std::optional<bool> exec, struct stat* written) {
    // O_NONBLOCK keeps the open from hanging if the name has meanwhile become a pipe; the check
    // below then turns it away.
    Fd fd(openat(dir, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return sys_error(errno);
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return sys_error(errno);
    // Device and inode must match what the caller examined, so a different file put under this
    // name in between is not written to.
    if (st.st_dev != old.st_dev || st.st_ino != old.st_ino || !S_ISREG(st.st_mode))
        return kNotRegular;
    // Claims the blocks without changing the size; a file system without it just goes on.
    if (!data.empty() &&
        fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(data.size())) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        return sys_error(errno);
    for (std::size_t done = 0; done < data.size();) {
        ssize_t n =
            ::pwrite(fd.get(), data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return sys_error(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // Cuts off what remains of a longer old file: with 10 bytes before and 4 now, the loop
    // replaced the first 4 and this drops the other 6.
    if (ftruncate(fd.get(), static_cast<off_t>(data.size())) != 0) return sys_error(errno);
    if (exec && fchmod(fd.get(), with_exec(st.st_mode & 07777, exec)) != 0) return sys_error(errno);
    if (fdatasync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return sys_error(errno);
    if (written && fstat(fd.get(), written) != 0) return sys_error(errno);
    // Released before closing so that the destructor does not close the same number again. After
    // EINTR Linux has already freed the descriptor, so that counts as closed.
    if (::close(fd.release()) != 0 && errno != EINTR) return sys_error(errno);
    return "";
}

} // namespace

// Must not be given the number already held: it would be closed and then kept.
void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::string sys_error(int err) {
    char buf[256];
    // This form of strerror_r may return a fixed string and leave `buf` unused, so the returned
    // pointer is what counts.
    const char* text = strerror_r(err, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

void force_name_walk(bool on) {
    g_force_walk.store(on);
}

// True when a name of the relative path is "..".
static bool climbs(std::string_view rel) {
    for (std::size_t i = 0; i < rel.size();) {
        std::size_t j = rel.find('/', i);
        if (j == std::string_view::npos) j = rel.size();
        // Whole names are compared, so "a/../b" is caught while "a..b" passes.
        if (rel.substr(i, j - i) == "..") return true;
        i = j + 1;
    }
    return false;
}

int open_beneath(int dir, std::string_view rel, int flags, mode_t mode) {
    // A NUL would end the C string early, and a shorter path than the one checked would be opened.
    if (rel.find('\0') != std::string_view::npos) return errno = EINVAL, -1;
    if (climbs(rel)) return errno = EXDEV, -1;
    flags |= O_CLOEXEC;
    // openat2 fails on an empty path, so the folder itself is asked for as ".".
    std::string path = rel.empty() ? std::string(".") : std::string(rel);
    int fd = openat2_(dir, path, flags, mode,
                      RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
    // A sandbox that filters openat2 answers EPERM or ENOSYS; the walk gives the same safety.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
    return walk_open(dir, rel, flags, mode);
}

int open_canonical(std::string_view path, int flags) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string_view::npos)
        return errno = EINVAL, -1;
    flags |= O_CLOEXEC;
    int fd = openat2_(AT_FDCWD, std::string(path), flags, 0,
                      RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
    Fd top(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!top) return -1;
    // Dropping the leading slash makes the path relative to `top`; "/" becomes empty and opens the
    // root itself.
    return walk_open(top.get(), path.substr(1), flags, 0);
}

// The views point into the caller's text and live only as long as it does. Repeated slashes vanish
// at the split: "a//b/" gives "a" and "b", and a single name has an empty parent.
std::pair<std::string_view, std::string_view> split_last(std::string_view rel) {
    while (!rel.empty() && rel.back() == '/')
        rel.remove_suffix(1);
    std::size_t at = rel.rfind('/');
    if (at == std::string_view::npos) return {std::string_view(), rel};
    std::string_view parent = rel.substr(0, at);
    while (!parent.empty() && parent.back() == '/')
        parent.remove_suffix(1);
    return {parent, rel.substr(at + 1)};
}

int make_folders_beneath(int dir, std::string_view rel) {
    // A descriptor of its own, so moving down the tree never closes the caller's `dir`; an empty
    // `rel` returns this one.
    Fd cur(open_beneath(dir, "", O_PATH | O_DIRECTORY));
    if (!cur) return -1;
    std::size_t i = 0;
    std::string name;
    while (i < rel.size()) {
        std::size_t j = rel.find('/', i);
        if (j == std::string_view::npos) j = rel.size();
        name.assign(rel.substr(i, j - i));
        i = j + 1;
        if (name.empty() || name == ".") continue;
        if (name == ".." || name.find('\0') != std::string::npos)
            return errno = name == ".." ? EXDEV : EINVAL, -1;
        bool last = rel.find_first_not_of('/', j) == std::string_view::npos;
        // EEXIST is no failure yet: the folder may have been there or been made by another program
        // just now. The status check that follows decides whether it is usable.
        if (mkdirat(cur.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
        struct stat st;
        if (fstatat(cur.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
        if (S_ISLNK(st.st_mode)) return errno = ELOOP, -1;
        if (!S_ISDIR(st.st_mode)) return errno = last ? EEXIST : ENOTDIR, -1;
        // Opened without following links, so a link swapped in after the status check still fails
        // here.
        Fd next(open_beneath(cur.get(), name, O_PATH | O_DIRECTORY));
        if (!next) return -1;
        cur = std::move(next);
    }
    return cur.release();
}

// `out` grows by at most 1 MiB per read and is trimmed to what arrived. On an error it returns to
// its original length, so earlier content survives and no partial read is left. Reaching `max`
// also returns 0, which does not tell whether more data follows.
int read_up_to(int fd, std::size_t max, std::string& out) {
    std::size_t start = out.size();
    std::size_t want = max;
    while (want > 0) {
        std::size_t chunk = want < (1u << 20) ? want : (1u << 20);
        std::size_t at = out.size();
        out.resize(at + chunk);
        ssize_t n = ::read(fd, out.data() + at, chunk);
        if (n < 0) {
            out.resize(at);
            if (errno == EINTR) continue;
            int err = errno;
            out.resize(start);
            return err;
        }
        out.resize(at + static_cast<std::size_t>(n));
        if (n == 0) break;
        want -= static_cast<std::size_t>(n);
    }
    return 0;
}

std::string write_replacing(int dir, const std::string& name, std::string_view data,
                            mode_t new_mode, WriteAs as, std::optional<bool> exec,
                            struct stat* written) {
    struct stat old;
    bool had = fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!had && errno != ENOENT) return sys_error(errno);
    if (had) {
        if (S_ISLNK(old.st_mode)) return sys_error(ELOOP);
        if (S_ISDIR(old.st_mode)) return sys_error(EISDIR);
        if (!S_ISREG(old.st_mode)) return kNotRegular;
        // Stands before the hard link branch so that it covers both ways of writing.
        if (as == WriteAs::Person)
            if (int err = write_refusal(dir, name.c_str())) return sys_error(err);
        // A rename would give only this name the new content and leave the other names behind.
        if (old.st_nlink > 1) return write_in_place(dir, name, data, old, exec, written);
    }
    std::string temp;
    Fd fd;
    for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
        unsigned char rnd[6];
        if (getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd))
            for (auto& b : rnd)
                b = static_cast<unsigned char>(std::rand());
        static const char hex[] = "0123456789abcdef";
        temp = ".vesk-write-";
        for (unsigned char b : rnd)
            temp += hex[b >> 4], temp += hex[b & 15];
        // Made in the same folder because a rename cannot cross file systems. O_EXCL refuses a
        // name already taken, and only that case draws a new one. When replacing, 0600 keeps the
        // content private until the old mode is applied.
        fd.reset(openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        had ? 0600 : with_exec(new_mode, exec)));
        if (!fd && errno != EEXIST) return sys_error(errno);
    }
    if (!fd) return sys_error(EEXIST);
    // Takes the error by value, since closing and unlinking may change errno. Every failure once
    // the temporary file exists must go through here, or that file stays behind.
    auto fail = [&](int err) {
        fd.reset();
        unlinkat(dir, temp.c_str(), 0);
        return sys_error(err);
    };
    for (std::size_t done = 0; done < data.size();) {
        ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (had) {
        // Keep who owns the file and its mode; a person who may not give the file away keeps it.
        if (old.st_uid != geteuid() || old.st_gid != getegid())
            (void)!fchown(fd.get(), old.st_uid, old.st_gid);
        // Has to follow the change of owner, which can clear set-id bits that this puts back when
        // `exec` is absent.
        if (fchmod(fd.get(), with_exec(old.st_mode & 07777, exec)) != 0) return fail(errno);
    }
    if (fdatasync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return fail(errno);
    // After the flush, where a network file system settles the time; a rename keeps it.
    if (written && fstat(fd.get(), written) != 0) return fail(errno);
    // A write error reported only at closing is caught while the old file is still in place.
    if (::close(fd.release()) != 0 && errno != EINTR) return fail(errno);
    // The switch is atomic: whoever opens the name gets either the whole old file or the whole new
    // one.
    if (renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return fail(errno);
    return "";
}

} // namespace vesk::native
