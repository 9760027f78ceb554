// Removing an installed plugin's folder, by descriptor and without ever following a
// link out of the plugins folder.
#pragma once

#include "core/result.hpp"
#include "native/native.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace vesk {

// Non-empty, not beginning with ".", made only of A-Z, a-z, 0-9, "-", "_", "." and "@".
bool plugin_name_ok(std::string_view name);

// Removes `name` with all its contents from `folder`; a symbolic link is removed itself. A missing
// entry (following a link) is no error. Answers null or the system error's message text.
Result remove_plugin_entry(const std::filesystem::path& folder, const std::string& name);

Result plugin_remove(Native& native, const std::string& name);

} // namespace vesk
