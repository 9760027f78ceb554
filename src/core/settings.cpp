/*
 * Works out the service origin, the plugin addresses and the data and config directories from the
 * environment, falling back to built-in values. service_origin and plugin_hosts compute their
 * value on the first call and keep it for the life of the process, so a later change of the
 * variable has no effect. The directory functions read theirs at each call.
 */
#include "settings.hpp"

#include "url.hpp"

#include <cstdlib>
#include <sstream>

#ifndef VESKAI_SERVICE_ORIGIN
#error "VESKAI_SERVICE_ORIGIN must be set by the build"
#endif

namespace vesk {
namespace {

std::filesystem::path env_dir(const char* var, const char* fallback_under_home) {
    // Only an absolute path counts; an empty or relative value falls through to the home
    // directory.
    if (const char* v = std::getenv(var); v && *v == '/') return v;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / fallback_under_home;
}

// The parser writes an IPv4 host in dotted decimal, so digits and dots after "127." are one.
bool is_loopback(const std::string& host) {
    return host == "localhost" || host == "[::1]" ||
           (host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string::npos);
}

std::optional<std::string> plugin_host(const std::string& text) {
    auto url = try_parse_url(text);
    if (!url || !url->host || url->host->empty() || !url->userinfo.empty() || url->query ||
        url->fragment)
        return std::nullopt;
    if (url->scheme != "https" && !(url->scheme == "http" && is_loopback(*url->host)))
        return std::nullopt;
    std::string path = url->path;
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return url->origin() + path;
}

} // namespace

std::optional<PluginHosts> plugin_hosts_from(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::string api, raw, extra;
    // Exactly two words are accepted, so reading a third must fail.
    if (!(in >> api >> raw) || in >> extra) return std::nullopt;
    auto a = plugin_host(api);
    auto r = plugin_host(raw);
    if (!a || !r) return std::nullopt;
    return PluginHosts{*a, *r};
}

const PluginHosts& plugin_hosts() {
    static const PluginHosts hosts = [] {
        if (const char* env = std::getenv("VESKAI_PLUGIN_HOSTS"))
            if (auto h = plugin_hosts_from(env)) return *h;
        return PluginHosts{"https://api.github.com", "https://raw.githubusercontent.com"};
    }();
    return hosts;
}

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
