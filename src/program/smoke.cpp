#include "smoke.hpp"

#include "on_main.hpp"

#include "core/smoke_rules.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vesk {
namespace {

void smoke_watchdog() {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::fputs(kSmokeTimeoutLine, stdout);
    std::fflush(stdout);
    // No orderly exit: the event loop may be the very thing that hangs.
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

void start_smoke_watchdog() {
    std::thread(smoke_watchdog).detach();
}

void start_smoke_check(App& app) {
    std::thread([&app] { smoke_check_thread(app); }).detach();
}

} // namespace vesk
