// Settings fixed at build time, some of which the environment may override for tests.
#pragma once

#include <filesystem>
#include <optional>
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

// Where plugins are fetched from: the GitHub API host and the raw-file host, each as an address
// without a trailing slash.
struct PluginHosts {
    std::string api;
    std::string raw;
    bool operator==(const PluginHosts&) const = default;
};

// The pair a setting text names ("API-ADDRESS RAW-ADDRESS"), or nullopt unless both addresses are
// https, or plain http to this computer, with no user, query or fragment.
std::optional<PluginHosts> plugin_hosts_from(std::string_view text);

// GitHub's hosts, or VESKAI_PLUGIN_HOSTS when it names a usable pair (tests point it at the local
// stand-in). Only the launch can move them: the page gets them in `info` and never stores them.
const PluginHosts& plugin_hosts();

// ${XDG_DATA_HOME:-$HOME/.local/share}/ai.vesk.desktop
std::filesystem::path app_data_dir();

// ${XDG_CONFIG_HOME:-$HOME/.config}
std::filesystem::path user_config_dir();

} // namespace vesk
