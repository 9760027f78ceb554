// Where a download lands: a free name in the downloads folder, taken before anything is written,
// so a save never replaces a file that is already there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The page's suggested name as a plain file name: its last path part, control characters
// dropped, trimmed; "download" when nothing usable is left.
std::string download_file_name(std::string_view suggested);

// `name` for n = 0, else "stem (n).ext" ("saved.html" -> "saved (1).html"); a name whose only dot
// leads it (".profile") has no extension.
std::string numbered_name(std::string_view name, int n);

// Creates an empty file under the first free numbered form of `name` in `folder` (never opening
// an existing one) and answers its path; nullopt when none could be created.
std::optional<std::filesystem::path> reserve_download(const std::filesystem::path& folder,
                                                      std::string_view name);

} // namespace vesk
