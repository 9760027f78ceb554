/*
 * Turns the generated configuration into the AppContext the program runs on, and unpacks stored
 * front-end files on request. build_context parses the JSON, derives an allow and a deny
 * permission for each command, then resolves the capability's permission ids against that list
 * into grants by command, origin and window. A bad value throws, so the caller never receives a
 * half-built context. Stored files stay compressed in memory, and read_file decompresses afresh on
 * each call.
 */
#include "context.hpp"

#include "command_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace vesk {
namespace {

std::string dashed(std::string_view command) {
    std::string s(command);
    std::replace(s.begin(), s.end(), '_', '-');
    return s;
}

// Digits only: from_chars must consume the whole part and the value must fit in unsigned. A
// leading zero is refused, so "0" and "10" pass while "01", "1a" and an empty part throw.
unsigned parse_part(std::string_view s) {
    unsigned v = 0;
    if (s.empty() || (s.size() > 1 && s[0] == '0')) throw std::invalid_argument("bad version");
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) throw std::invalid_argument("bad version");
    return v;
}

} // namespace

SemVer parse_semver(std::string_view text) {
    auto a = text.find('.');
    auto b = a == text.npos ? a : text.find('.', a + 1);
    if (b == text.npos) throw std::invalid_argument("version is not major.minor.patch");
    return {parse_part(text.substr(0, a)), parse_part(text.substr(a + 1, b - a - 1)),
            parse_part(text.substr(b + 1))};
}

std::optional<std::string> AppContext::read_file(std::string_view key) const {
    auto it = files.find(key);
    if (it == files.end()) return std::nullopt;
    std::string out;
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::size_t avail_in = it->second.size;
    const std::uint8_t* next_in = it->second.data;
    BrotliDecoderResult r;
    // Another round is needed only while output did not fit the 64 KiB buffer. The whole input is
    // offered at the start, so a decoder asking for more has met truncated data; that ends the
    // loop and gives nullopt, as corrupt data does.
    do {
        std::uint8_t buf[65536];
        std::size_t avail_out = sizeof buf;
        std::uint8_t* next_out = buf;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(st);
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

AppContext build_context(const ContextData& data, std::string_view service_origin) {
    const Json cfg = Json::parse(data.config_json);
    AppContext ctx;
    ctx.product_name = cfg.at("productName").get<std::string>();
    ctx.version = cfg.at("version").get<std::string>();
    ctx.semver = parse_semver(ctx.version);
    ctx.identifier = cfg.at("identifier").get<std::string>();
    ctx.package_name = ctx.product_name;
    ctx.authors = cfg.at("authors").get<std::string>();
    ctx.description = cfg.at("description").get<std::string>();
    ctx.short_name = cfg.at("shortName").get<std::string>();
    ctx.frontend_dist = cfg.at("frontendDist").get<std::string>();
    ctx.icons = cfg.at("icons").get<std::vector<std::string>>();
    ctx.window_icon_rgba.assign(data.window_icon_rgba.begin(), data.window_icon_rgba.end());
    if (ctx.window_icon_rgba.size() != 32 * 32 * 4)
        throw std::invalid_argument("window icon is not 32x32 RGBA");
    ctx.plugins = cfg.at("plugins");

    ctx.app_manifest_name = "__app-acl__";
    // Must be filled before the capability is read, because its ids are looked up here. A command
    // "fs_read_data" yields "allow-fs-read-data" and "deny-fs-read-data", both keeping the
    // underscored name for the grants.
    for (bool allow : {true, false})
        for (const auto& spec : command_specs())
            ctx.app_manifest.push_back(
                {(allow ? "allow-" : "deny-") + dashed(spec.name), std::string(spec.name), allow});
    ctx.shell_manifests = cfg.at("shellManifests").get<std::vector<std::string>>();

    const Json& cap = cfg.at("capability");
    std::vector<std::string> windows = cap.at("windows").get<std::vector<std::string>>();
    std::vector<std::string> remotes;
    for (const auto& r : cap.at("remote").at("urls")) {
        std::string pattern = r.get<std::string>();
        const std::string placeholder = "${SERVICE_ORIGIN}";
        if (auto p = pattern.find(placeholder); p != std::string::npos)
            pattern.replace(p, placeholder.size(), service_origin);
        remotes.push_back(remote_pattern_origin(pattern));
    }
    bool local = cap.at("local").get<bool>();
    std::vector<std::string> granted;
    for (const auto& p : cap.at("permissions")) {
        std::string id = p.get<std::string>();
        auto it = std::find_if(ctx.app_manifest.begin(), ctx.app_manifest.end(),
                               [&](const Permission& m) { return m.id == id; });
        if (it == ctx.app_manifest.end()) throw std::invalid_argument("unknown permission " + id);
        if (it->allow) granted.push_back(it->command);
    }
    std::sort(granted.begin(), granted.end());
    for (const auto& command : granted) {
        // Leaves webviews empty, so these grants match by window label alone.
        auto make = [&](bool is_local, std::string origin) {
            Grant g;
            g.local = is_local;
            g.remote_origin = std::move(origin);
            for (const auto& w : windows)
                g.windows.emplace_back(w);
            return g;
        };
        if (local) ctx.permissions.add(command, make(true, {}));
        for (const auto& o : remotes)
            ctx.permissions.add(command, make(false, o));
    }
    // Only the pointers and size are copied, so the compressed bytes must outlive the context. For
    // a repeated key the first file stays.
    for (const StoredFile& f : data.files)
        ctx.files.emplace(f.key, f);
    return ctx;
}

} // namespace vesk
