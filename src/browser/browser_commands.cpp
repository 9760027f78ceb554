#include "browser_commands.hpp"

#include "pane_view.hpp"

#include "browser/core/act.hpp"
#include "browser/core/pane.hpp"
#include "browser/core/pane_info.hpp"
#include "browser/core/search_setting.hpp"
#include "browser/core/web_url.hpp"
#include "shell/main_loop.hpp"

#include <future>
#include <memory>

namespace vesk {

extern const std::string_view kReaderScript;

namespace {

// The pane labelled "browser": at most one, built by the first browser_open and dropped by
// browser_close. Only the event-loop thread touches it.
struct Browser {
    explicit Browser(shell::Shell& s) : shell(s) {}
    shell::Shell& shell;
    std::unique_ptr<PaneView> pane;
};

// Fire and forget: a missing main webview or a failed evaluation loses the push.
void to_page(shell::Shell& shell, const Json& info) {
    shell.eval("main", pane_push_script(info));
}

PaneCallbacks pane_callbacks(Browser* b) {
    PaneCallbacks c;
    c.nav_guard = [](const std::string& uri) { return pane_nav_allows(uri); };
    c.on_load = [b](const std::string& uri, bool finished) {
        to_page(b->shell, finished ? pane_loaded(uri) : pane_navigation(uri));
    };
    c.on_title = [b](const std::string& title) { to_page(b->shell, pane_title(title)); };
    // New windows load in the pane itself; its guard decides on them like any navigation (a
    // javascript: address handed to the pane to load would run in its current page).
    c.on_new_window = [b](const std::string& uri) {
        if (b->pane && pane_nav_allows(uri)) b->pane->navigate(uri);
    };
    return c;
}

// For deferred commands: runs `task` on the event-loop thread and waits for it on this one.
Result wait_on_main(std::function<Result()> task) {
    auto done = std::make_shared<std::promise<Result>>();
    auto result = done->get_future();
    shell::run_on_main([done, task = std::move(task)] { done->set_value(task()); });
    return result.get();
}

PaneRect rect_arg(const Args& a) {
    return pane_rect(a.f64("x"), a.f64("y"), a.f64("w"), a.f64("h"));
}

Result open(Browser* b, const Args& a) {
    std::string text = a.text("url");
    PaneRect rect = rect_arg(a);
    auto parsed = web_url(text, search_base());
    if (auto* e = std::get_if<UrlError>(&parsed)) return Result::fail(e->message);
    std::string address = std::get<Url>(parsed).href();
    return wait_on_main([b, address, rect] {
        if (b->pane) {
            b->pane->navigate(address);
            b->pane->set_bounds(rect);
            b->pane->show();
            return Result::ok(address);
        }
        shell::Window* main = b->shell.window("main");
        if (!main) return Result::fail(std::string(kNoMainWindow));
        b->pane = PaneView::create(*main, address, rect, pane_callbacks(b));
        return Result::ok(address);
    });
}

Result act(Browser* b, const Args& a) {
    auto checked = act_call(a.text("call"), a.text("args"));
    if (auto* e = std::get_if<ActError>(&checked)) return Result::fail(e->message);
    std::string script = act_script(kReaderScript, std::get<ActCall>(checked));

    // One channel per call; a reply that comes after the wait has ended goes nowhere.
    // nullopt: the page went away (replaced or closed) before it answered.
    auto channel = std::make_shared<std::promise<std::optional<Result>>>();
    auto reply = channel->get_future();
    shell::run_on_main([b, channel, script = std::move(script)] {
        if (!b->pane) return channel->set_value(Result::fail(std::string(kPaneNotOpen)));
        b->pane->evaluate(script, kReaderWorld,
                          [channel](std::optional<Result> r) { channel->set_value(std::move(r)); });
    });
    if (reply.wait_for(kActTimeout) != std::future_status::ready)
        return Result::fail(std::string(kPageTimeout));
    std::optional<Result> r = reply.get();
    return r ? std::move(*r) : Result::fail(std::string(kPageTimeout));
}

} // namespace

std::function<void()> add_browser_commands(CommandTable& t, shell::Shell& shell) {
    // Lives as long as the command table that holds the handlers.
    auto b = std::make_shared<Browser>(shell);
    t.add("browser_open", [b](const Request&, const Args& a) { return open(b.get(), a); });
    t.add("browser_act", [b](const Request&, const Args& a) { return act(b.get(), a); });
    t.add("browser_go", [b](const Request&, const Args& a) {
        if (auto action = go_action(a.text("action")); action && b->pane) b->pane->go(*action);
        return Result::ok();
    });
    t.add("browser_close", [b](const Request&, const Args&) {
        b->pane.reset();
        return Result::ok();
    });
    t.add("browser_bounds", [b](const Request&, const Args& a) {
        PaneRect rect = rect_arg(a);
        bool visible = a.boolean("visible");
        if (!b->pane) return Result::ok();
        if (visible) {
            b->pane->set_bounds(rect);
            b->pane->show();
        } else {
            b->pane->hide();
        }
        return Result::ok();
    });
    t.add("browser_url", [b](const Request&, const Args&) {
        auto uri = b->pane ? b->pane->uri() : std::nullopt;
        return uri ? Result::ok(*uri) : Result::ok();
    });
    return [b] { b->pane.reset(); };
}

} // namespace vesk
