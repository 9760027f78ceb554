#include "plugin_remove.hpp"

#include "native/proc_child.hpp"
#include "native/roots.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {
namespace {

int remove_at(int parent, const char* name);

// Removes everything inside the open folder `dir`. Answers 0 or an errno. The listing is read
// again until a pass finds nothing left, because a file system may skip entries of a folder that
// shrinks while it is listed.
int empty_folder(int dir) {
    proc::Fd listing = proc::dup_cloexec(dir);
    if (!listing) return errno;
    DIR* d = ::fdopendir(listing.get());
    if (!d) return errno;
    listing.release(); // now owned by `d`
    int failure = 0;
    for (bool removed = true; removed && !failure;) {
        removed = false;
        ::rewinddir(d);
        for (;;) {
            errno = 0;
            dirent* e = ::readdir(d);
            if (!e) {
                failure = errno;
                break;
            }
            std::string_view n = e->d_name;
            if (n == "." || n == "..") continue;
            if ((failure = remove_at(dir, e->d_name))) break;
            removed = true;
        }
    }
    ::closedir(d);
    return failure;
}

// Removes the entry `name` of the open folder `parent` with all it holds; a link is removed
// itself and never followed. Answers 0 or an errno.
int remove_at(int parent, const char* name) {
    proc::Fd dir(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
        if (errno == ENOTDIR || errno == ELOOP) return ::unlinkat(parent, name, 0) == 0 ? 0 : errno;
        return errno;
    }
    if (int failure = empty_folder(dir.get())) return failure;
    dir.reset();
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

} // namespace

bool plugin_name_ok(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.' || c == '@';
        if (!ok) return false;
    }
    return true;
}

Result remove_plugin_entry(const std::filesystem::path& folder, const std::string& name) {
    proc::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        if (errno == ENOENT || errno == ENOTDIR) return Result::ok(); // nothing at the path
        return Result::fail(proc::os_error(errno));
    }
    // Nothing there (following a link, so a dangling link counts as nothing): no error.
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, 0) != 0) return Result::ok();
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Result::fail(proc::os_error(errno));
    int failure = 0;
    if (S_ISLNK(st.st_mode)) {
        failure = ::unlinkat(dir.get(), name.c_str(), 0) == 0 ? 0 : errno;
    } else {
        proc::Fd top(
            ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!top) {
            // A link put there since the look above is removed itself; a plain file is refused.
            failure =
                errno == ELOOP ? (::unlinkat(dir.get(), name.c_str(), 0) == 0 ? 0 : errno) : errno;
        } else {
            failure = empty_folder(top.get());
            top.reset();
            if (!failure)
                failure = ::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
        }
    }
    if (failure) return Result::fail(proc::os_error(failure));
    return Result::ok();
}

Result plugin_remove(Native& native, const std::string& name) {
    if (!plugin_name_ok(name)) return Result::fail("bad plugin name");
    return remove_plugin_entry(vesk::native::plugins_dir(native), name);
}

} // namespace vesk
