#include "roots.hpp"

#include "native/sys.hpp"
#include "native/unicode.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

namespace vesk::native {
namespace {

// Updates of the list (read, change, save) never interleave, so one cannot undo another. This
// lock is taken before the cache's own lock, always in that order.
std::mutex g_update;

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view c = path.substr(i, j - i);
        if (!c.empty() && c != ".") out.push_back(c);
        i = j + 1;
    }
    return out;
}

std::string join(const std::vector<std::string_view>& parts, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i)
        out.append("/").append(parts[i]);
    return out.empty() ? "/" : out;
}

std::string append_name(std::string base, std::string_view name) {
    if (base.empty() || base.back() != '/') base.push_back('/');
    base.append(name);
    return base;
}

// The canonical form of the first `count` components with the rest appended as names; climbs
// while the longer path does not resolve.
std::optional<std::string> resolve_climbing(const std::vector<std::string_view>& parts,
                                            std::size_t count) {
    for (std::size_t k = count + 1; k-- > 0;) {
        if (auto base = canonical(join(parts, 0, k))) {
            std::string out = *base;
            for (std::size_t i = k; i < count; ++i)
                out = append_name(std::move(out), parts[i]);
            return out;
        }
    }
    return std::nullopt;
}

bool inside(std::string_view path, std::string_view root) {
    if (root == "/") return !path.empty() && path[0] == '/';
    return path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

Gated refuse(std::string message) {
    Gated g;
    g.error = std::move(message);
    return g;
}

// Steps 1 and 2 of the gate: the path's components, or the refusal.
std::optional<Gated> check_text(std::string_view text, std::vector<std::string_view>& parts) {
    if (text.empty() || text[0] != '/') return refuse(kNotAbsolute);
    parts = components(text);
    for (auto c : parts)
        if (c == "..") return refuse(kDotDot);
    return std::nullopt;
}

Gated contain(Native& native, std::string_view text, std::string resolved) {
    auto list = roots(native);
    list.push_back(plugins_dir(native));
    std::vector<std::string> absent;
    for (const auto& folder : list) {
        auto root = canonical(folder);
        if (!root) absent.push_back(folder);
        if (!root || !inside(resolved, *root)) continue;
        Gated g;
        g.rel = *root == "/"                      ? resolved.substr(1)
                : resolved.size() == root->size() ? std::string()
                                                  : resolved.substr(root->size() + 1);
        g.path = std::move(resolved);
        g.root = std::move(*root);
        return g;
    }
    // A granted folder that is not there now (an unmounted disk) keeps its grant but serves
    // nothing until it is back; say so rather than call the path ungranted.
    for (const auto& folder : absent)
        if (inside(resolved, folder)) return refuse(shown(folder) + kMissingFolder);
    return refuse(std::string(text) + kOutside);
}

std::optional<std::vector<std::string>> parse_roots(const std::string& text) {
    if (!is_utf8(text) || text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    Json doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : doc) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

std::vector<std::string> load_roots(const Native& native) {
    auto file = roots_file(native);
    if (!file) return {};
    Fd fd(open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    std::string text;
    if (read_up_to(fd.get(), 64u << 20, text) != 0) return {};
    auto list = parse_roots(text);
    if (!list) return {};
    // A folder that is not there now is kept: it may be on a disk that is not mounted yet, and
    // dropping it would lose its grant at the next save.
    std::vector<std::string> kept;
    for (auto& path : *list) {
        struct stat dir;
        if (path.find('\0') != std::string::npos) continue;
        if (stat(path.c_str(), &dir) == 0 && !S_ISDIR(dir.st_mode)) continue;
        kept.push_back(std::move(path));
    }
    return kept;
}

// A folder only this user can write: ours, and not writable by group or others (fixed when ours).
bool private_folder(const std::string& path, bool follow) {
    struct stat st;
    if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    if (st.st_mode & 022) return chmod(path.c_str(), st.st_mode & 0755) == 0;
    return true;
}

// A per-user folder of our own in the temporary folder, for when there is no application folder.
std::string private_temp_base() {
    static std::mutex lock;
    static std::string made;
    std::lock_guard guard(lock);
    std::string base = temp_dir() + "/vesk-ai-" + std::to_string(geteuid());
    mkdir(base.c_str(), 0700);
    struct stat st;
    if (lstat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
        if ((st.st_mode & 077) == 0 || chmod(base.c_str(), 0700) == 0) return base;
    }
    // Someone else holds that name: use a fresh folder of our own for the rest of the run.
    if (!made.empty() &&
        !(lstat(made.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()))
        made.clear();
    if (made.empty()) {
        std::string templ = temp_dir() + "/vesk-ai-XXXXXX";
        if (mkdtemp(templ.data())) made = templ;
    }
    return made.empty() ? base : made;
}

} // namespace

std::string shown(std::string_view path) {
    std::string out = lossy(path);
    if (out.starts_with("\\\\?\\")) out.erase(0, 4);
    return out;
}

std::uint64_t mtime_ms(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0 || st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1000000000)
        return 0;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
           static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

std::string home_string() {
    const char* home = std::getenv("HOME");
    if (!home || !is_utf8(home)) return "";
    return home;
}

std::string temp_dir() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

std::optional<std::string> canonical(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
    char* r = realpath(std::string(path).c_str(), nullptr);
    if (!r) return std::nullopt;
    std::string out(r);
    std::free(r);
    return out;
}

std::optional<std::string> roots_file(const Native& native) {
    if (native.app_dir.empty()) return std::nullopt;
    return (native.app_dir / "roots.json").string();
}

std::vector<std::string> roots(Native& native) {
    return native.root_cache.with([&](std::optional<std::vector<std::string>>& cache) {
        if (!cache) cache = load_roots(native);
        return *cache;
    });
}

std::string save_roots(Native& native, std::vector<std::string> list) {
    if (auto file = roots_file(native)) {
        std::error_code ec;
        std::filesystem::create_directories(native.app_dir, ec);
        Json doc = Json::array();
        for (const auto& path : list)
            doc.push_back(shown(path));
        Fd dir(open(native.app_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        std::string failure =
            dir ? write_replacing(dir.get(), "roots.json", doc.dump()) : sys_error(errno);
        if (!failure.empty()) return kSaveFailed + failure;
    }
    native.root_cache.set(std::move(list));
    return "";
}

std::string plugins_dir(const Native& native) {
    if (!native.app_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(native.app_dir, ec);
        std::string dir = (native.app_dir / "plugins").string();
        mkdir(dir.c_str(), 0700);
        struct stat st;
        // A folder there that others may write is not used; a missing one (creation failed) is
        // named all the same, and the gate then simply cannot resolve it.
        if (stat(dir.c_str(), &st) != 0 || private_folder(dir, true)) return dir;
    }
    std::string dir = private_temp_base() + "/plugins";
    mkdir(dir.c_str(), 0700);
    return dir;
}

Gated allowed(Native& native, std::string_view text) {
    std::vector<std::string_view> parts;
    if (auto refused = check_text(text, parts)) return *refused;
    auto resolved = resolve_climbing(parts, parts.size());
    if (!resolved) return refuse(kNoSuchFolder);
    return contain(native, text, std::move(*resolved));
}

Gated allowed_entry(Native& native, std::string_view text) {
    std::vector<std::string_view> parts;
    if (auto refused = check_text(text, parts)) return *refused;
    if (parts.empty()) return allowed(native, text);
    auto parent = resolve_climbing(parts, parts.size() - 1);
    if (!parent) return refuse(kNoSuchFolder);
    return contain(native, text, append_name(std::move(*parent), parts.back()));
}

Json folders(Native& native) {
    Json list = Json::array();
    for (const auto& r : roots(native))
        list.push_back(shown(r));
    Json out = Json::object();
    out["roots"] = std::move(list);
    out["plugins"] = shown(plugins_dir(native));
    out["home"] = home_string();
    return out;
}

std::string forget_folder(Native& native, std::string_view path) {
    std::lock_guard guard(g_update);
    auto list = roots(native);
    std::erase_if(list, [&](const std::string& r) { return shown(r) == path; });
    return save_roots(native, std::move(list));
}

Result pick_folder(Native& native, const std::optional<std::string>& chosen) {
    if (!chosen || chosen->empty() || (*chosen)[0] != '/') return Result::ok(nullptr);
    auto folder = canonical(*chosen);
    if (!folder) return Result::ok(nullptr);
    std::lock_guard guard(g_update);
    auto list = roots(native);
    auto parts = components(*folder);
    for (const auto& r : list)
        if (r == *folder || components(r) == parts) return Result::ok(shown(*folder));
    list.push_back(*folder);
    // A grant that did not reach the file would be gone at the next start: not granted at all.
    if (auto failure = save_roots(native, std::move(list)); !failure.empty())
        return Result::fail(failure);
    return Result::ok(shown(*folder));
}

} // namespace vesk::native
