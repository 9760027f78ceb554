// Granted folders and the path gate: the folders the person picked (kept in `Native::root_cache`
// and in roots.json in the per-user application folder), the plugins folder, and `allowed`,
// through which every path of the file commands, find, search and the command runner passes.
#pragma once

#include "core/result.hpp"
#include "native/native.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::native {

// The display form of a path: its bytes decoded as UTF-8, invalid sequences replaced by U+FFFD,
// and a leading verbatim prefix \\?\ removed.
std::string shown(std::string_view path);

// Modification time in milliseconds since the Unix epoch; 0 for a time before it.
std::uint64_t mtime_ms(const struct stat& st);

// `HOME` as text, empty when it is unset or not valid UTF-8.
std::string home_string();

// The system's temporary folder: `TMPDIR`, else /tmp.
std::string temp_dir();

// roots.json in the per-user application folder, or none without such a folder.
std::optional<std::string> roots_file(const Native& native);

// The granted folders, loaded from roots.json on first use. Folders not there now are kept (they
// serve nothing until they are back); entries that are not folders are dropped.
std::vector<std::string> roots(Native& native);

// Writes roots.json and makes `list` the granted folders for the rest of the run. Returns "" or
// the failure (kSaveFailed and the system's text); on failure the granted folders stay as they
// were.
std::string save_roots(Native& native, std::vector<std::string> list);

// The plugins folder, created with its missing parents on every call (errors ignored). It lies in
// the per-user application folder, else in a private per-user folder of the temporary folder;
// never in a folder that others may write.
std::string plugins_dir(const Native& native);

// What the gate hands back: the resolved path (canonical, with a missing tail appended), the
// canonical granted folder it lies in, and the path relative to that folder ("" for the folder
// itself). On refusal `error` holds the gate's message.
struct Gated {
    std::string error;
    std::string path;
    std::string root;
    std::string rel;
    bool ok() const { return error.empty(); }
};

// The path gate.
Gated allowed(Native& native, std::string_view text);

// The gate for commands that act on the entry named (remove, rename): the last name is kept as
// written instead of being resolved, so a symbolic link stands for itself, and its folder must lie
// inside a granted folder.
Gated allowed_entry(Native& native, std::string_view text);

// Messages of the gate.
inline constexpr const char* kNotAbsolute = "the path must be absolute";
inline constexpr const char* kDotDot = "paths with .. are not allowed";
inline constexpr const char* kNoSuchFolder = "no such folder";
inline constexpr const char* kOutside =
    " is outside the folders you gave vesk AI. Add its folder to a project first.";
inline constexpr const char* kMissingFolder =
    " is not there right now (if it is on a disk, connect or mount the disk).";
inline constexpr const char* kSaveFailed = "could not save the granted folders: ";

// The `folders` command: {roots, plugins, home}.
Json folders(Native& native);

// The `forget_folder` command: drops every granted folder whose display form equals `path`.
// Returns "" or the failure to save.
std::string forget_folder(Native& native, std::string_view path);

// The `pick_folder` command after the dialog: the chosen folder (none when cancelled) is resolved,
// added when new, and its display form answered; null when cancelled or unusable; a failure when
// the new grant could not be saved.
Result pick_folder(Native& native, const std::optional<std::string>& chosen);

// The canonical form of a path (symbolic links, "." and repeated separators resolved), or none.
std::optional<std::string> canonical(std::string_view path);

} // namespace vesk::native
