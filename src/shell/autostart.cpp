#include "facilities.hpp"

#include "core/desktop_entry.hpp"
#include "core/settings.hpp"

#include <glib.h>

#include <fstream>
#include <sstream>

namespace vesk::shell::autostart {

std::filesystem::path entry_path() {
    return user_config_dir() / "autostart" / (std::string(kIdentifier) + ".desktop");
}

bool is_enabled() {
    std::ifstream in(entry_path());
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    return !desktop_entry_hidden(s.str());
}

bool enable(const std::string& exe, const std::string& args) {
    std::error_code ec;
    std::filesystem::create_directories(entry_path().parent_path(), ec);
    std::string text = autostart_entry(std::string(kProductName), exe, args);
    std::filesystem::path tmp = entry_path();
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        if (!(out << text)) return false;
    }
    std::filesystem::rename(tmp, entry_path(), ec);
    return !ec;
}

bool disable() {
    std::error_code ec;
    std::filesystem::remove(entry_path(), ec);
    return !ec;
}

} // namespace vesk::shell::autostart
