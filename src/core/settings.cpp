#include "settings.hpp"

#include "url.hpp"

#include <cstdlib>

#ifndef VESKAI_SERVICE_ORIGIN
#error "VESKAI_SERVICE_ORIGIN must be set by the build"
#endif

namespace vesk {
namespace {

std::filesystem::path env_dir(const char* var, const char* fallback_under_home) {
    if (const char* v = std::getenv(var); v && *v == '/') return v;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / fallback_under_home;
}

} // namespace

const std::string& service_origin() {
    static const std::string origin = [] {
        const char* env = std::getenv("VESKAI_ORIGIN");
        std::string text = env && *env ? env : VESKAI_SERVICE_ORIGIN;
        // Keep only the origin: a trailing slash or path in the setting must not leak into checks.
        if (auto url = try_parse_url(text); url && url->host) return url->origin();
        return text;
    }();
    return origin;
}

std::filesystem::path app_data_dir() {
    return env_dir("XDG_DATA_HOME", ".local/share") / kIdentifier;
}

std::filesystem::path user_config_dir() {
    return env_dir("XDG_CONFIG_HOME", ".config");
}

} // namespace vesk
