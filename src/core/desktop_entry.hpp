// Desktop entries (.desktop files) for start at login and the link handler, written and read
// with GLib's key-file parser, which keeps the keys in the order set and applies the file
// format's escapes.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// `path` as one argument of an Exec value: double-quoted with the escapes of the Exec key, so a
// folder with spaces, quotes, a dollar sign or a percent sign still starts the program. (The
// file format's own escapes, of backslashes and line ends, are the key file's.)
std::string desktop_exec_arg(const std::string& path);

// The entry that starts `exe` with `args` (already in Exec form) at login.
std::string autostart_entry(const std::string& name, const std::string& exe,
                            const std::string& args);

// The entry, kept out of menus, that opens links of `scheme` with `exe`.
std::string scheme_handler_entry(const std::string& name, const std::string& exe,
                                 const std::string& scheme);

// True when `text` is a desktop entry that says Hidden=true: the person removed it.
bool desktop_entry_hidden(std::string_view text);

// Whether `text` is exactly the entry scheme_handler_entry writes, for any program: one this
// program wrote.
bool is_scheme_handler_entry(const std::string& text, const std::string& name,
                             const std::string& scheme);

} // namespace vesk
