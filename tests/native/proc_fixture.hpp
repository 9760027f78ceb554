// Shared by the terminal, MCP server and plugin removal tests: a Native whose push_main records
// every pushed call and gives its room back at once, a command table with the process commands, and
// readers of the pushes.
#pragma once

#include "core/command_table.hpp"
#include "native/kill_all.hpp"
#include "native/native.hpp"
#include "native/process_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace proc_test {

using namespace std::chrono_literals;
using vesk::Json;

// One recorded push, read back: the entry's name and its arguments.
struct Push {
    std::string entry;
    Json args;
};

inline std::optional<Push> parse_push(const std::string& call) {
    Json j = Json::parse(call, nullptr, false);
    if (!j.is_array() || j.empty() || !j[0].is_string()) return std::nullopt;
    Push p;
    p.entry = j[0].get<std::string>();
    j.erase(j.begin());
    p.args = std::move(j);
    return p;
}

class Pushes {
  public:
    // While held, the page takes nothing in: each push's `taken` waits for release().
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::vector<std::function<void()>> waiting;
        {
            std::lock_guard lock(mutex_);
            held_ = false;
            waiting.swap(taken_);
        }
        for (auto& f : waiting)
            f();
    }
    void taken(std::function<void()> f) {
        if (!f) return;
        {
            std::lock_guard lock(mutex_);
            if (held_) return taken_.push_back(std::move(f));
        }
        f();
    }
    void add(std::string script) {
        auto parsed = parse_push(script);
        {
            std::lock_guard lock(mutex_);
            scripts_.push_back(std::move(script));
            parsed_.push_back(parsed.value_or(Push{"(unreadable)", Json::array()}));
        }
        cv_.notify_all();
    }
    std::vector<std::string> scripts() {
        std::lock_guard lock(mutex_);
        return scripts_;
    }
    std::vector<Push> pushes() {
        std::lock_guard lock(mutex_);
        return parsed_;
    }
    // Waits until `done` holds for the pushes so far; false on time-out.
    bool wait(const std::function<bool(const std::vector<Push>&)>& done,
              std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return done(parsed_); });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> scripts_;
    std::vector<Push> parsed_;
    bool held_ = false;
    std::vector<std::function<void()>> taken_;
};

// The pushes' view of terminal `id`.
inline std::string term_text(const std::vector<Push>& pushes, std::uint32_t id) {
    std::string out;
    for (auto& p : pushes)
        if (p.entry == "term" && p.args[0] == id) out += p.args[1].get<std::string>();
    return out;
}
inline std::optional<int> term_exit(const std::vector<Push>& pushes, std::uint32_t id) {
    for (auto& p : pushes)
        if (p.entry == "termExit" && p.args[0] == id) return p.args[1].get<int>();
    return std::nullopt;
}
inline std::vector<int> mcp_exits(const std::vector<Push>& pushes, const std::string& id) {
    std::vector<int> out;
    for (auto& p : pushes)
        if (p.entry == "mcpExit" && p.args[0] == id) out.push_back(p.args[1].get<int>());
    return out;
}
inline std::vector<std::string> mcp_lines(const std::vector<Push>& pushes, const std::string& id,
                                          const std::string& entry = "mcp") {
    std::vector<std::string> out;
    for (auto& p : pushes)
        if (p.entry == entry && p.args[0] == id) out.push_back(p.args[1].get<std::string>());
    return out;
}

// Polls `done` until it holds; false when it still does not after `limit`. For states that no push
// announces, such as a child being reaped.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// True once `pid` is no longer an unreaped child of this process.
inline bool reaped(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
           errno == ECHILD;
}

class ProcTest : public ::testing::Test {
  protected:
    // Leaked on purpose: terminal and server threads are detached and may still be finishing
    // (after their last push) when the test ends.
    vesk::Native& native = *new vesk::Native;
    std::shared_ptr<Pushes> pushes = std::make_shared<Pushes>();
    vesk::CommandTable table{[](vesk::Task t) { t(); }, [](vesk::Task t) { t(); }};
    std::filesystem::path tmp;

    void SetUp() override {
        vesk::ignore_sigpipe();
        ::setenv("SHELL", "/bin/sh", 1);
        char tmpl[] = "/tmp/vesk-proc-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        tmp = tmpl;
        native.app_dir = tmp / "app";
        native.push_main = [p = pushes](std::vector<std::string> calls,
                                        std::function<void()> taken) {
            for (auto& c : calls)
                p->add(std::move(c));
            p->taken(std::move(taken));
        };
        vesk::add_process_commands(table, native);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(tmp, ec);
    }

    vesk::Result call(const std::string& name, Json args) {
        vesk::Result out = vesk::Result::fail("no answer");
        bool known = table.dispatch({name, std::move(args), "main"},
                                    [&](vesk::Result r) { out = std::move(r); });
        EXPECT_TRUE(known) << name;
        return out;
    }
    // Answers the value of a command that must succeed.
    Json ok(const std::string& name, Json args) {
        auto r = call(name, std::move(args));
        EXPECT_TRUE(r.is_ok()) << name << ": " << (r.is_ok() ? "" : r.error());
        return r.is_ok() ? r.value() : Json();
    }
    std::string error(const std::string& name, Json args) {
        auto r = call(name, std::move(args));
        EXPECT_FALSE(r.is_ok()) << name;
        return r.is_ok() ? "" : r.error();
    }
};

} // namespace proc_test
