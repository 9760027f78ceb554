/*
 * Registers the commands through which pages reach the window and the desktop, and keeps the theme
 * choice. Most commands are thin calls into the shell. The theme has state: a chosen mode, plus a
 * desktop follower that is started on first use and acts only while the mode is "system".
 */
#include "window_commands.hpp"

#include "main_window.hpp"

#include "core/settings.hpp"
#include "core/text.hpp"
#include "shell/facilities.hpp"

namespace vesk {
namespace {

// One setting governs every open window's own parts and the pages' preferred scheme.
void set_dark(bool dark) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 dark ? TRUE : FALSE, nullptr);
}

// The person's choice: "dark", "light", or "system", which follows the desktop as it changes.
std::string& theme_mode() {
    static std::string mode = "system";
    return mode;
}

// Takes effect at once and also decides whether later desktop changes count. With "dark" chosen, a
// desktop turning light changes nothing; after "system" it does.
void set_theme(const std::string& mode) {
    // The static's initializer runs once, on the first call. It must come before `set_dark`,
    // because the follower records GTK's dark preference as the desktop's own, and `set_dark`
    // overwrites that same property.
    static const bool following = [] {
        shell::follow_desktop_appearance([](bool dark) {
            if (theme_mode() == "system") set_dark(dark);
        });
        return true;
    }();
    (void)following;
    // Any other text, such as "blue" or an empty one, counts as "system".
    theme_mode() = mode == "dark" || mode == "light" ? mode : "system";
    set_dark(mode == "dark" ? true : mode == "light" ? false : shell::desktop_prefers_dark());
}

} // namespace

Json app_info(const AppContext& context) {
    const PluginHosts& hosts = plugin_hosts();
    return Json{{"platform", "linux"},
                {"shell", "webkitgtk"},
                {"shortcut", "Ctrl+Shift+Space"},
                {"version", context.version},
                {"pluginHosts", {{"api", hosts.api}, {"raw", hosts.raw}}}};
}

std::optional<std::string> set_start_at_login(bool on) {
    // The entry passes "--hidden", so a start at login can be told from one by hand.
    auto error = on ? shell::autostart::enable(shell::executable_path(), "--hidden")
                    : shell::autostart::disable();
    // Asks the entry itself instead of trusting `on`: if enabling fails with no entry present, the
    // mark goes back to off.
    shell::set_tray_check("login", shell::autostart::is_enabled());
    return error;
}

void add_window_commands(App& app) {
    CommandTable& t = app.commands;
    t.add("info",
          [&app](const Request&, const Args&) { return Result::ok(app_info(app.context)); });
    t.add("focus_main", [&app](const Request&, const Args&) {
        show_main(app);
        return Result::ok();
    });
    t.add("get_login",
          [](const Request&, const Args&) { return Result::ok(shell::autostart::is_enabled()); });
    t.add("set_login", [](const Request&, const Args& a) {
        if (auto error = set_start_at_login(a.boolean("on"))) return Result::fail(*error);
        return Result::ok();
    });
    t.add("set_theme", [](const Request&, const Args& a) {
        set_theme(a.text("mode"));
        return Result::ok();
    });
    t.add("chrome_colors", [](const Request&, const Args& a) {
        a.text("bg");
        a.text("fg");
        return Result::ok();
    });
    t.add("open_link", [](const Request&, const Args& a) {
        open_external(a.text("url"));
        return Result::ok();
    });
    t.add("notify", [&app](const Request&, const Args& a) {
        // Limits what a page can put into a notification: 120 characters of title and 300 of body.
        std::string title = cut_chars(a.text("title"), 120);
        std::string body = cut_chars(a.text("body"), 300);
        shell::send_notification(G_APPLICATION(app.shell.application()), title, body);
        return Result::ok();
    });
    t.add("drag_window", [&app](const Request& r, const Args&) {
        // Acts on the window the request came from. If that window is gone by now, nothing moves
        // and the answer is still a success.
        if (auto* w = app.shell.window(r.window)) w->begin_move_drag();
        return Result::ok();
    });
    t.add("toggle_zoom", [&app](const Request& r, const Args&) {
        if (auto* w = app.shell.window(r.window)) w->toggle_maximized();
        return Result::ok();
    });
}

} // namespace vesk
