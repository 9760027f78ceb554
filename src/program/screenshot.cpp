#include "screenshot.hpp"

#include "main_window.hpp"
#include "on_main.hpp"

#include "core/shot_rules.hpp"
#include "shell/facilities.hpp"

#include <chrono>
#include <thread>

namespace vesk {
namespace {

bool main_showing(App& app) {
    shell::Window* w = app.shell.window("main");
    if (!w || !w->is_visible()) return false;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->gtk_window()));
    return !(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED));
}

} // namespace

Result grab_screen(App&) {
    // The window system is asked on the event-loop thread; scaling and encoding happen here.
    auto picture = on_main([]() -> std::variant<shell::GObjectPtr<GdkPixbuf>, std::string> {
        auto pointer = shell::screen::pointer();
        if (auto* why = std::get_if<std::string>(&pointer)) return *why;
        auto [px, py] = std::get<std::pair<double, double>>(pointer);
        WholePoint at =
            shot_point(shell::screen::monitors(), shell::screen::primary_scale(), px, py);
        return shell::screen::capture_display_at(at.x, at.y);
    });
    if (auto* why = std::get_if<std::string>(&picture)) return Result::fail(*why);
    GdkPixbuf* pixbuf = std::get<shell::GObjectPtr<GdkPixbuf>>(picture).get();
    Size size = shot_size(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
    return shell::jpeg_data_url(pixbuf, size.width, size.height, kShotJpegQuality);
}

Json capture_screen(App& app, bool hide_main) {
    // An X11 display lets every client read the screen: there is no permission to ask for.
    Result grabbed = Result::ok();
    if (hide_main && on_main([&app] { return main_showing(app); })) {
        on_main([&app] {
            if (shell::Window* w = app.shell.window("main")) w->hide();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        grabbed = grab_screen(app);
        on_main([&app] { show_main(app); });
    } else {
        grabbed = grab_screen(app);
    }
    if (!grabbed.is_ok()) return shot_error(grabbed.error());
    return shot_ok(grabbed.value().get<std::string>());
}

void add_capture_commands(App& app) {
    app.commands.add("capture", [&app](const Request&, const Args& a) {
        auto opts = read_capture_opts(a.raw("opts"));
        if (auto* why = std::get_if<std::string>(&opts)) a.refuse("opts", *why);
        try {
            return Result::ok(capture_screen(app, std::get<bool>(opts)));
        } catch (const std::exception& e) {
            return Result::ok(shot_error(e.what()));
        }
    });
    // The Screen Recording pane exists only on macOS; on X11 no permission is ever missing, so
    // there is nothing to open.
    app.commands.add("screen_settings", [](const Request&, const Args&) { return Result::ok(); });
}

} // namespace vesk
