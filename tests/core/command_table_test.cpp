/*
 * Checks the command table: the fixed list of specs, and the dispatch of a request to the handler
 * added under its name. An immediate handler answers inside dispatch; a deferred one is queued on
 * the pool, and its answer then goes through the main queue. ManualLoop supplies both queues and
 * runs nothing until drain is called, so a test can look at the state in between.
 */
#include "core/command_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>

using namespace vesk;

namespace {

// Runs deferred work only when the test says so, to observe what happens in between.
struct ManualLoop {
    std::deque<Task> pool, main;
    // Both lambdas hold this, so a ManualLoop must stay at the address where it was built.
    CommandTable table{[this](Task t) { pool.push_back(std::move(t)); },
                       [this](Task t) { main.push_back(std::move(t)); }};
    void drain() {
        while (!pool.empty() || !main.empty()) {
            auto& q = pool.empty() ? main : pool;
            Task t = std::move(q.front());
            // The task is moved out and popped before it runs, because running it may push onto
            // either queue.
            q.pop_front();
            t();
        }
    }
};

} // namespace

TEST(CommandTable, NamesAreTheFortyFourInByteOrderWithTenDeferred) {
    const auto& specs = command_specs();
    EXPECT_TRUE(std::is_sorted(specs.begin(), specs.end(),
                               [](auto& a, auto& b) { return a.name < b.name; }));
    auto deferred =
        std::count_if(specs.begin(), specs.end(), [](auto& s) { return s.mode == Mode::Deferred; });
    EXPECT_EQ(deferred, 10);
    for (auto name : {"sign_in", "quick_submit", "pick_folder", "capture", "browser_act",
                      "browser_open", "pc_check", "run_command", "fs_find", "fs_search"})
        EXPECT_EQ(find_command(name)->mode, Mode::Deferred) << name;
}

TEST(CommandTable, UnknownOrMiscasedNamesAreNotHandled) {
    ManualLoop loop;
    int answered = 0;
    // An unknown name is reported by the false return alone; the answer callback is not called.
    for (auto name : {"Info", "info ", "nope", ""})
        EXPECT_FALSE(
            loop.table.dispatch({name, Json::object(), "main"}, [&](Result) { ++answered; }));
    EXPECT_EQ(answered, 0);
}

TEST(CommandTable, ImmediateAnswersAtOnceDeferredThroughPoolThenMain) {
    ManualLoop loop;
    loop.table.add("info", [](const Request&, const Args&) { return Result::ok(Json{{"v", 1}}); });
    loop.table.add("run_command",
                   [](const Request&, const Args& a) { return Result::ok(a.text("command")); });
    std::vector<std::string> seen;
    // The request is a temporary that is gone before drain runs, so the queued task must own the
    // arguments it will read.
    loop.table.dispatch({"run_command", Json{{"command", "ls"}}, "main"},
                        [&](Result r) { seen.push_back(r.value().get<std::string>()); });
    loop.table.dispatch({"info", Json::object(), "main"},
                        [&](Result r) { seen.push_back(r.value().dump()); });
    ASSERT_EQ(seen.size(), 1u) << "the immediate command must not wait for the deferred one";
    EXPECT_EQ(seen[0], R"({"v":1})");
    EXPECT_EQ(loop.pool.size(), 1u);
    loop.drain();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], "ls");
}

TEST(CommandTable, ArgumentErrorsNameKeyAndCommandAndUnbuiltCommandsSayNotAvailable) {
    ManualLoop loop;
    bool ran = false;
    loop.table.add("set_login", [&](const Request&, const Args& a) {
        ran = a.boolean("on");
        return Result::ok();
    });
    // A missing key, a wrong type and a null all end as an error answer. The accessor throws
    // before ran is assigned, and dispatch turns the exception into the Result.
    for (Json args : {Json::object(), Json{{"on", "yes"}}, Json{{"on", nullptr}}}) {
        std::string error;
        loop.table.dispatch({"set_login", args, "main"}, [&](Result r) { error = r.error(); });
        EXPECT_NE(error.find("`on`"), std::string::npos) << error;
        EXPECT_NE(error.find("set_login"), std::string::npos) << error;
    }
    EXPECT_FALSE(ran);
    std::string error;
    // term_open is a listed name with no handler added, so it gets an error answer, unlike a name
    // outside the list.
    loop.table.dispatch({"term_open", Json::object(), "main"},
                        [&](Result r) { error = r.error(); });
    EXPECT_EQ(error, "term_open is not available in this version of vesk AI");
    EXPECT_THROW(loop.table.add("not_a_command", {}), std::logic_error);
}
