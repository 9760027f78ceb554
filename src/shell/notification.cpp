/*
 * Sends a desktop notification through the application; with no id given, a later one does not
 * replace an earlier one.
 */
#include "facilities.hpp"
#include "gobj.hpp"

namespace vesk::shell {

void send_notification(GApplication* app, const std::string& title, const std::string& body) {
    if (!app) return;
    auto n = adopt(g_notification_new(title.c_str()));
    if (!body.empty()) g_notification_set_body(n.get(), body.c_str());
    g_application_send_notification(app, nullptr, n.get());
}

} // namespace vesk::shell
