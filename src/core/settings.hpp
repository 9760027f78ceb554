// Settings fixed at build time, some of which the environment may override for tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vesk {

inline constexpr std::string_view kIdentifier = "ai.vesk.desktop";
inline constexpr std::string_view kProductName = "vesk AI";
// The shell's own local origin, where it serves the stored copy of the front end.
inline constexpr std::string_view kLocalScheme = "vesk";
inline constexpr std::string_view kLocalOrigin = "vesk://localhost";

// The service origin: the build setting, or VESKAI_ORIGIN when set; normalised, without a path.
const std::string& service_origin();

// ${XDG_DATA_HOME:-$HOME/.local/share}/ai.vesk.desktop
std::filesystem::path app_data_dir();

// ${XDG_CONFIG_HOME:-$HOME/.config}
std::filesystem::path user_config_dir();

} // namespace vesk
