#include "quick.hpp"

#include "main_window.hpp"
#include "screenshot.hpp"
#include "smoke.hpp"

#include "core/quick_delivery.hpp"
#include "core/quick_rules.hpp"
#include "core/settings.hpp"
#include "core/smoke_rules.hpp"
#include "shell/facilities.hpp"
#include "shell/main_loop.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

namespace vesk {
namespace {

constexpr const char* kQuick = "quick";

// Every opening of the box gets a number, so a delayed show, focus check or close acts only on
// the box it was meant for, never on a newer one. Event-loop thread only.
std::uint64_t g_opening = 0;

bool is_current(App& app, std::uint64_t opening) {
    return opening == g_opening && app.shell.window(kQuick);
}

// Closing can be asked from inside the box's own callbacks (its bridge, its focus events), so
// the window is destroyed on a later turn of the loop.
void close_on_main(App& app) {
    if (!app.shell.window(kQuick)) return;
    shell::post_to_main([&app, opening = g_opening] {
        if (is_current(app, opening)) app.shell.destroy_window(kQuick);
    });
}

void request_close(App& app) {
    shell::run_on_main([&app] { close_on_main(app); });
}

void after(std::chrono::milliseconds delay, std::function<void()> job) {
    std::thread([delay, job = std::move(job)] {
        std::this_thread::sleep_for(delay);
        shell::run_on_main(job);
    }).detach();
}

// A click elsewhere closes the box, unless it has the focus back within 200 ms; a focus loss
// while it is still hidden closes nothing.
void on_quick_window_event(App& app, std::uint64_t opening, bool focused) {
    if (focused) return;
    after(std::chrono::milliseconds(200), [&app, opening] {
        if (!is_current(app, opening)) return;
        shell::Window* w = app.shell.window(kQuick);
        if (w->is_visible() && !gtk_window_is_active(w->gtk_window())) close_on_main(app);
    });
}

std::optional<LogicalPoint> position_under_pointer() {
    auto pointer = shell::screen::pointer();
    auto* at = std::get_if<std::pair<double, double>>(&pointer);
    if (!at) return std::nullopt;
    return quick_position(shell::screen::monitors(), at->first, at->second);
}

void reveal(App& app, std::uint64_t opening) {
    if (!is_current(app, opening)) return;
    shell::Window* shown = app.shell.window(kQuick);
    if (shown->is_visible()) return;
    shown->show();
    shown->focus();
    gtk_widget_grab_focus(GTK_WIDGET(shown->webview()));
}

void toggle_on_main(App& app) {
    if (app.shell.window(kQuick)) {
        close_on_main(app);
        return;
    }
    std::uint64_t opening = ++g_opening;
    shell::WindowOptions o;
    o.label = kQuick;
    o.title = "vesk AI quick entry";
    o.width = kQuickWidth;
    o.height = kQuickHeight;
    o.resizable = true; // see the size hints below
    o.decorated = false;
    o.transparent = true;
    o.card = shell::WindowOptions::Card{kQuickCardInset, kQuickCardRadius};
    o.always_on_top = true;
    o.all_workspaces = true;
    o.nav_rule = [](const std::string& uri) {
        return quick_nav_allowed(uri, service_origin()) ? NavDecision::Allow : NavDecision::Refuse;
    };
    o.on_loaded = [&app, opening] { reveal(app, opening); };
    o.on_focus_change = [&app, opening](bool focused) {
        on_quick_window_event(app, opening, focused);
    };
    std::optional<LogicalPoint> at = position_under_pointer();
    shell::Window* w = app.shell.create_window(std::move(o));
    if (!w) {
        std::fprintf(stderr, "quick entry window: a window labelled \"quick\" exists already\n");
        return;
    }
    // Without a size request a window that may not be resized shrinks to the page's natural size.
    gtk_widget_set_size_request(GTK_WIDGET(w->webview()), kQuickWidth, kQuickHeight);
    // A window that may not be resized takes its content's natural size, which a webview can
    // report a few pixels taller; fixed hints keep it at exactly its size and still unresizable.
    GdkGeometry exact{};
    exact.min_width = exact.max_width = kQuickWidth;
    exact.min_height = exact.max_height = kQuickHeight;
    gtk_window_set_geometry_hints(
        w->gtk_window(), nullptr, &exact,
        static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    if (at) gtk_window_move(w->gtk_window(), static_cast<int>(at->x), static_cast<int>(at->y));
    w->navigate(service_origin() + "/__vesk/quick.html");
    // Keys typed into a box whose page has not loaded yet are lost, so it shows once its page
    // has loaded (or failed to: WebKit finishes a failed load too). A busy machine can take
    // seconds; only a load that never ends shows the box unready, after 10 s.
    after(std::chrono::milliseconds(10000), [&app, opening] { reveal(app, opening); });
}

void ui_ready(App& app) {
    mark_ready(app.state, [&app](const Json& payload) { deliver_quick(app, payload); });
    if (smoke_mode() && start_smoke_check(app)) toggle_quick(app);
}

} // namespace

void toggle_quick(App& app) {
    std::thread([&app] { toggle_quick_now(app); }).detach();
}

void toggle_quick_now(App& app) {
    shell::run_on_main([&app] { toggle_on_main(app); });
}

void deliver_quick(App& app, const Json& payload) {
    app.shell.eval("main", quick_push_script(payload));
}

void to_main(App& app, Json payload) {
    // Queued before the push, so the window is forward when the page gets the payload.
    shell::run_on_main([&app] { show_main(app); });
    store_or_deliver(app.state, std::move(payload),
                     [&app](const Json& p) { deliver_quick(app, p); });
}

void add_quick_commands(App& app) {
    app.commands.add("quick_submit", [&app](const Request&, const Args& a) {
        std::string text = a.text("text");
        bool screen = a.boolean("screen");
        request_close(app);
        Json shot = nullptr;
        if (screen) {
            // Deferred commands run on the blocking pool already; the pause lets the box vanish.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            try {
                shot = capture_screen(app, false);
            } catch (const std::exception&) {
                shot = nullptr;
            }
        }
        to_main(app, quick_payload(text, screen, shot));
        return Result::ok();
    });
    app.commands.add("quick_close", [&app](const Request&, const Args&) {
        close_on_main(app);
        return Result::ok();
    });
    app.commands.add("ui_ready", [&app](const Request&, const Args&) {
        ui_ready(app);
        return Result::ok();
    });
}

} // namespace vesk
