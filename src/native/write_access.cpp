#include "write_access.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vesk::native {
namespace {

// The calling thread's capability sets. Capabilities belong to a thread, so changing them here
// leaves every other thread of the program as it was.
struct Caps {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

constexpr unsigned kWord = CAP_DAC_OVERRIDE / 32;
constexpr unsigned kBit = 1u << (CAP_DAC_OVERRIDE % 32);

// Sets CAP_DAC_OVERRIDE aside on this thread while it lives, and puts it back after.
class OverrideAside {
  public:
    OverrideAside() {
        if (syscall(SYS_capget, &saved_.head, saved_.data) != 0) return;
        if (!(saved_.data[kWord].effective & kBit)) return;
        Caps less = saved_;
        less.data[kWord].effective &= ~kBit;
        if (syscall(SYS_capset, &less.head, less.data) == 0)
            aside_ = true;
        else
            held_ = true;
    }
    ~OverrideAside() {
        // Raising an effective capability that is still permitted cannot be refused.
        if (aside_) (void)syscall(SYS_capset, &saved_.head, saved_.data);
    }
    OverrideAside(const OverrideAside&) = delete;
    OverrideAside& operator=(const OverrideAside&) = delete;

    // The override is still in effect: it could not be set aside.
    bool held() const { return held_; }

  private:
    Caps saved_;
    bool aside_ = false;
    bool held_ = false;
};

bool in_group(gid_t gid) {
    if (gid == getegid()) return true;
    int n = getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    n = getgroups(n, groups.data());
    for (int i = 0; i < n; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid) return true;
    return false;
}

// The owner, group and other write bits, chosen as the kernel chooses them for a process
// without the override. Access lists are not seen: this is the answer only where the kernel
// cannot be asked.
int by_mode_bits(int dir, const char* name) {
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    mode_t bit = st.st_uid == geteuid() ? S_IWUSR : in_group(st.st_gid) ? S_IWGRP : S_IWOTH;
    return (st.st_mode & bit) ? 0 : EACCES;
}

} // namespace

int write_refusal(int dir, const char* name) {
    OverrideAside aside;
    if (aside.held()) return by_mode_bits(dir, name);
    // The system call itself: where it is missing, glibc's faccessat falls back to access(),
    // which gives root all its capabilities back.
    if (syscall(SYS_faccessat2, dir, name, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0) return 0;
    int err = errno;
    // ENOSYS: an older kernel; EPERM can also be a sandbox filtering the call.
    if (err == ENOSYS || err == EPERM) return by_mode_bits(dir, name);
    return err;
}

} // namespace vesk::native
