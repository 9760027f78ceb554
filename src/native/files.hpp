// The seven file commands. Each passes its paths through the gate and then works relative to an
// open descriptor of the granted folder the path lies in, so the kernel keeps it inside.
#pragma once

#include "core/result.hpp"
#include "native/native.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace vesk::native {

inline constexpr std::size_t kListMax = 5000;
inline constexpr std::uint64_t kReadDefault = 400000;
inline constexpr std::uint64_t kReadMax = 4000000;
inline constexpr std::size_t kBinaryProbe = 8000;
inline constexpr std::uint64_t kDataMax = 12000000;

inline constexpr const char* kIsFolder = "that is a folder";
inline constexpr const char* kTooBig = "too big to show";
inline constexpr const char* kNoFolderDelete = "folders are not deleted from vesk AI";
inline constexpr const char* kAlreadyThere = "something with that name is already there";

Result fs_list(Native& native, const std::string& path);
Result fs_read(Native& native, const std::string& path, std::optional<std::uint64_t> max);
Result fs_read_data(Native& native, const std::string& path);
// `exec`, when given, makes the file executable or not (a plugin's scripts keep their mode).
Result fs_write(Native& native, const std::string& path, const std::string& text,
                std::optional<bool> exec = std::nullopt);
Result fs_mkdir(Native& native, const std::string& path);
Result fs_remove(Native& native, const std::string& path);
Result fs_rename(Native& native, const std::string& from, const std::string& to);

// The media type chosen by a file name's extension, as the data address carries it.
std::string media_type(const std::string& file_name);

} // namespace vesk::native
