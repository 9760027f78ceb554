/*
 * Turns start at login on and off by writing or removing one desktop entry in the user's autostart
 * folder. No separate flag is kept: `is_enabled` reads the file each time, so changes made by
 * other programs show up too.
 */
#include "facilities.hpp"

#include "core/desktop_entry.hpp"
#include "core/settings.hpp"
#include "gobj.hpp"

#include <glib.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace vesk::shell::autostart {

std::filesystem::path entry_path() {
    return user_config_dir() / "autostart" / (std::string(kIdentifier) + ".desktop");
}

// A missing or unreadable file counts as off, and so does an entry that is present but marked
// hidden.
bool is_enabled() {
    std::ifstream in(entry_path());
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    return !desktop_entry_hidden(s.str());
}

std::optional<std::string> enable(const std::string& exe, const std::string& args) {
    std::filesystem::path path = entry_path();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return "start at login could not be set: " + ec.message();
    std::string text = autostart_entry(std::string(kProductName), exe, args);
    // Written to a temporary file and renamed over the entry, so a failure leaves the old one.
    GErrorBox error;
    if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                             error.out()))
        return "start at login could not be set: " + error.message();
    return std::nullopt;
}

// Removing a file that does not exist is no error here, so turning it off twice succeeds both
// times.
std::optional<std::string> disable() {
    std::error_code ec;
    std::filesystem::remove(entry_path(), ec);
    if (ec) return "start at login could not be turned off: " + ec.message();
    return std::nullopt;
}

} // namespace vesk::shell::autostart
