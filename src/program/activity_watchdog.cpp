#include "activity_watchdog.hpp"

#include "shell/gobj.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace vesk {

namespace {

using Clock = std::chrono::steady_clock;

// Long enough for a busy machine's slow moments, short enough that a hung activity is not mistaken
// for a hung program.
constexpr auto kStall = std::chrono::seconds(8);
constexpr guint kTickMs = 1000;

constexpr const char* kProbe = "!!document.querySelector('.ai-activity-overlay')";

struct Watch {
    shell::Shell& shell;
    std::string label;
    std::string reload_uri;
    bool asking = false;
    Clock::time_point asked_at;
    std::uint64_t asked_page = 0;
    bool activity_open = false;
};

// The answer of one probe; `page` tells an answer of a page that has since gone from one of the
// current page.
struct Probe {
    std::shared_ptr<Watch> watch;
    std::uint64_t page;
};

void answered_cb(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
    Watch& w = *probe->watch;
    shell::GErrorBox error;
    shell::GObjectPtr<JSCValue> value(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
    if (probe->page != w.asked_page) return;
    w.asking = false;
    w.activity_open =
        value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
}

gboolean tick_cb(gpointer data) {
    auto& watch = *static_cast<std::shared_ptr<Watch>*>(data);
    Watch& w = *watch;
    shell::Window* window = w.shell.window(w.label);
    if (!window) return G_SOURCE_CONTINUE;
    // A new page since the question was asked: that question will never count.
    if (w.asking && window->page() != w.asked_page) w.asking = false;
    if (!w.asking) {
        w.asking = true;
        w.asked_at = Clock::now();
        w.asked_page = window->page();
        webkit_web_view_evaluate_javascript(window->webview(), kProbe, -1, nullptr, nullptr,
                                            nullptr, answered_cb, new Probe{watch, w.asked_page});
        return G_SOURCE_CONTINUE;
    }
    if (w.activity_open && Clock::now() - w.asked_at > kStall) {
        std::fprintf(stderr,
                     "an activity stopped responding; reloading the main page without it\n");
        w.asking = false;
        w.activity_open = false;
        webkit_web_view_terminate_web_process(window->webview());
        window->navigate(w.reload_uri);
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

void watch_activities(shell::Shell& shell, std::string label, std::string reload_uri) {
    auto* watch = new std::shared_ptr<Watch>(
        std::make_shared<Watch>(Watch{shell, std::move(label), std::move(reload_uri)}));
    g_timeout_add_full(G_PRIORITY_DEFAULT, kTickMs, tick_cb, watch,
                       [](gpointer p) { delete static_cast<std::shared_ptr<Watch>*>(p); });
}

} // namespace vesk
