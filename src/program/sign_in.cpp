/*
 * Signs a person in through the browser, matching the answer to the request by a random value. The
 * command stores that value and a reply function in the shared `pending_sign_in` slot, opens the
 * page and waits. A link arriving later, from a second start or the first start's arguments, goes
 * through `handle_url`, which fulfils the promise and so wakes the waiting command.
 */
#include "sign_in.hpp"

#include "main_window.hpp"

#include "core/form.hpp"
#include "core/random.hpp"
#include "core/settings.hpp"

#include <chrono>
#include <future>

namespace vesk {

// The pointer refers into `args`, so it is good only while that vector lives unchanged.
const std::string* first_deep_link(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a.rfind("veskai://", 0) == 0) return &a;
    return nullptr;
}

void add_sign_in_command(App& app) {
    app.commands.add("sign_in", [&app](const Request&, const Args&) {
        std::string state = random_hex(16);
        auto promise = std::make_shared<std::promise<Result>>();
        auto future = promise->get_future();
        auto reply = [promise](Result r) {
            try {
                promise->set_value(std::move(r));
            } catch (const std::future_error&) {
                // The waiter already has its answer.
            }
        };
        // One slot means one sign-in at a time: the earlier waiter is failed at once instead of
        // sitting out its 300 seconds.
        app.state.pending_sign_in.with([&](std::optional<PendingSignIn>& slot) {
            if (slot) slot->reply(Result::fail("another sign-in was started"));
            slot = PendingSignIn{state, reply};
        });
        open_external(service_origin() + "/app-auth.html?mode=desktop&state=" + state);
        if (future.wait_for(std::chrono::seconds(300)) != std::future_status::ready)
            return Result::fail("sign-in timed out");
        return future.get();
    });
}

void handle_url(App& app, const std::string& text) {
    auto url = try_parse_url(text);
    if (!url || url->scheme != "veskai" || url->host != "desktop-auth") return;
    auto form = parse_form(url->query.value_or(""));
    std::string state = form.count("state") ? form["state"] : "";
    std::string token = form.count("it") ? form["it"] : "";
    bool matched = app.state.pending_sign_in.with([&](std::optional<PendingSignIn>& slot) {
        // An empty or foreign `state` leaves the slot untouched, so a stray link cannot end the
        // sign-in in progress.
        if (!slot || state.empty() || state != slot->state) return false;
        slot->reply(token.empty() ? Result::fail("no sign-in came back") : Result::ok(token));
        slot.reset();
        return true;
    });
    if (matched) show_main(app);
}

void on_second_instance(App& app, const std::vector<std::string>& args) {
    if (const std::string* link = first_deep_link(args)) handle_url(app, *link);
    show_main(app);
}

} // namespace vesk
