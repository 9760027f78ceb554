// Terminals with real /bin/sh login shells on pseudo-terminals.
#include "proc_fixture.hpp"

#include "native/proc_child.hpp"
#include "native/term.hpp"

#include <csignal>
#include <fstream>
#include <thread>

using namespace proc_test;
using vesk::Json;

namespace {

class Term : public ProcTest {
  protected:
    std::uint32_t open(Json args = {{"cols", 0}, {"rows", 0}}) {
        Json id = ok("term_open", std::move(args));
        return id.is_number() ? id.get<std::uint32_t>() : 0;
    }
    void write(std::uint32_t id, const std::string& data) {
        ok("term_write", {{"id", id}, {"data", data}});
    }
    // Waits until the terminal's output holds `text`.
    bool shows(std::uint32_t id, const std::string& text) {
        return pushes->wait(
            [&](auto& p) { return term_text(p, id).find(text) != std::string::npos; });
    }
    std::optional<int> exit_of(std::uint32_t id) {
        std::optional<int> code;
        pushes->wait([&](auto& p) { return (code = term_exit(p, id)).has_value(); });
        return code;
    }
    pid_t shell_pid(std::uint32_t id) {
        return native.terms.with(
            [&](auto& m) { return m.count(id) ? m.at(id)->killer->pid() : -1; });
    }
};

} // namespace

TEST_F(Term, OpensAtLeastFourRowsByTenColumnsAndResizes) {
    auto id = open({{"cols", 0}, {"rows", 0}});
    ASSERT_EQ(id, 1u);
    // The echo of the typed line shows "$(stty size)"; only the output has the numbers.
    write(id, "echo \"A$(stty size)A\"\n");
    EXPECT_TRUE(shows(id, "A4 10A"));
    ok("term_resize", {{"id", id}, {"cols", 120}, {"rows", 40}});
    write(id, "echo \"B$(stty size)B\"\n");
    EXPECT_TRUE(shows(id, "B40 120B"));
    ok("term_resize", {{"id", id}, {"cols", 5}, {"rows", 2}});
    write(id, "echo \"C$(stty size)C\"\n");
    EXPECT_TRUE(shows(id, "C4 10C"));
    // Resizing an id that is not open is no error.
    ok("term_resize", {{"id", 77}, {"cols", 80}, {"rows", 24}});
    write(id, "exit\n");
    EXPECT_EQ(exit_of(id), 0);
}

TEST_F(Term, ExitCodesAndIdsThatAreNeverReused) {
    auto first = open();
    EXPECT_EQ(first, 1u);
    write(first, "exit 7\n");
    EXPECT_EQ(exit_of(first), 7);

    auto second = open();
    EXPECT_EQ(second, 2u);
    write(second, "echo R$((1+1))R\n");
    EXPECT_TRUE(shows(second, "R2R")); // the shell is up and idle
    ok("term_close", {{"id", second}});
    EXPECT_EQ(exit_of(second), 1); // ended by the hang-up signal
    // Closing again, or an id never used, answers null.
    EXPECT_TRUE(ok("term_close", {{"id", second}}).is_null());
    EXPECT_TRUE(ok("term_close", {{"id", 4000}}).is_null());

    auto third = open();
    EXPECT_EQ(third, 3u);
    ok("term_close", {{"id", third}});
    EXPECT_TRUE(exit_of(third).has_value());

    // Exactly one exit push per terminal.
    auto all = pushes->pushes();
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](auto& p) { return p.entry == "termExit"; }),
              3);
}

TEST_F(Term, WriteAfterExitAnswersThatTheTerminalHasClosed) {
    auto id = open();
    write(id, "exit 0\n");
    EXPECT_EQ(exit_of(id), 0);
    EXPECT_EQ(error("term_write", {{"id", id}, {"data", "ls\n"}}), "that terminal has closed");
    EXPECT_EQ(error("term_write", {{"id", 999}, {"data", "x"}}), "that terminal has closed");
}

TEST_F(Term, OutputIsTextWithCutCharactersJoinedAndBadBytesReplaced) {
    auto id = open();
    // The euro sign is E2 82 AC. Its first byte comes with "M" and the rest only once the typed
    // line feed (not echoed) has released it: the first byte must wait natively for the rest.
    write(id, "stty -echo; printf \"M$((6*7))\\342\"; read x; printf '\\202\\254Z\\377Y\\n'; stty "
              "echo\n");
    EXPECT_TRUE(shows(id, "M42"));
    write(id, "\n");
    EXPECT_TRUE(shows(id, "M42\xE2\x82\xAC"
                          "Z\xEF\xBF\xBD"
                          "Y"));
    // A character still open when the output ends goes out replaced rather than lost.
    write(id, "printf 'E\\360\\237'; exit\n");
    EXPECT_EQ(exit_of(id), 0);
    EXPECT_NE(term_text(pushes->pushes(), id).find("E\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(term_text(pushes->pushes(), id).find("\xEF\xBF\xBDZ"), std::string::npos);
}

TEST_F(Term, ExitIsPushedAfterTheLastOutput) {
    auto id = open();
    write(id, "seq 1 30000; exit 3\n");
    EXPECT_EQ(exit_of(id), 3);
    auto all = pushes->pushes();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().entry, "termExit");
    EXPECT_NE(term_text(all, id).find("\n30000\r\n"), std::string::npos);
}

TEST_F(Term, WorkingFolderAndEnvironment) {
    auto home = tmp / "home";
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(vesk::home_string(), home.string());
    std::ofstream(tmp / "file.txt") << "x";

    // A file or a missing folder as `cwd`: the shell starts in HOME.
    for (auto cwd : {(tmp / "file.txt").string(), (tmp / "missing").string()}) {
        auto id = open({{"cwd", cwd}, {"cols", 80}, {"rows", 24}});
        write(id, "echo \"P:$(pwd):P\"; exit\n");
        EXPECT_TRUE(shows(id, "P:" + home.string() + ":P")) << cwd;
        EXPECT_EQ(exit_of(id), 0);
    }
    // Any existing folder is accepted, granted or not.
    auto id = open({{"cwd", "/"}, {"cols", 80}, {"rows", 24}});
    write(id, "echo \"P:$(pwd):P\"; echo \"T:$TERM:$COLORTERM:T\"; exit\n");
    EXPECT_TRUE(shows(id, "P:/:P"));
    EXPECT_TRUE(shows(id, "T:xterm-256color:truecolor:T"));
    EXPECT_EQ(exit_of(id), 0);

    ::unsetenv("HOME");
    EXPECT_EQ(vesk::home_string(), "");
}

TEST_F(Term, OpenFailureRegistersNothingAndUsesNoId) {
    ::setenv("SHELL", "/nonexistent/shell", 1);
    EXPECT_EQ(error("term_open", {{"cols", 80}, {"rows", 24}}),
              "No such file or directory (os error 2)");
    EXPECT_TRUE(native.terms.with([](auto& m) { return m.empty(); }));
    ::setenv("SHELL", "/bin/sh", 1);
    EXPECT_EQ(open(), 1u);
    ok("term_close", {{"id", 1}});
    EXPECT_TRUE(exit_of(1).has_value());
}

TEST_F(Term, WritesNeverBlockWhenTheShellDoesNotRead) {
    auto id = open();
    write(id, "sleep 30\n");
    EXPECT_TRUE(shows(id, "sleep 30"));
    std::string big(1 << 20, 'x');
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i)
        write(id, big);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << "a write waited for the shell";
    ok("term_close", {{"id", id}});
    EXPECT_TRUE(exit_of(id).has_value());
}

TEST_F(Term, EveryShellIsReaped) {
    auto a = open();
    auto b = open();
    pid_t pa = shell_pid(a), pb = shell_pid(b);
    ASSERT_GT(pa, 0);
    ASSERT_GT(pb, 0);
    write(a, "exit 4\n");
    ok("term_close", {{"id", b}});
    EXPECT_EQ(exit_of(a), 4);
    EXPECT_TRUE(exit_of(b).has_value());
    EXPECT_TRUE(reaped(pa));
    EXPECT_TRUE(reaped(pb));
}

TEST(TermChild, SignalAfterReapIsRefused) {
    // The killer never reaches an id that a reaped child left behind.
    vesk::proc::SpawnOptions o;
    o.program = "/bin/true";
    o.argv = {"/bin/true"};
    o.env = vesk::proc::environment_with({});
    auto in = vesk::proc::make_pipe();
    ASSERT_TRUE(in.has_value());
    o.in = in->read.get();
    o.out = in->write.get();
    o.err = in->write.get();
    auto spawned = vesk::proc::spawn(o);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<vesk::proc::Child>>(spawned));
    auto child = std::get<std::shared_ptr<vesk::proc::Child>>(spawned);
    auto st = child->wait();
    EXPECT_TRUE(st.waited);
    EXPECT_TRUE(st.exited);
    EXPECT_EQ(st.code, 0);
    EXPECT_TRUE(child->reaped());
    EXPECT_FALSE(child->signal(SIGHUP));
}

TEST_F(Term, PageBehindStopsTheReadingButNotTheInput) {
    pushes->hold();
    auto id = open();
    write(id, "yes flood-line\n");
    // Output has begun (however slowly the shell started); then it has time to overrun.
    EXPECT_TRUE(pushes->wait([&](auto& p) { return !term_text(p, id).empty(); }));
    std::this_thread::sleep_for(1500ms);
    std::size_t flooded = term_text(pushes->pushes(), id).size();
    // Without the page taking anything in, the pushes allowed on their way went out and no more.
    EXPECT_GT(flooded, 0u);
    EXPECT_LE(flooded, vesk::kTermPushMax * vesk::kTermPushesInFlight);
    // Input is not queued behind the output: Ctrl+C ends `yes` while nothing is read.
    write(id, "\x03");
    write(id, "echo back$((6*7))\n");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(term_text(pushes->pushes(), id).size(), flooded);
    pushes->release();
    EXPECT_TRUE(shows(id, "back42"));
    write(id, "exit\n");
    EXPECT_EQ(exit_of(id), 0);
}

TEST(TermText, Scripts) {
    EXPECT_EQ(vesk::term_output_call(12, "hi"), "[\"term\",12,\"hi\"]");
    // Escapes as JSON has them.
    EXPECT_EQ(vesk::term_output_call(1, "a\"\\\r\n\t\x1b[0m\x7f"),
              "[\"term\",1,\"a\\\"\\\\\\r\\n\\t\\u001b[0m\x7f\"]");
    // A few characters above U+00FF are escaped (the euro sign, an emoji as a surrogate pair,
    // a replaced byte); Latin-1 stays as it stands, and so does text mostly made of wide ones.
    EXPECT_EQ(vesk::term_output_call(1, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xFF ok"),
              "[\"term\",1,\"caf\xC3\xA9 \\u20ac \\ud83d\\ude00 \\ufffd ok\"]");
    EXPECT_EQ(vesk::term_output_call(1, "\xE2\x82\xAC\xE2\x82\xAC"),
              "[\"term\",1,\"\xE2\x82\xAC\xE2\x82\xAC\"]");
    EXPECT_EQ(vesk::term_output_call(1, std::string(vesk::kTermPushMax, 'x')),
              "[\"term\",1,\"" + std::string(vesk::kTermPushMax, 'x') + "\"]");
    EXPECT_EQ(vesk::term_exit_call(3, -1), "[\"termExit\",3,-1]");
}
