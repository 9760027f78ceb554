// The command runner with real child processes: working folders, exit codes, signals, the time
// limit and the process group, background children, large and non-UTF-8 output, descriptors.
#include "tools_fixture.hpp"

#include "native/capture.hpp"
#include "native/kill_all.hpp"
#include "native/roots.hpp"

#include <csignal>
#include <thread>

using namespace tools_test;
using namespace vesk::native;
using namespace std::chrono_literals;

namespace {

// Grants the folder "code", since a command may run only inside a granted folder, and fixes SHELL
// to /bin/sh so the results do not depend on the shell of whoever runs the tests. The variable is
// a member so that it lasts for the whole test.
class Runner : public Tools {
  protected:
    Runner() : shell_("SHELL", "/bin/sh") { grant({"code"}); }
    std::string code(const std::string& rel = "") {
        return rel.empty() ? tree.path("code") : tree.path("code/" + rel);
    }
    // An empty cwd stands for the granted folder here, so tests of a blank folder must call
    // run_command themselves. A refusal is recorded as a failure and gives a null Json. EXPECT is
    // used because ASSERT cannot leave a function that returns a value.
    Json run(const std::string& command, std::optional<std::uint64_t> ms = std::nullopt,
             std::string cwd = "") {
        auto r = run_command(native, cwd.empty() ? code() : cwd, command, ms);
        EXPECT_TRUE(r.is_ok()) << (r.is_ok() ? "" : r.error());
        return r.is_ok() ? r.value() : Json();
    }
    EnvVar shell_;
};

bool process_gone(pid_t pid) {
    // Gone, or a zombie waiting for a parent that is not this test.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    // A process that no longer exists has no stat file, so the text is empty.
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    if (text.empty()) return true;
    // The command name stands in brackets and may itself hold spaces or brackets, so the search is
    // for the last one. The state letter follows one space later: in "12 (sh) Z 1" the bracket is
    // at 6 and Z at 8.
    auto close = text.rfind(')');
    return close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z';
}

} // namespace

TEST_F(Runner, RecordHasFiveKeysInOrder) {
    auto r = run("printf hello");
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"code", "cutChars", "ms", "output", "timedOut"}));
    EXPECT_EQ(r["code"], 0);
    EXPECT_EQ(r["cutChars"], 0);
    EXPECT_EQ(r["output"], "hello");
    EXPECT_FALSE(r["timedOut"]);
}

TEST_F(Runner, BlankFolderMeansHome) {
    tree.mkdir("home");
    EnvVar home("HOME", tree.path("home").c_str());
    for (const char* blank : {"", "   ", "\t\n"}) {
        // Called directly because run() would replace the empty string with the granted folder.
        auto r = run_command(native, blank, "pwd -P", std::nullopt);
        ASSERT_TRUE(r.is_ok()) << r.error();
        EXPECT_EQ(r.value()["output"], tree.path("home") + "\n") << "[" << blank << "]";
    }
    // A blank folder falls back to HOME, but HOME still has to exist.
    EnvVar gone("HOME", tree.path("no-such-home").c_str());
    EXPECT_EQ(run_command(native, "", "pwd", std::nullopt).error(), kNoFolder);
}

TEST_F(Runner, WorkingFolderPassesTheGate) {
    tree.mkdir("code/sub");
    EXPECT_EQ(run("pwd -P", std::nullopt, code("sub"))["output"], code("sub") + "\n");
    tree.write("code/file", "");
    // A file and a missing folder give the same answer, while a path outside the granted folder is
    // named in the refusal.
    EXPECT_EQ(run_command(native, code("file"), "pwd", std::nullopt).error(), kNoFolder);
    EXPECT_EQ(run_command(native, code("missing"), "pwd", std::nullopt).error(), kNoFolder);
    EXPECT_EQ(run_command(native, tree.path("x"), "pwd", std::nullopt).error(),
              tree.path("x") + kOutside);
    // Blankness is the one case where white space is forgiven. With a leading space the path no
    // longer begins with a slash, so it is refused.
    EXPECT_EQ(run_command(native, " " + code(), "pwd", std::nullopt).error(), kNotAbsolute)
        << "not trimmed";
}

TEST_F(Runner, TimeLimitIsClamped) {
    // No limit means two minutes. A given one is held between one second and ten minutes, so 0
    // becomes 1000 ms and not "no limit".
    EXPECT_EQ(run_limit(std::nullopt), 120000ms);
    EXPECT_EQ(run_limit(0), 1000ms);
    EXPECT_EQ(run_limit(500), 1000ms);
    EXPECT_EQ(run_limit(2500), 2500ms);
    EXPECT_EQ(run_limit(10000000), 600000ms);
}

TEST_F(Runner, ExitCodesAndSignals) {
    auto r = run("exit 3");
    EXPECT_EQ(r["code"], 3);
    EXPECT_FALSE(r["timedOut"]);
    // $$ is the shell's own id, so the shell dies by a signal and has no exit code. Null says so,
    // and timedOut stays false because the limit played no part.
    r = run("kill -9 $$");
    EXPECT_TRUE(r["code"].is_null());
    EXPECT_FALSE(r["timedOut"]);
}

TEST_F(Runner, TimeLimitKillsTheWholeGroup) {
    auto start = std::chrono::steady_clock::now();
    // The limit of 0 is raised to one second. The background sleep's id is printed first, so stoi
    // below reads it and stops at the line's end.
    auto r = run("sleep 30 & echo $!; echo started; sleep 30", 0);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r["timedOut"]);
    EXPECT_TRUE(r["code"].is_null());
    EXPECT_GE(r["ms"].get<std::uint64_t>(), 1000u);
    EXPECT_LT(took, 20s) << "ended at the limit, not by the command";
    std::string out = r["output"];
    EXPECT_NE(out.find("started\n"), std::string::npos);
    pid_t background = std::stoi(out);
    // A killed process disappears a moment later, so this waits up to 500 × 20 ms, or ten seconds.
    // That is well short of the 30 seconds after which the sleep would have ended by itself.
    for (int i = 0; i < 500 && !process_gone(background); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(process_gone(background)) << "the command's background child was killed with it";
}

TEST_F(Runner, ExitCleanUpEndsRunningCommandsWithTheirGroupsAndAnyStartedAfter) {
    auto listed = [&] { return native.commands.with([](auto& r) { return r.groups.size(); }); };
    run("true");
    EXPECT_EQ(listed(), 0u) << "an ended command is taken out";
    Json r;
    // run() blocks until the command ends, so it needs a thread of its own while this one does the
    // clean-up.
    std::thread t([&] { r = run("sleep 30 & echo $! > bg.pid; sleep 30"); });
    std::string bg;
    // Waits for the line's end and not just for some text, since a half-written file would give a
    // wrong process id.
    for (int i = 0; i < 1000 && (bg.empty() || bg.back() != '\n'); ++i) {
        std::this_thread::sleep_for(20ms);
        bg = tree.read("code/bg.pid");
    }
    ASSERT_FALSE(bg.empty());
    EXPECT_EQ(listed(), 1u);
    auto start = std::chrono::steady_clock::now();
    vesk::kill_all(native);
    t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    // A command ended by the clean-up looks like one killed by a signal: no code, and no time-out
    // reported.
    EXPECT_TRUE(r["code"].is_null());
    EXPECT_FALSE(r["timedOut"]);
    EXPECT_EQ(listed(), 0u);
    pid_t background = std::stoi(bg);
    for (int i = 0; i < 500 && !process_gone(background); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(process_gone(background));
    // One that starts after the clean-up is ended at once.
    start = std::chrono::steady_clock::now();
    // The clean-up has to leave a lasting mark in native. A command that slipped in after the
    // groups were killed would otherwise outlive the program's exit.
    EXPECT_TRUE(run("sleep 30")["code"].is_null());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_F(Runner, BackgroundChildHoldingTheOutputDoesNotHoldTheAnswer) {
    auto start = std::chrono::steady_clock::now();
    // "late" is written the moment the shell has ended: its reader waits on a pipe that only the
    // shell holds open, so it wakes at the shell's exit with no polling (which, forking a `sleep`
    // each round, missed the grace period on a loaded machine) and writes with a builtin.
    auto r = run("f=$(mktemp -u); mkfifo \"$f\"; (read -r x < \"$f\"; echo late) & "
                 "exec 3> \"$f\"; rm -f \"$f\"; sleep 20 3>&- & echo now");
    auto took = std::chrono::steady_clock::now() - start;
    // The background sleep still holds the output open for 20 seconds, so waiting for the output's
    // end would exceed this bound. It closes descriptor 3 (3>&-), because otherwise it would keep
    // the pipe open too and the reader would not wake at the shell's exit.
    EXPECT_LT(took, 15s) << "the sleeping background child was not waited for";
    EXPECT_EQ(r["code"], 0);
    EXPECT_FALSE(r["timedOut"]);
    EXPECT_EQ(r["output"], "now\nlate\n") << "output within the grace period is kept";
}

TEST_F(Runner, InputIsEmpty) {
    auto start = std::chrono::steady_clock::now();
    // With input at its end, cat finishes at once and read fails. The semicolons let the shell
    // carry on to echo.
    auto r = run("cat; read x; echo done");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "not left waiting for input";
    EXPECT_EQ(r["output"], "done\n");
}

TEST_F(Runner, OutputAndErrorTogetherInTheOrderWritten) {
    auto r = run("echo out; echo err >&2; echo out2");
    EXPECT_EQ(r["output"], "out\nerr\nout2\n");
    // The streams alternate 200 times, so reading them through two separate pipes would almost
    // surely mix up the order. Both have to go into one.
    r = run("i=0; while [ $i -lt 200 ]; do echo o$i; echo e$i >&2; i=$((i+1)); done");
    std::string want;
    for (int i = 0; i < 200; ++i)
        want += "o" + std::to_string(i) + "\ne" + std::to_string(i) + "\n";
    EXPECT_EQ(r["output"], want);
}

TEST_F(Runner, LargeOutputKeepsTheTrueTail) {
    auto r = run("head -c 3000000 /dev/zero | tr '\\0' a; printf END");
    std::string out = r["output"];
    EXPECT_EQ(out.size(), 20000u);
    EXPECT_EQ(out.substr(out.size() - 3), "END");
    // 3000000 letters and END make 3000003 characters. The last 20000 are kept: 19997 letters and
    // END.
    EXPECT_EQ(r["cutChars"], 3000003 - 20000);
}

TEST_F(Runner, CharactersNotBytesAreCounted) {
    // Prints its second argument as often as the first one says, so that exact character counts
    // can be produced.
    tree.write("code/gen.sh", "i=0; while [ $i -lt $1 ]; do printf \"$2\"; i=$((i+1)); done\n");
    auto r = run("sh gen.sh 20000 'x'");
    EXPECT_EQ(r["cutChars"], 0);
    EXPECT_EQ(r["output"].get<std::string>().size(), 20000u);
    r = run("printf y; sh gen.sh 20000 x");
    EXPECT_EQ(r["cutChars"], 1);
    EXPECT_EQ(r["output"], std::string(20000, 'x'));
    // The two octal bytes form one é, so 20000 characters take 40000 bytes and nothing is cut.
    r = run("sh gen.sh 20000 '\\303\\251'");
    EXPECT_EQ(r["cutChars"], 0);
    EXPECT_EQ(r["output"].get<std::string>().size(), 40000u);
    // A byte that is no valid UTF-8 counts as one character. It is the 20001st from the end, so it
    // is the one cut.
    r = run("printf '\\377'; sh gen.sh 20000 '\\303\\251'");
    EXPECT_EQ(r["cutChars"], 1);
}

TEST_F(Runner, OutputThatIsNotUtf8IsReplaced) {
    // 377 can start no character and becomes one replacement. 342 202 opens a three-byte character
    // that c interrupts, and the two bytes together become one replacement.
    auto r = run("printf 'a\\377b\\342\\202c'");
    EXPECT_EQ(r["output"], "a\xEF\xBF\xBD"
                           "b\xEF\xBF\xBD"
                           "c");
}

TEST_F(Runner, ElapsedTimeIsMeasured) {
    auto start = std::chrono::steady_clock::now();
    auto r = run("sleep 0.3");
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(r["ms"].get<std::uint64_t>(), 300u);
    // Milliseconds, and no more than the call itself took however slow the machine.
    EXPECT_LE(r["ms"].get<std::uint64_t>(),
              std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
}

TEST_F(Runner, ChildIsReapedAndGetsNoDescriptorOfOurs) {
    // Such a descriptor would pass through exec, so the runner itself has to keep it from the
    // child.
    int leaked = open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 3);
    auto r = run("echo $$; ls /proc/self/fd");
    close(leaked);
    std::istringstream lines(r["output"].get<std::string>());
    std::string line;
    std::getline(lines, line);
    pid_t shell_pid = std::stoi(line);
    std::vector<int> fds;
    while (std::getline(lines, line))
        fds.push_back(std::stoi(line));
    // ls opens the folder it lists, which takes the lowest free number, 3. A higher one would be
    // inherited.
    for (int fd : fds)
        EXPECT_LE(fd, 3) << "only the three standard streams and ls's own listing";
    EXPECT_TRUE(process_gone(shell_pid));
    // waitpid gives -1 when there is no such child left to wait for. A return of 0 or of the id
    // would mean that the runner had left it behind.
    EXPECT_EQ(waitpid(shell_pid, nullptr, WNOHANG), -1) << "already reaped";
}

TEST_F(Runner, CommandLeadsASessionOfItsOwn) {
    // The shell's id, process group and session.
    std::istringstream ids(
        run("echo $$ $(cut -d' ' -f5,6 /proc/$$/stat)")["output"].get<std::string>());
    // Fields 5 and 6 of the stat file are the process group and the session. Both equal the
    // shell's id when it leads its own session, so a signal to that group reaches the command's
    // children but not this process.
    pid_t pid = 0, group = 0, session = 0;
    ids >> pid >> group >> session;
    EXPECT_GT(pid, 0);
    EXPECT_EQ(group, pid);
    EXPECT_EQ(session, pid);
}

TEST_F(Runner, SignalsIgnoredHereAreNotIgnoredInTheChild) {
    // An ignored signal stays ignored across exec. Then yes would not die quietly when head closes
    // the pipe, but would report a write error, and that would show up in the output.
    auto old = signal(SIGPIPE, SIG_IGN);
    auto r = run("yes | head -n 2");
    signal(SIGPIPE, old);
    EXPECT_EQ(r["code"], 0);
    EXPECT_EQ(r["output"], "y\ny\n");
}

TEST_F(Runner, TheShellIsShellElseTheLoginShellElseSh) {
    {
        EnvVar s("SHELL", "/bin/bash");
        auto c = shell("echo hi");
        EXPECT_EQ(c.program, "/bin/bash");
        EXPECT_EQ(c.args, (std::vector<std::string>{"-lc", "echo hi"}));
    }
    {
        // A null value leaves SHELL unset. The login shell differs between machines, so only an
        // absolute path is expected.
        EnvVar s("SHELL", nullptr);
        auto c = shell("x");
        EXPECT_FALSE(c.program.empty());
        EXPECT_EQ(c.program[0], '/');
    }
    // A shell that cannot be started makes the call itself fail with the system's message, instead
    // of giving a record with an exit code.
    EnvVar s("SHELL", "/nonexistent/shell");
    EXPECT_EQ(run_command(native, code(), "echo", std::nullopt).error(),
              "No such file or directory (os error 2)");
}

TEST_F(Runner, OverlappingRunsAreIndependent) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each writes its own element and needs no lock. The index
    // is captured by value because the loop goes on changing it.
    std::vector<Json> results(6);
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] { results[i] = run("sleep 0.2; echo " + std::to_string(i)); });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(results[i]["output"], std::to_string(i) + "\n");
}
