// Writing desktop entries (.desktop files) for start at login and the link handler.
#pragma once

#include <string>

namespace vesk {

// `path` as one argument of an Exec line: double-quoted with the escapes of the Desktop Entry
// format, so a folder with spaces, quotes, a dollar sign or a percent sign still starts the
// program.
std::string desktop_exec_arg(const std::string& path);

// The user-level entry that makes the program at `exe` the handler of `scheme` links, hidden from
// menus.
std::string scheme_handler_entry(const std::string& name, const std::string& exe,
                                 const std::string& scheme);

// Whether `text` is exactly such an entry, for any program: one this program wrote.
bool is_scheme_handler_entry(const std::string& text, const std::string& name,
                             const std::string& scheme);

} // namespace vesk
