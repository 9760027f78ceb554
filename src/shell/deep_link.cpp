/*
 * Makes this program the user's default for a link scheme. An installed launcher that already
 * starts this executable and takes the scheme is preferred; otherwise an entry is written to the
 * user's applications folder. Either way the resulting launcher is set as the default, and
 * repeating the whole at each start is harmless.
 */
#include "facilities.hpp"
#include "gobj.hpp"

#include "core/desktop_entry.hpp"
#include "core/settings.hpp"

#include <gio/gdesktopappinfo.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace vesk::shell {

// Empty when the link cannot be read, which makes `register_scheme_handler` give up early.
std::string executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

namespace {

// The launcher an installed copy brings, in a system data folder, when it starts the program at
// `exe` and takes `mime`; nothing otherwise.
GObjectPtr<GDesktopAppInfo> installed_launcher(const std::string& file_name, const std::string& exe,
                                               const std::string& mime) {
    for (const gchar* const* dir = g_get_system_data_dirs(); *dir; ++dir) {
        GCharPtr path(g_build_filename(*dir, "applications", file_name.c_str(), nullptr));
        auto info = adopt(g_desktop_app_info_new_from_filename(path.get()));
        if (!info) continue;
        GCharPtr program(g_find_program_in_path(g_app_info_get_executable(G_APP_INFO(info.get()))));
        std::error_code ec;
        // Compares the files themselves, not their names, so a launcher that names a symbolic link
        // to this executable still matches. An error counts as no match.
        if (!program || !std::filesystem::equivalent(program.get(), exe, ec)) continue;
        // The list may be null when the launcher names no types, hence the check of `t` itself.
        for (const char* const* t = g_app_info_get_supported_types(G_APP_INFO(info.get())); t && *t;
             ++t)
            if (mime == *t) return info;
    }
    return nullptr;
}

} // namespace

void register_scheme_handler(const std::string& identifier, const std::string& name,
                             const std::string& exe, const std::string& scheme) {
    if (exe.empty()) return;
    GCharPtr apps(g_build_filename(g_get_user_data_dir(), "applications", nullptr));
    std::filesystem::path file = std::filesystem::path(apps.get()) / (identifier + ".desktop");
    // For "veskai" this gives "x-scheme-handler/veskai", the type under which desktops look up a
    // link's program.
    std::string mime = "x-scheme-handler/" + scheme;
    std::ifstream in(file);
    std::stringstream old;
    if (in) old << in.rdbuf();
    // Closed here because the same file may be removed or rewritten below.
    in.close();
    auto info = installed_launcher(file.filename().string(), exe, mime);
    if (info) {
        // The user entry has the launcher's name and would hide it from menus: one this program
        // wrote goes, one the person wrote stays.
        std::error_code ec;
        if (is_scheme_handler_entry(old.str(), name, scheme)) std::filesystem::remove(file, ec);
    } else {
        std::string text = scheme_handler_entry(name, exe, scheme);
        // An entry that is already right is left alone; a missing file reads as empty text and so
        // gets written.
        if (old.str() != text) {
            std::error_code ec;
            std::filesystem::create_directories(file.parent_path(), ec);
            std::ofstream(file, std::ios::trunc) << text;
        }
        // Loaded only after the write, as it is read from the file. Null means the entry is
        // unusable, and there is nothing to make the default.
        info = adopt(g_desktop_app_info_new_from_filename(file.c_str()));
        if (!info) return;
    }
    GErrorBox error;
    g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), mime.c_str(), error.out());
}

} // namespace vesk::shell
