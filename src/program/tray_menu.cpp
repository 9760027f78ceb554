/*
 * Describes the tray menu to the shell and carries out the chosen items. `make_tray` hands over a
 * specification whose callback leads to `on_tray_item`, and the item ids are the only link between
 * the two, so they must agree.
 */
#include "tray_menu.hpp"

#include "main_window.hpp"
#include "quick.hpp"
#include "window_commands.hpp"

#include "core/settings.hpp"
#include "shell/facilities.hpp"

namespace vesk {

extern const std::string_view kTrayImage;

// Only "login" looks at `checked`; an unknown id does nothing.
void on_tray_item(App& app, const std::string& id, bool checked) {
    if (id == "open") {
        show_main(app);
    } else if (id == "quick") {
        toggle_quick(app);
    } else if (id == "login") {
        // On failure the mark has already been set back to the registered state, so only the
        // message is left to show.
        if (auto error = set_start_at_login(checked))
            shell::send_notification(G_APPLICATION(app.shell.application()),
                                     std::string(kProductName), *error);
    } else if (id == "quit") {
        app.shell.quit(0);
    }
}

std::optional<std::string> make_tray(App& app) {
    using Kind = shell::TrayItem::Kind;
    // Taken from `app_info` so that menu and pages name the same keys; the label ends in
    // "Ctrl+Shift+Space".
    std::string shortcut = app_info(app.context)["shortcut"].get<std::string>();
    shell::TraySpec spec;
    spec.id = "tray";
    spec.tooltip = "vesk AI";
    spec.png = kTrayImage;
    spec.items = {
        {Kind::Plain, "open", "Open vesk AI"},
        {Kind::Plain, "quick", "Quick entry    " + shortcut},
        {Kind::Check, "login", "Start at login", shell::autostart::is_enabled()},
        {Kind::Separator},
        {Kind::Plain, "quit", "Quit vesk AI"},
    };
    spec.on_item = [&app](const std::string& id, bool checked) { on_tray_item(app, id, checked); };
    return shell::create_tray(std::move(spec));
}

} // namespace vesk
