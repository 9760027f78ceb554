#include "main_window.hpp"

#include "activity_watchdog.hpp"

#include "core/nav.hpp"
#include "core/settings.hpp"
#include "native/kill_all.hpp"
#include "shell/facilities.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace vesk {

extern const std::string_view kUnreachablePage;

void open_external(const std::string& text) {
    if (auto target = external_target(text)) shell::open_uri(*target);
}

namespace {

NavDecision main_nav_rule(const std::string& uri) {
    auto url = try_parse_url(uri);
    return url ? nav_decide(*url, service_origin()) : NavDecision::Refuse;
}

// The app page got no answer from the service: one line for whoever started the program, and
// our own page in the window (at the app's address, so its retry asks the service again) in
// place of a blank one.
bool app_page_failed(App& app, const std::string& uri, const GError* error) {
    auto url = try_parse_url(uri);
    shell::Window* w = app.shell.window("main");
    if (!w || !url || !is_app_page(*url, service_origin())) return false;
    std::fprintf(stderr, "vesk AI cannot reach its service at %s: %s\n", service_origin().c_str(),
                 error && error->message ? error->message : "no answer");
    w->show_html(std::string(kUnreachablePage), uri);
    return true;
}

// Voice input records only on the app's own pages.
bool may_record_audio(const std::string& uri) {
    auto url = try_parse_url(uri);
    return url && is_app_page(*url, service_origin());
}

} // namespace

bool create_main(App& app) {
    shell::WindowOptions o;
    o.label = "main";
    o.title = std::string(kProductName);
    o.width = 1100;
    o.height = 780;
    o.min_width = 420;
    o.min_height = 520;
    o.nav_rule = main_nav_rule;
    o.open_outside = open_external;
    o.may_record_audio = may_record_audio;
    o.on_load_failed = [&app](const std::string& uri, const GError* error) {
        return app_page_failed(app, uri, error);
    };
    // The close button only hides: conversations, terminals and servers keep running.
    o.on_close_request = [&app] {
        if (auto* w = app.shell.window("main")) w->hide();
        return true;
    };
    // A reloaded page knows nothing of the pane or terminals the old one opened: it could never
    // hide or close them, so it starts clean.
    o.on_page_replaced = [&app] {
        if (app.close_browser_pane) app.close_browser_pane();
        end_terminals(app.native);
    };
    shell::Window* w = app.shell.create_window(std::move(o));
    if (!w) return false;
    shell::track_window_state(*w);
    w->navigate(service_origin() + "/__vesk/index.html");
    // The page reads the mark and says why the activity it had open is gone.
    watch_activities(app.shell, "main", service_origin() + "/__vesk/index.html?activity=stopped");
    const auto& args = app.shell.args();
    if (std::find(args.begin(), args.end(), "--hidden") == args.end()) w->show();
    return true;
}

void show_main(App& app) {
    shell::Window* w = app.shell.window("main");
    if (!w) return;
    w->unminimize();
    w->show();
    w->focus();
}

} // namespace vesk
