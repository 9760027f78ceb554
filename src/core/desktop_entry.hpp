// Writing desktop entries (.desktop files) for start at login and the link handler.
#pragma once

#include <string>

namespace vesk {

// `path` as one argument of an Exec line: double-quoted with the escapes of the Desktop Entry
// format, so a folder with spaces, quotes, a dollar sign or a percent sign still starts the
// program.
std::string desktop_exec_arg(const std::string& path);

} // namespace vesk
