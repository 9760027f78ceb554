#include "facilities.hpp"
#include "gobj.hpp"

#include "core/desktop_entry.hpp"
#include "core/settings.hpp"

#include <gio/gdesktopappinfo.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace vesk::shell {

std::string executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

void register_scheme_handler(const std::string& identifier, const std::string& name,
                             const std::string& exe, const std::string& scheme) {
    if (exe.empty()) return;
    GCharPtr apps(g_build_filename(g_get_user_data_dir(), "applications", nullptr));
    std::filesystem::path file = std::filesystem::path(apps.get()) / (identifier + ".desktop");
    std::string mime = "x-scheme-handler/" + scheme;
    std::string text = scheme_handler_entry(name, exe, scheme);
    std::ifstream in(file);
    std::stringstream old;
    if (in) old << in.rdbuf();
    if (old.str() != text) {
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        std::ofstream(file, std::ios::trunc) << text;
    }
    auto info = adopt(g_desktop_app_info_new_from_filename(file.c_str()));
    if (!info) return;
    GErrorBox error;
    g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), mime.c_str(), error.out());
}

} // namespace vesk::shell
