// Whether the person may write an existing file, as the kernel decides it for them.
#pragma once

namespace vesk::native {

// 0 when the person running the program may write the file `name` in the folder `dir` (no link
// followed), otherwise the errno the kernel gives for it: EACCES, EROFS, EPERM for an immutable
// file, ETXTBSY. A process that may override file permissions (root, CAP_DAC_OVERRIDE) is asked
// with that override set aside: a file marked read-only stays read-only for it too, while access
// lists and read-only mounts are still judged by the kernel itself.
int write_refusal(int dir, const char* name);

} // namespace vesk::native
