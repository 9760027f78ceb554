/*
 * Lists, reads, writes, creates, removes and renames files inside the folders the person has
 * granted. Each operation first passes its path through the gate (`allowed`, or `allowed_entry`
 * where the entry itself is acted on), which yields a root and a path relative to it. The root is
 * then opened as a descriptor and the rest is reached beneath that descriptor, so later steps
 * refer to an open folder instead of looking up the full path again. Failures come back as a
 * Result holding either a fixed text or the system's text for errno.
 */
#include "files.hpp"

#include "core/base64.hpp"
#include "native/roots.hpp"
#include "native/sys.hpp"
#include "native/unicode.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vesk::native {
namespace {

Result sys_fail(int err) {
    return Result::fail(sys_error(err));
}

Fd open_root(const Gated& g) {
    return Fd(open_canonical(g.root, O_PATH | O_DIRECTORY));
}

// The folder holding the entry the gate named, and the entry's name there.
struct Entry {
    Fd folder;
    std::string name;
};

// Opens the folder of the entry; for a granted folder itself, the folder above it. Fails with
// errno set; an entry without a name ("/") gives an empty name.
std::optional<Entry> open_entry(const Gated& g) {
    Entry e;
    // An empty relative path means the granted folder itself. Root "/home/a" gives folder "/home"
    // and name "a"; "/data" has its slash at 0, so the folder is "/" and not an empty string.
    if (g.rel.empty()) {
        // Nothing lies above "/", so the entry goes back without a folder or a name. Callers must
        // test for the empty name before they use the folder.
        if (g.root == "/") return e;
        auto slash = g.root.rfind('/');
        e.folder.reset(
            open_canonical(slash == 0 ? "/" : g.root.substr(0, slash), O_PATH | O_DIRECTORY));
        e.name = g.root.substr(slash + 1);
    } else {
        Fd root = open_root(g);
        if (!root) return std::nullopt;
        auto [parent, name] = split_last(g.rel);
        e.folder.reset(open_beneath(root.get(), parent, O_PATH | O_DIRECTORY));
        e.name = name;
    }
    if (!e.folder) return std::nullopt;
    return e;
}

// Opens the regular file the gate resolved, for reading, without blocking and without opening a
// device or a named pipe at all: the entry is first looked at through an O_PATH descriptor.
// Answers the descriptor and its status, or a failure (`folder` when it is a folder).
struct Opened {
    Fd fd;
    struct stat st {};
    // Empty for a folder as well as for success, so callers must look at `folder` too before they
    // use `fd`.
    std::string error;
    bool folder = false;
};
Opened open_regular(const Gated& g) {
    Opened o;
    Fd root = open_root(g);
    // The comma expression stores the error first and then moves the whole object out as the
    // return value.
    if (!root) return o.error = sys_error(errno), std::move(o);
    Fd probe(open_beneath(root.get(), g.rel, O_PATH));
    if (!probe || fstat(probe.get(), &o.st) != 0) return o.error = sys_error(errno), std::move(o);
    if (S_ISDIR(o.st.st_mode)) return o.folder = true, std::move(o);
    if (!S_ISREG(o.st.st_mode)) return o.error = kNotRegular, std::move(o);
    // This second open looks the name up again, and the entry may have changed since the probe.
    // O_NONBLOCK keeps a named pipe put there meanwhile from stalling the open, and O_NOCTTY keeps
    // a terminal from becoming the controlling one.
    o.fd.reset(open_beneath(root.get(), g.rel, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (!o.fd || fstat(o.fd.get(), &st) != 0) return o.error = sys_error(errno), std::move(o);
    // The same device and inode numbers show that the opened file is the one the probe examined.
    if (st.st_dev != o.st.st_dev || st.st_ino != o.st.st_ino || !S_ISREG(st.st_mode))
        return o.error = kNotRegular, std::move(o);
    // The later status belongs to the descriptor that will be read, so its size and time are the
    // ones reported.
    o.st = st;
    return o;
}

} // namespace

std::string media_type(const std::string& file_name) {
    auto dot = file_name.rfind('.');
    // A leading dot marks a hidden file and not an extension: ".png" gets the general type, while
    // "a.PNG" is lower-cased below and becomes image/png.
    if (dot == std::string::npos || dot == 0) return "application/octet-stream";
    std::string ext = lower(lossy(std::string_view(file_name).substr(dot + 1)));
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "webp") return "image/webp";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "bmp") return "image/bmp";
    if (ext == "ico") return "image/x-icon";
    if (ext == "pdf") return "application/pdf";
    return "application/octet-stream";
}

Result fs_list(Native& native, const std::string& path) {
    auto g = allowed(native, path);
    if (!g.ok()) return Result::fail(g.error);
    Fd root = open_root(g);
    if (!root) return sys_fail(errno);
    Fd fd(open_beneath(root.get(), g.rel, O_RDONLY | O_DIRECTORY | O_NONBLOCK));
    if (!fd) return sys_fail(errno);
    DIR* dir = fdopendir(fd.get());
    if (!dir) return sys_fail(errno);
    // The directory stream owns the descriptor now and closedir closes it; keeping it in `fd`
    // would close it twice.
    fd.release();
    struct Item {
        std::string key;
        Json json;
        bool dir;
    };
    std::vector<Item> items;
    std::size_t taken = 0;
    while (taken < kListMax) {
        errno = 0;
        dirent* e = readdir(dir);
        if (!e) break;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // Counted before the status call, so entries that vanish in between still use up the limit
        // and the loop stays bounded.
        ++taken;
        struct stat st;
        // Links are described as themselves: a link to a folder is listed with "dir" false.
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        std::string name = lossy(e->d_name);
        Json j = Json::object();
        j["name"] = name;
        j["dir"] = S_ISDIR(st.st_mode);
        j["size"] = static_cast<std::uint64_t>(st.st_size);
        j["mtime"] = mtime_ms(st);
        items.push_back({lower(name), std::move(j), S_ISDIR(st.st_mode)});
    }
    closedir(dir);
    // Folders come first, then names without regard to case. Names with equal keys, such as "A"
    // and "a", keep the order the system gave them.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.dir != b.dir) return a.dir;
        return a.key < b.key;
    });
    Json list = Json::array();
    for (auto& item : items)
        list.push_back(std::move(item.json));
    Json out = Json::object();
    out["path"] = shown(g.path);
    out["items"] = std::move(list);
    return Result::ok(std::move(out));
}

Result fs_read(Native& native, const std::string& path, std::optional<std::uint64_t> max) {
    auto g = allowed(native, path);
    if (!g.ok()) return Result::fail(g.error);
    Opened o = open_regular(g);
    if (o.folder) return Result::fail(kIsFolder);
    if (!o.error.empty()) return Result::fail(o.error);
    // A caller may ask for less or more than the default, but never gets beyond kReadMax.
    std::uint64_t limit = max ? std::min(*max, kReadMax) : kReadDefault;
    std::string bytes;
    if (int err = read_up_to(o.fd.get(), static_cast<std::size_t>(limit), bytes))
        return sys_fail(err);
    // A zero byte near the start marks the file as binary, and its text is then left empty. Only
    // the first kBinaryProbe bytes are examined.
    bool binary = std::memchr(bytes.data(), 0, std::min(bytes.size(), kBinaryProbe)) != nullptr;
    Json out = Json::object();
    out["path"] = shown(g.path);
    out["size"] = static_cast<std::uint64_t>(o.st.st_size);
    out["mtime"] = mtime_ms(o.st);
    out["binary"] = binary;
    // Compares the bytes read with the size at opening: a limit of 40 on a 100-byte file gives
    // true.
    out["truncated"] = bytes.size() < static_cast<std::uint64_t>(o.st.st_size);
    out["text"] = binary ? std::string() : lossy(bytes);
    return Result::ok(std::move(out));
}

Result fs_read_data(Native& native, const std::string& path) {
    auto g = allowed(native, path);
    if (!g.ok()) return Result::fail(g.error);
    Opened o = open_regular(g);
    if (o.error.empty() && static_cast<std::uint64_t>(o.st.st_size) > kDataMax)
        return Result::fail(kTooBig);
    // No separate folder test: reading a folder fails with the system's own text.
    if (o.folder) return sys_fail(EISDIR);
    if (!o.error.empty()) return Result::fail(o.error);
    std::string bytes;
    // One byte beyond the limit is requested so that a file that grew after the size check is
    // noticed; exactly kDataMax bytes still pass.
    if (int err = read_up_to(o.fd.get(), kDataMax + 1, bytes)) return sys_fail(err);
    if (bytes.size() > kDataMax) return Result::fail(kTooBig);
    auto slash = g.path.rfind('/');
    std::string name = g.path.substr(slash == std::string::npos ? 0 : slash + 1);
    std::string url = "data:" + media_type(name) + ";base64,";
    append_base64(url, bytes);
    return Result::ok(std::move(url));
}

Result fs_write(Native& native, const std::string& path, const std::string& text,
                std::optional<bool> exec) {
    auto g = allowed(native, path);
    if (!g.ok()) return Result::fail(g.error);
    Fd root = open_root(g);
    if (!root) return sys_fail(errno);
    // Stays true unless the probe finds an entry. The probe has to come before the write, after
    // which the file would exist in either case.
    bool created = true;
    {
        Fd probe(open_beneath(root.get(), g.rel, O_PATH));
        struct stat st;
        if (probe && fstat(probe.get(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return Result::fail(kIsFolder);
            created = false;
        }
    }
    auto [parent, name] = split_last(g.rel);
    // Missing parent folders are made on the way, so writing "a/b/c.txt" needs neither "a" nor "b"
    // to exist.
    Fd folder(make_folders_beneath(root.get(), parent));
    if (!folder) return sys_fail(errno);
    struct stat written;
    std::string err = write_replacing(folder.get(), std::string(name), text, 0666, WriteAs::Person,
                                      exec, &written);
    if (!err.empty()) return Result::fail(err);
    Json out = Json::object();
    out["path"] = shown(g.path);
    out["created"] = created;
    // The length in bytes, not in characters.
    out["size"] = static_cast<std::uint64_t>(text.size());
    // The time as our own write left it: a caller that looked at the file afterwards could take
    // another program's change in between, at the same size, for this write.
    out["mtime"] = mtime_ms(written);
    return Result::ok(std::move(out));
}

Result fs_mkdir(Native& native, const std::string& path) {
    auto g = allowed(native, path);
    if (!g.ok()) return Result::fail(g.error);
    Fd root = open_root(g);
    if (!root) return sys_fail(errno);
    // The descriptor only shows whether the call succeeded and is closed on return.
    Fd made(make_folders_beneath(root.get(), g.rel));
    if (!made) return sys_fail(errno);
    return Result::ok(nullptr);
}

Result fs_remove(Native& native, const std::string& path) {
    // Gated as an entry, and neither call below follows a final link, so removing a link takes
    // away the link and leaves its target.
    auto g = allowed_entry(native, path);
    if (!g.ok()) return Result::fail(g.error);
    auto e = open_entry(g);
    if (!e) return sys_fail(errno);
    if (e->name.empty()) return Result::fail(kNoFolderDelete);
    struct stat st;
    // A failed status call is not reported here; unlinkat then meets the missing entry and
    // supplies the error.
    if (fstatat(e->folder.get(), e->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode))
        return Result::fail(kNoFolderDelete);
    // Without AT_REMOVEDIR a folder swapped in meanwhile is never removed.
    if (unlinkat(e->folder.get(), e->name.c_str(), 0) != 0) return sys_fail(errno);
    return Result::ok(nullptr);
}

Result fs_rename(Native& native, const std::string& from, const std::string& to) {
    auto gf = allowed_entry(native, from);
    if (!gf.ok()) return Result::fail(gf.error);
    auto gt = allowed_entry(native, to);
    if (!gt.ok()) return Result::fail(gt.error);
    auto dst = open_entry(gt);
    // The destination is examined before the source is opened, so an occupied name is reported
    // even when the source is missing too. Renaming an existing entry to its own name gives the
    // same answer.
    if (dst && !dst->name.empty()) {
        struct stat st;
        if (fstatat(dst->folder.get(), dst->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            return Result::fail(kAlreadyThere);
    }
    if (!dst) return sys_fail(errno);
    auto src = open_entry(gf);
    if (!src) return sys_fail(errno);
    // An empty name stands for "/", which can be neither moved nor replaced.
    if (src->name.empty() || dst->name.empty()) return sys_fail(EBUSY);
    // RENAME_NOREPLACE makes the existence test and the rename one step in the kernel, so a file
    // created after the check above is not overwritten.
    int rc = static_cast<int>(syscall(SYS_renameat2, src->folder.get(), src->name.c_str(),
                                      dst->folder.get(), dst->name.c_str(), RENAME_NOREPLACE));
    if (rc != 0 && errno == EEXIST) return Result::fail(kAlreadyThere);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the no-replace form: the check above stands in for it.
        rc = renameat(src->folder.get(), src->name.c_str(), dst->folder.get(), dst->name.c_str());
    }
    if (rc != 0) return sys_fail(errno);
    return Result::ok(nullptr);
}

} // namespace vesk::native
