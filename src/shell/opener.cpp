/*
 * Opens a URI with the desktop's default handler; a failed launch passes silently.
 */
#include "facilities.hpp"
#include "gobj.hpp"

namespace vesk::shell {

void open_uri(const std::string& uri) {
    GErrorBox error;
    g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out());
}

} // namespace vesk::shell
