// The application context: identity, icons, deep-link configuration, permission manifests and
// the resolved permission set, and the stored front-end files. Built once at start-up.
#pragma once

#include "permissions.hpp"
#include "result.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct StoredFile {
    const char* key;           // path in the front-end folder with a leading "/"
    const unsigned char* data; // brotli-compressed bytes
    std::size_t size;
};

struct SemVer {
    unsigned major = 0, minor = 0, patch = 0;
};

struct Permission {
    std::string id; // "allow-fs-read-data"
    std::string command;
    bool allow = true;
};

struct AppContext {
    std::string product_name;
    std::string version;
    SemVer semver;
    std::string identifier;
    std::string package_name; // display name
    std::string authors;
    std::string description;
    std::string short_name;
    std::string frontend_dist;
    std::vector<std::string> icons;
    std::vector<std::uint8_t> window_icon_rgba; // 32 x 32, 8-bit RGBA
    Json plugins;                               // shell facility configuration
    std::string app_manifest_name;
    std::vector<Permission> app_manifest;
    std::vector<std::string> shell_manifests; // the shell's own, granted to no page
    PermissionSet permissions;
    std::map<std::string, StoredFile, std::less<>> files;

    // The decompressed bytes of a stored file, or nothing when there is no such key.
    std::optional<std::string> read_file(std::string_view key) const;
};

// The configuration the build generated from config/.
struct ContextData {
    std::string_view config_json;
    std::span<const std::uint8_t> window_icon_rgba;
    std::span<const StoredFile> files;
};
const ContextData& generated_context_data();

// Builds the context; throws on a configuration value that does not parse. The remote grant
// follows `service_origin`, which replaces "${SERVICE_ORIGIN}" in the capability.
AppContext build_context(const ContextData& data, std::string_view service_origin);

SemVer parse_semver(std::string_view text); // throws std::invalid_argument

} // namespace vesk
