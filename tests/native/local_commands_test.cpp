// The local tools reached through the command table: names, argument keys, immediate and deferred
// routing, and the folder dialog's answer turned into a grant.
#include "tools_fixture.hpp"

#include "core/command_table.hpp"
#include "native/commands.hpp"
#include "native/files.hpp"

#include <deque>

using namespace tools_test;
using namespace vesk;

namespace {

// Both executors are plain queues emptied on the test's own thread, so deferred work runs in a
// fixed order and a test can look at what is waiting before it runs.
class LocalCommands : public Tools {
  protected:
    LocalCommands() {
        grant({"code"});
        // The callback reads both dialog fields when it is called, so a test can change them
        // between commands. An empty optional stands for a cancelled dialog.
        add_local_tool_commands(table, native, [this] {
            if (dialog_fails) throw std::runtime_error("the dialog went away");
            return dialog_answer;
        });
    }
    // Dispatches and runs whatever was deferred; answers the one result.
    Result call(const std::string& name, Json args) {
        std::optional<Result> answer;
        // The reply lambda holds a reference to the local answer, so the queues must be drained
        // before this function returns.
        bool known = table.dispatch({name, std::move(args), "main"},
                                    [&](Result r) { answer = std::move(r); });
        EXPECT_TRUE(known) << name;
        // Pool tasks go first, and the loop tests both queues again after each task, so work that
        // a task posts to either queue is also run.
        while (!pool.empty() || !main.empty()) {
            auto& q = pool.empty() ? main : pool;
            Task t = std::move(q.front());
            q.pop_front();
            t();
        }
        EXPECT_TRUE(answer) << name;
        // EXPECT_TRUE does not stop the test, so a missing answer becomes a failed result here
        // instead of a read from an empty optional.
        return answer ? std::move(*answer) : Result::fail("no answer");
    }
    std::string code(const std::string& rel = "") {
        return rel.empty() ? tree.path("code") : tree.path("code/" + rel);
    }

    // Declared before the table, whose executors push into them, so they are destroyed after it.
    std::deque<Task> pool, main;
    CommandTable table{[this](Task t) { pool.push_back(std::move(t)); },
                       [this](Task t) { main.push_back(std::move(t)); }};
    std::optional<std::string> dialog_answer;
    bool dialog_fails = false;
};

} // namespace

TEST_F(LocalCommands, FileCommandsAnswerThroughTheTable) {
    auto w = call("fs_write", {{"path", code("notes/a.txt")}, {"text", "hello\nworld"}});
    ASSERT_TRUE(w.is_ok()) << w.error();
    EXPECT_TRUE(w.value()["created"]);
    // A null max is accepted and sets no limit here: all eleven characters come back. With max 5
    // below, only "hello" does.
    auto r = call("fs_read", {{"path", code("notes/a.txt")}, {"max", nullptr}});
    ASSERT_TRUE(r.is_ok()) << r.error();
    EXPECT_EQ(r.value()["text"], "hello\nworld");
    EXPECT_EQ(call("fs_read", {{"path", code("notes/a.txt")}, {"max", 5}}).value()["text"],
              "hello");
    EXPECT_EQ(call("fs_list", {{"path", code()}}).value()["items"][0]["name"], "notes");
    EXPECT_TRUE(call("fs_rename", {{"from", code("notes/a.txt")}, {"to", code("b.txt")}}).is_ok());
    // The rename has just moved the only file out of notes, yet even an empty folder is refused.
    EXPECT_EQ(call("fs_remove", {{"path", code("notes")}}).error(), native::kNoFolderDelete);
    EXPECT_EQ(call("fs_read", {{"path", "/etc/passwd"}}).error(),
              std::string("/etc/passwd") + native::kOutside);
    // A missing argument is the table's error, naming the key.
    auto missing = call("fs_write", {{"path", code("x")}});
    ASSERT_FALSE(missing.is_ok());
    EXPECT_NE(missing.error().find("`text`"), std::string::npos) << missing.error();
}

TEST_F(LocalCommands, DeferredCommandsRunOnThePool) {
    tree.write("code/src/main.rs", "fn main() {}\n");
    std::optional<Result> answer;
    // Dispatched directly, not through call, so that the queue is left undrained and the waiting
    // task can be counted.
    table.dispatch({"fs_find", Json{{"path", code()}, {"pattern", "*.rs"}}, "main"},
                   [&](Result r) { answer = r; });
    EXPECT_FALSE(answer) << "fs_find waits for the pool";
    EXPECT_EQ(pool.size(), 1u);
    // This call drains the earlier fs_find as well as its own. The first reply still writes to
    // answer, which is in scope until the test ends.
    auto found = call("fs_find", {{"path", code()}, {"pattern", "*.rs"}});
    EXPECT_EQ(found.value().dump(), R"({"files":["src/main.rs"],"more":false})");
    // The upper-case query finds the lower-case main, so matching ignores case, and the first line
    // of a file is number 1.
    auto hits = call("fs_search", {{"path", code()}, {"query", "MAIN"}, {"max", 3}});
    EXPECT_EQ(hits.value()["hits"][0]["line"], 1);
    EnvVar shell("SHELL", "/bin/sh");
    // The printed folder shows that cwd took effect. A non-zero exit is still a successful call,
    // with the status 4 reported in code.
    auto run = call("run_command",
                    {{"cwd", code("src")}, {"command", "pwd -P; exit 4"}, {"timeoutMs", nullptr}});
    ASSERT_TRUE(run.is_ok()) << run.error();
    EXPECT_EQ(run.value()["output"], code("src") + "\n");
    EXPECT_EQ(run.value()["code"], 4);
}

TEST_F(LocalCommands, PickFolderGrantsTheChosenFolderAndForgetDropsIt) {
    tree.mkdir("picked");
    dialog_answer = tree.path("picked");
    EXPECT_EQ(call("pick_folder", Json::object()).value(), tree.path("picked"));
    EXPECT_EQ(call("folders", Json::object()).value()["roots"],
              Json::array({code(), tree.path("picked")}));
    dialog_answer.reset();
    EXPECT_TRUE(call("pick_folder", Json::object()).value().is_null()) << "cancelled";
    dialog_fails = true;
    EXPECT_TRUE(call("pick_folder", Json::object()).value().is_null())
        << "a failed wait counts as no answer";
    EXPECT_TRUE(call("forget_folder", {{"path", tree.path("picked")}}).value().is_null());
    // Only the first grant is left, which also shows that neither the cancelled nor the failed
    // dialog added a folder.
    EXPECT_EQ(call("folders", Json::object()).value()["roots"], Json::array({code()}));
}
