#include "smoke.hpp"

#include "on_main.hpp"

#include "core/smoke_rules.hpp"
#include "native/kill_all.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace vesk {
namespace {

void smoke_watchdog(Native& native) {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::fputs(kSmokeTimeoutLine, stdout);
    std::fflush(stdout);
    // No orderly exit, since the event loop may be the very thing that hangs; but what the page
    // started must not outlive the program.
    kill_all(native);
    std::_Exit(1);
}

void smoke_check_thread(App& app) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    bool opened = on_main([&app] { return app.shell.window("quick") != nullptr; });
    std::fputs(smoke_line(opened).c_str(), stdout);
    std::fflush(stdout);
    shell::run_on_main([&app, opened] { app.shell.quit(opened ? 0 : 1); });
}

} // namespace

void start_smoke_watchdog(Native& native) {
    std::thread(smoke_watchdog, std::ref(native)).detach();
}

bool start_smoke_check(App& app) {
    // The first page decides: a reload would toggle the box shut again and fail a working start.
    static std::atomic<bool> started{false};
    if (started.exchange(true)) return false;
    std::thread([&app] { smoke_check_thread(app); }).detach();
    return true;
}

} // namespace vesk
