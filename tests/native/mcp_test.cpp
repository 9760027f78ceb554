// MCP server processes with real /bin/sh children, and the exit clean-up.
#include "proc_fixture.hpp"

#include "core/bridge_wire.hpp"
#include "core/text.hpp"
#include "native/mcp.hpp"
#include "native/term.hpp"

#include <csignal>
#include <fstream>
#include <thread>

using namespace proc_test;
using vesk::Json;

namespace {

// Runs the server commands against real child processes and judges them by the pushes that come
// back: "mcp" for output lines, "mcpLog" for standard error and "mcpExit" for an end. Commands
// answer before the call returns, because the fixture's table runs its tasks inline, while pushes
// arrive later from other threads. So a test first waits through the helpers here, then takes a
// snapshot of the record and compares it exactly. The map in `native.mcps` is the shared state,
// read to see which child an id stands for. The last test stands apart: it builds its own Native
// in a child process that a signal ends.
class Mcp : public ProcTest {
  protected:
    // Answers the server's start number.
    Json start(const std::string& id, const std::string& script, Json extra = Json::object()) {
        // A list made up of pairs that start with a string becomes a JSON object, while {"-c",
        // script} holds two plain strings and so stays an array, as `args` needs.
        Json args = {{"id", id}, {"command", "/bin/sh"}, {"args", {"-c", script}}};
        // Keys in `extra` are added to the three above or replace them, for example {"cwd": ...}.
        for (auto& [k, v] : extra.items())
            args[k] = v;
        // A failed start is recorded as a test failure and answers null, so callers that compare
        // start numbers check the type first.
        return ok("mcp_start", std::move(args));
    }
    // The exit reports of `id` as [code, start number], in order.
    std::vector<Json> exit_reports(const std::string& id) {
        // Takes a snapshot and does not wait; call exits_after() first, or a report still on its
        // way is missed.
        std::vector<Json> out;
        for (auto& p : pushes->pushes())
            if (p.entry == "mcpExit" && p.args[0] == id) out.push_back({p.args[1], p.args[2]});
        return out;
    }
    // Waits for at least `n` exit codes of `id` and answers all that have come since the test
    // began. After a restart, the second exit is therefore awaited with n = 2 and compared with
    // two codes.
    std::vector<int> exits_after(const std::string& id, std::size_t n,
                                 std::chrono::milliseconds limit = 20s) {
        std::vector<int> out;
        // The condition runs under the record's mutex, so it works on the `p` it is given; calling
        // pushes->pushes() in here would lock that mutex twice. On a time-out `out` keeps what did
        // arrive, and the caller's comparison shows it.
        pushes->wait([&](auto& p) { return (out = mcp_exits(p, id)).size() >= n; }, limit);
        return out;
    }
    // Looks through the whole record, so a line that came before the call counts as well. Give
    // each sent line its own text when a later answer must be told from an earlier one.
    bool line_arrives(const std::string& id, const std::string& line,
                      const std::string& entry = "mcp") {
        return pushes->wait([&](auto& p) {
            auto lines = mcp_lines(p, id, entry);
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        });
    }
    // Answers null when no server runs under `id`. The shared pointer is copied out, so a test can
    // still ask about the child after its entry has left the map.
    std::shared_ptr<vesk::proc::Child> child_of(const std::string& id) {
        return native.mcps.with([&](auto& m) { return m.count(id) ? m.at(id)->child : nullptr; });
    }
};

// An empty IFS keeps blanks at both ends and -r keeps backslashes, so a line comes back byte for
// byte behind "got:". The loop ends when its input is closed.
const char* kEcho = "while IFS= read -r l; do printf '%s\\n' \"got:$l\"; done";

} // namespace

TEST_F(Mcp, IdOfOneTo120Bytes) {
    EXPECT_EQ(error("mcp_start", {{"id", ""}, {"command", "cat"}, {"args", Json::array()}}),
              "bad id");
    EXPECT_EQ(error("mcp_start",
                    {{"id", std::string(121, 'a')}, {"command", "cat"}, {"args", Json::array()}}),
              "bad id");
    std::string euros;
    for (int i = 0; i < 41; ++i)
        euros += "\xE2\x82\xAC"; // 123 bytes
    // 41 characters but 123 bytes: a limit that counted characters would let this id through.
    EXPECT_EQ(error("mcp_start", {{"id", euros}, {"command", "cat"}, {"args", Json::array()}}),
              "bad id");
    // A refused id must not leave an entry behind.
    EXPECT_TRUE(native.mcps.with([](auto& m) { return m.empty(); }));

    // The longest id accepted. `cat` waits for input and does not end by itself, so the -1 below
    // comes from the stop.
    std::string id(120, 'b');
    ok("mcp_start", {{"id", id}, {"command", "cat"}, {"args", Json::array()}});
    ok("mcp_stop", {{"id", id}});
    EXPECT_EQ(exits_after(id, 1), std::vector<int>{-1});
    // `args` is required.
    EXPECT_FALSE(call("mcp_start", {{"id", "x"}, {"command", "cat"}}).is_ok());
}

TEST_F(Mcp, EchoServerGetsEachSentLineOnce) {
    start("p__echo", kEcho);
    // The text holds two backslashes in a row, as JSON escapes one; both must arrive, since the
    // line is passed on as it is and not parsed and rewritten.
    ok("mcp_send", {{"id", "p__echo"}, {"line", "{\"jsonrpc\":\"2.0\",\"x\":\"a\\\\b\"}"}});
    EXPECT_TRUE(line_arrives("p__echo", "got:{\"jsonrpc\":\"2.0\",\"x\":\"a\\\\b\"}"));
    // Line feeds inside a line become blanks; one line feed ends it.
    ok("mcp_send", {{"id", "p__echo"}, {"line", "a\nb\n"}});
    // "a\nb\n" has two line feeds, hence the blank in the middle and the one at the end. Sent
    // unchanged, it would have come back as two lines, "got:a" and "got:b".
    EXPECT_TRUE(line_arrives("p__echo", "got:a b "));
    // U+2028 is a line separator in Unicode but not a line feed, so it must neither split the line
    // nor turn into a blank.
    ok("mcp_send", {{"id", "p__echo"}, {"line", "é \xE2\x82\xAC \u2028"}});
    EXPECT_TRUE(line_arrives("p__echo", "got:é \xE2\x82\xAC \u2028"));
    ok("mcp_stop", {{"id", "p__echo"}});
    EXPECT_EQ(exits_after("p__echo", 1), std::vector<int>{-1});
    // That nothing more comes cannot be waited for; the pause gives a second exit report or a
    // repeated line time to show up before the counts.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(mcp_exits(pushes->pushes(), "p__echo").size(), 1u);
    EXPECT_EQ(mcp_lines(pushes->pushes(), "p__echo").size(), 3u);
    // Stopping what is not running is no error; sending to it is.
    EXPECT_TRUE(ok("mcp_stop", {{"id", "p__echo"}}).is_null());
    EXPECT_EQ(error("mcp_send", {{"id", "p__echo"}, {"line", "x"}}), "that server isn't running");
}

TEST_F(Mcp, OwnExitStatusAfterItsLastLine) {
    start("p__two", "echo hello; exit 2");
    // Once the exit report is here the output line needs no wait of its own, because the report is
    // pushed after it; the order is checked below.
    EXPECT_EQ(exits_after("p__two", 1), std::vector<int>{2});
    std::vector<std::string> order;
    for (auto& p : pushes->pushes())
        if (p.entry == "mcp" || p.entry == "mcpExit") order.push_back(p.entry);
    EXPECT_EQ(order, (std::vector<std::string>{"mcp", "mcpExit"}));
    EXPECT_EQ(mcp_lines(pushes->pushes(), "p__two"), std::vector<std::string>{"hello"});
    // Checked without waiting: the entry is gone from the map by the time the exit report can be
    // seen.
    EXPECT_TRUE(native.mcps.with([](auto& m) { return m.empty(); }));
    EXPECT_EQ(error("mcp_send", {{"id", "p__two"}, {"line", "x"}}), "that server isn't running");
}

TEST_F(Mcp, BlankOutputLinesAreSkippedButLoggedOnStandardError) {
    // Standard output carries three blank lines, "x" with a carriage return and "last" without a
    // line feed. The blank ones are dropped, the carriage return is taken off, and the unfinished
    // line is still delivered when the output ends.
    start("p__blank", "printf '  \\n\\t\\n\\nx\\r\\n'; printf '  \\n\\t\\n' >&2; printf 'last'");
    EXPECT_EQ(exits_after("p__blank", 1), std::vector<int>{0});
    // Standard error is waited for separately, so the test does not depend on its lines coming
    // before the exit report.
    EXPECT_TRUE(
        pushes->wait([&](auto& p) { return mcp_lines(p, "p__blank", "mcpLog").size() == 2; }));
    EXPECT_EQ(mcp_lines(pushes->pushes(), "p__blank"), (std::vector<std::string>{"x", "last"}));
    EXPECT_EQ(mcp_lines(pushes->pushes(), "p__blank", "mcpLog"),
              (std::vector<std::string>{"  ", "\t"}));
}

TEST_F(Mcp, TwoThousandFiveHundredErrorLinesAreCutAndDrained) {
    // A 500-character line, then 2,499 lines of 300 characters: far more than a pipe holds after
    // the 2,000th line, so the server ends by itself only if the rest is read.
    std::string pad(290, 'y');
    // '%0500d' prints 500 zeros. The loop then counts from 1 to 2499, so the log line at index i
    // reads "line i".
    start("p__noisy", "printf '%0500d\\n' 0 >&2; i=1; while [ $i -lt 2500 ]; do echo \"line $i " +
                          pad + "\" >&2; i=$((i+1)); done; echo done");
    EXPECT_EQ(exits_after("p__noisy", 1), std::vector<int>{0});
    EXPECT_TRUE(line_arrives("p__noisy", "done"));
    EXPECT_TRUE(
        pushes->wait([&](auto& p) { return mcp_lines(p, "p__noisy", "mcpLog").size() >= 2000; }));
    // Time for a 2,001st line to arrive, which the exact count below would catch.
    std::this_thread::sleep_for(200ms);
    auto logs = mcp_lines(pushes->pushes(), "p__noisy", "mcpLog");
    ASSERT_EQ(logs.size(), 2000u);
    EXPECT_EQ(logs[0], std::string(400, '0'));
    EXPECT_EQ(logs[1999], "line 1999 " + pad);
}

TEST_F(Mcp, LogLinesAreCutByCharactersNotBytes) {
    std::string line;
    for (int i = 0; i < 500; ++i)
        line += "\xE2\x82\xAC";
    // The first line loses its carriage return to the cut anyway; the short "ab" shows that it is
    // removed from a line that is not cut.
    start("p__chars", "printf '%s\\r\\n' '" + line + "' >&2; printf 'ab\\r\\n' >&2");
    EXPECT_TRUE(
        pushes->wait([&](auto& p) { return mcp_lines(p, "p__chars", "mcpLog").size() == 2; }));
    auto logs = mcp_lines(pushes->pushes(), "p__chars", "mcpLog");
    // 400 characters of three bytes are 1,200 bytes. A cut at 400 bytes would keep 133 characters
    // and one stray byte.
    EXPECT_EQ(logs[0], line.substr(0, 1200));
    EXPECT_EQ(logs[1], "ab");
    EXPECT_EQ(exits_after("p__chars", 1), std::vector<int>{0});
}

TEST_F(Mcp, BytesThatAreNotUtf8AreReplacedAndTheServerStaysReachable) {
    const std::string bad = "\xEF\xBF\xBD"; // U+FFFD
    // Octal 377 is the byte FF, which gives one replacement character; 300 and 257 are C0 and AF,
    // which give one each. The echo loop follows, so the server is still there to answer.
    start("p__bad", "printf 'a\\377b\\n'; printf 'c\\300\\257\\n' >&2; echo after >&2; " +
                        std::string(kEcho));
    EXPECT_TRUE(line_arrives("p__bad", "a" + bad + "b"));
    EXPECT_TRUE(line_arrives("p__bad", "c" + bad + bad, "mcpLog"));
    EXPECT_TRUE(line_arrives("p__bad", "after", "mcpLog"));
    // An answer now proves that the bad bytes ended neither the reading of its output nor its
    // place in the map.
    ok("mcp_send", {{"id", "p__bad"}, {"line", "x"}});
    EXPECT_TRUE(line_arrives("p__bad", "got:x"));
    ASSERT_TRUE(child_of("p__bad"));
    ok("mcp_stop", {{"id", "p__bad"}});
    EXPECT_EQ(exits_after("p__bad", 1), std::vector<int>{-1});
}

TEST_F(Mcp, AnOverlongOutputLineIsCutBetweenCharactersAndTheCutLogged) {
    // Euro signs, 100 bytes past the cap, which falls inside one of them.
    std::string bytes = std::to_string(vesk::kMcpLineMax + 100);
    // `tr` joins everything into one line, which the bare `echo` ends. The line "next" must follow
    // directly: the bytes past the cap are dropped, not delivered as a line of their own.
    start("p__long", "yes '\xE2\x82\xAC' | tr -d '\\n' | head -c " + bytes + "; echo; echo next");
    // Eight megabytes through a shell pipeline take a while on a loaded machine.
    EXPECT_EQ(exits_after("p__long", 1, 120s), std::vector<int>{0});
    EXPECT_TRUE(line_arrives("p__long", vesk::kMcpLineCut, "mcpLog"));
    auto lines = mcp_lines(pushes->pushes(), "p__long");
    ASSERT_EQ(lines.size(), 2u);
    // Whole division rounds the cap down to a multiple of three bytes, that is to whole euro
    // signs; a cap of 100 would give 99.
    EXPECT_EQ(lines[0].size(), vesk::kMcpLineMax / 3 * 3);
    EXPECT_TRUE(vesk::is_utf8(lines[0]));
    EXPECT_EQ(lines[1], "next");
}

TEST_F(Mcp, RestartUnderOneIdReportsTheOldExitOnce) {
    start("p__re", kEcho);
    // Held here because the restart takes this child out of the map, and its reaping is checked at
    // the end.
    auto first = child_of("p__re");
    ASSERT_TRUE(first);
    // Starting under an id in use is no error: the running server is ended and the new one takes
    // its place.
    start("p__re", kEcho);
    auto second = child_of("p__re");
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    EXPECT_EQ(exits_after("p__re", 1), std::vector<int>{-1});
    // The old server's thread neither removed nor waited for the new one.
    EXPECT_EQ(child_of("p__re"), second);
    ok("mcp_send", {{"id", "p__re"}, {"line", "still here"}});
    EXPECT_TRUE(line_arrives("p__re", "got:still here"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(mcp_exits(pushes->pushes(), "p__re").size(), 1u);
    ok("mcp_stop", {{"id", "p__re"}});
    EXPECT_EQ(exits_after("p__re", 2), (std::vector<int>{-1, -1}));
    // Both children were reaped.
    EXPECT_TRUE(eventually([&] { return first->reaped() && second->reaped(); }));
    EXPECT_TRUE(reaped(first->pid()));
    EXPECT_TRUE(reaped(second->pid()));
}

TEST_F(Mcp, EachExitReportNamesTheStartItEnds) {
    Json first = start("p__n", kEcho);
    Json second = start("p__n", kEcho);
    // Two failed starts would both be null, so the type is settled before the numbers are
    // compared.
    ASSERT_TRUE(first.is_number_unsigned() && second.is_number_unsigned());
    EXPECT_NE(first, second);
    // Waiting for the first report before the kill fixes the order in which the two are recorded.
    EXPECT_EQ(exits_after("p__n", 1), std::vector<int>{-1});
    // Killed from outside, not stopped: -1 as well, and only its number tells it from the first.
    auto child = child_of("p__n");
    ASSERT_TRUE(child);
    ::kill(child->pid(), SIGKILL);
    // Used just for the wait; the codes are compared together with the start numbers in the next
    // line.
    exits_after("p__n", 2);
    EXPECT_EQ(exit_reports("p__n"), (std::vector<Json>{{-1, first}, {-1, second}}));
    EXPECT_TRUE(native.mcps.with([](auto& m) { return m.empty(); }));
}

TEST_F(Mcp, CouldNotStart) {
    EXPECT_EQ(error("mcp_start",
                    {{"id", "p__x"}, {"command", "/nonexistent/server"}, {"args", Json::array()}}),
              "could not start /nonexistent/server: No such file or directory (os error 2)");
    // A bare name is looked up on the PATH, unlike the path above, yet fails with the same text
    // and names the command as it was given.
    EXPECT_EQ(error("mcp_start",
                    {{"id", "p__x"}, {"command", "vesk-no-such-server"}, {"args", Json::array()}}),
              "could not start vesk-no-such-server: No such file or directory (os error 2)");
    EXPECT_TRUE(native.mcps.with([](auto& m) { return m.empty(); }));
}

TEST_F(Mcp, EnvironmentWorkingFolderAndPathLookup) {
    auto bin = tmp / "bin";
    std::filesystem::create_directories(bin);
    {
        // The inner block closes the file before the start; Linux refuses to run a file that is
        // still open for writing.
        std::ofstream s(bin / "my-server");
        s << "#!/bin/sh\necho \"$FOO:$(pwd)\"\n";
    }
    std::filesystem::permissions(bin / "my-server", std::filesystem::perms::owner_all);
    // PATH given in `env` is where the command is looked up.
    ok("mcp_start", {{"id", "p__env"},
                     {"command", "my-server"},
                     {"args", Json::array()},
                     {"env", {{"FOO", "bar"}, {"PATH", bin.string() + ":/usr/bin:/bin"}}},
                     {"cwd", tmp.string()}});
    EXPECT_TRUE(line_arrives("p__env", "bar:" + tmp.string()));
    EXPECT_EQ(exits_after("p__env", 1), std::vector<int>{0});
    // A missing `cwd` leaves the program's own folder.
    start("p__cwd", "pwd", {{"cwd", (tmp / "missing").string()}});
    EXPECT_TRUE(line_arrives("p__cwd", std::filesystem::current_path().string()));
    EXPECT_EQ(exits_after("p__cwd", 1), std::vector<int>{0});
}

TEST_F(Mcp, WritesNeverBlockAndABrokenPipeIsAnError) {
    // `sleep` does not read its input, so the four megabytes sent below cannot all fit into the
    // pipe and have to be kept on this side.
    start("p__deaf", "sleep 30");
    std::string big(1 << 20, 'x');
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i)
        ok("mcp_send", {{"id", "p__deaf"}, {"line", big}});
    // The limit is half of the server's 30 seconds: a write that waited for it to end would exceed
    // it.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s) << "a write waited for the server";
    ok("mcp_stop", {{"id", "p__deaf"}});
    EXPECT_EQ(exits_after("p__deaf", 1), std::vector<int>{-1});

    // A server that closed its input: the write fails with the system's text.
    start("p__closed", "exec 0<&-; echo ready; sleep 30");
    // "ready" is printed after the input was closed, so from here on the pipe has no reader.
    // Sending earlier could still succeed.
    EXPECT_TRUE(line_arrives("p__closed", "ready"));
    auto r = call("mcp_send", {{"id", "p__closed"}, {"line", "x"}});
    ASSERT_FALSE(r.is_ok());
    // The fixture ignores SIGPIPE; otherwise this write would end the test program instead of
    // answering an error.
    EXPECT_EQ(r.error(), "Broken pipe (os error 32)");
    // The failed write does not end the server; it stays in the map until it is stopped.
    ok("mcp_stop", {{"id", "p__closed"}});
    EXPECT_EQ(exits_after("p__closed", 1), std::vector<int>{-1});
}

TEST_F(Mcp, StopReachesTheServersHelpers) {
    // The helpers keep the output pipe open; the exit report comes only once they are gone too.
    start("p__kids", "sleep 30 & sleep 30 & echo started; wait");
    EXPECT_TRUE(line_arrives("p__kids", "started"));
    ok("mcp_stop", {{"id", "p__kids"}});
    // The wait lasts 20 seconds at most and the helpers sleep for 30, so a stop that ended just
    // the shell would time out here.
    EXPECT_EQ(exits_after("p__kids", 1), std::vector<int>{-1});
}

TEST_F(Mcp, ChildrenStartWithDefaultSignalsAndNothingBlocked) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    // A signal mask is inherited through a start, and the command runs on this very thread, so
    // without a reset the child would begin with SIGUSR2 blocked. The same goes for SIGPIPE, which
    // the fixture ignores.
    pthread_sigmask(SIG_BLOCK, &block, &old);
    // grep reads its own status file, so the masks are those of the started process itself, with
    // no shell in between to change them.
    ok("mcp_start", {{"id", "p__sig"},
                     {"command", "grep"},
                     {"args", {"-E", "^Sig(Ign|Blk)", "/proc/self/status"}}});
    // Restored before any check, so that a failed one does not leave the signal blocked for later
    // tests.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ(exits_after("p__sig", 1), std::vector<int>{0});
    auto lines = mcp_lines(pushes->pushes(), "p__sig");
    ASSERT_EQ(lines.size(), 2u);
    // glibc's spawn leaves its own two internal signals (32 and 33) ignored; SIGPIPE is not.
    auto mask = [](const std::string& l) {
        // The mask is the hexadecimal number after the tab. Signal n has bit n - 1: SIGPIPE, 13 on
        // Linux, is 0x1000.
        return std::stoull(l.substr(l.find('\t') + 1), nullptr, 16);
    };
    EXPECT_EQ(lines[0].rfind("SigBlk:", 0), 0u);
    EXPECT_EQ(mask(lines[0]), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("SigIgn:", 0), 0u);
    EXPECT_EQ(mask(lines[1]) & (1ull << (SIGPIPE - 1)), 0u) << lines[1];
}

TEST_F(Mcp, ServerLeadsAProcessGroupInThisSession) {
    // Fields 5 and 6 of the stat file are the process group and the session. `$$` names the shell
    // even inside the substitution, so the line reads "pid group session".
    start("p__grp", "echo $$ $(cut -d' ' -f5,6 /proc/$$/stat)");
    EXPECT_EQ(exits_after("p__grp", 1), std::vector<int>{0});
    auto lines = mcp_lines(pushes->pushes(), "p__grp");
    ASSERT_EQ(lines.size(), 1u);
    std::istringstream ids(lines[0]);
    pid_t pid = 0, group = 0, session = 0;
    ids >> pid >> group >> session;
    EXPECT_GT(pid, 0);
    // Being its own group's leader lets a signal to the group reach the helpers as well, while the
    // session stays that of the test.
    EXPECT_EQ(group, pid);
    EXPECT_EQ(session, ::getsid(0));
}

TEST_F(Mcp, PageBehindStopsTheReadingButNotTheInput) {
    // Must come before the start, or the first pushes would give their room back at once.
    pushes->hold();
    // Two endless writers fill both streams while the shell waits for one input line; that line
    // makes it kill them and answer.
    start("flood",
          "yes flood-line & A=$!; yes err-line >&2 & B=$!; read l; kill $A $B; echo \"pong-$l\"");
    // The flood has begun (however slowly the server started); then it has time to overrun.
    EXPECT_TRUE(pushes->wait([&](auto& p) {
        return !mcp_lines(p, "flood").empty() || !mcp_lines(p, "flood", "mcpLog").empty();
    }));
    std::this_thread::sleep_for(1500ms);
    // Counts one byte more per line for its line feed.
    auto bytes = [&] {
        std::size_t n = 0;
        for (auto& l : mcp_lines(pushes->pushes(), "flood"))
            n += l.size() + 1;
        for (auto& l : mcp_lines(pushes->pushes(), "flood", "mcpLog"))
            n += l.size() + 1;
        return n;
    };
    std::size_t flooded = bytes();
    // Without the page taking anything in, no more than the room (and one push of each reader
    // past it) went out.
    EXPECT_GT(flooded, 0u);
    // The room is shared by both streams, and each of the two readers may have one more push under
    // way when it runs out.
    EXPECT_LE(flooded, vesk::kMcpInFlight + 2 * vesk::kMcpPushMax);
    ok("mcp_send", {{"id", "flood"}, {"line", "ping"}});
    std::this_thread::sleep_for(300ms);
    // The server has its input by now, but its answer waits behind unread output, so the count
    // must not move.
    EXPECT_EQ(bytes(), flooded);
    // Gives the held room back; the readers go on through what is left of the flood until the
    // answer appears.
    pushes->release();
    EXPECT_TRUE(line_arrives("flood", "pong-ping"));
}

TEST_F(Mcp, QuotedIdInEveryPush) {
    // The id is we"ird\__id: a quote and a backslash, the two characters that would break a JSON
    // string if put in unescaped.
    std::string id = "we\"ird\\__id";
    ok("mcp_start",
       {{"id", id}, {"command", "/bin/sh"}, {"args", {"-c", "echo out; echo err >&2"}}});
    EXPECT_EQ(exits_after(id, 1), std::vector<int>{0});
    EXPECT_TRUE(line_arrives(id, "err", "mcpLog"));
    // The id is looked for between commas in its escaped form, in pushes of output, standard error
    // and exit alike.
    for (auto& s : pushes->scripts())
        EXPECT_NE(s.find(",\"we\\\"ird\\\\__id\","), std::string::npos) << s;
    // The id is passed already quoted, so this function must not quote it a second time.
    EXPECT_EQ(vesk::mcp_exit_call("\"a\"", 2, 7), "[\"mcpExit\",\"a\",2,7]");
    EXPECT_EQ(vesk::json_quote("a\n\x01\"\\"), "\"a\\n\\u0001\\\"\\\\\"");
}

TEST_F(Mcp, KillAllHangsUpTerminalsThenKillsServers) {
    auto t1 = ok("term_open", {{"cols", 80}, {"rows", 24}}).get<std::uint32_t>();
    auto t2 = ok("term_open", {{"cols", 80}, {"rows", 24}}).get<std::uint32_t>();
    start("p__a", kEcho);
    start("p__b", "sleep 30");
    // A terminal shows typed text too, but that reads "R$((1+1))R"; "R2R" can come just from a
    // shell that ran the line. Waiting for it makes sure that both shells are up before the kill.
    ok("term_write", {{"id", t1}, {"data", "echo R$((1+1))R\n"}});
    ok("term_write", {{"id", t2}, {"data", "echo R$((1+1))R\n"}});
    EXPECT_TRUE(pushes->wait([&](auto& p) {
        return term_text(p, t1).find("R2R") != std::string::npos &&
               term_text(p, t2).find("R2R") != std::string::npos;
    }));
    vesk::kill_all(native);
    // Both maps are empty as soon as kill_all() returns, whereas the exit reports still have to be
    // waited for.
    EXPECT_TRUE(native.terms.with([](auto& m) { return m.empty(); }));
    EXPECT_TRUE(native.mcps.with([](auto& m) { return m.empty(); }));
    EXPECT_EQ(exits_after("p__a", 1), std::vector<int>{-1});
    EXPECT_EQ(exits_after("p__b", 1), std::vector<int>{-1});
    EXPECT_TRUE(pushes->wait([&](auto& p) { return term_exit(p, t1) && term_exit(p, t2); }));
    // A terminal without a report would give an empty optional, which does not equal 1.
    EXPECT_EQ(term_exit(pushes->pushes(), t1), 1);
    EXPECT_EQ(term_exit(pushes->pushes(), t2), 1);
}

TEST(McpExitSignals, TermSignalRunsKillAllThenEndsTheProgram) {
    // This style starts the test program anew for the child instead of going on in a forked copy,
    // which matters because the statement starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child that re-runs this test; it writes where its parent reads.
    auto pids_of = [](pid_t test) { return "/tmp/vesk-sig-" + std::to_string(test) + ".pids"; };
    std::string pids = pids_of(::getpid());
    // The child starts a terminal and a server, writes both process numbers and signals itself.
    // The file is closed before the signal, since buffered text would be lost with the process.
    // KilledBySignal asks for an end by SIGTERM itself; an ordinary exit after the clean-up would
    // not pass.
    EXPECT_EXIT(
        {
            std::string pids = pids_of(::getppid());
            auto& native = *new vesk::Native;
            vesk::ignore_sigpipe();
            vesk::install_exit_signals(native);
            ::setenv("SHELL", "/bin/sh", 1);
            vesk::term_open(native, std::nullopt, 80, 24);
            vesk::mcp_start(native, "p__s", "sleep", {"30"}, std::nullopt, std::nullopt);
            std::ofstream out(pids);
            native.terms.with([&](auto& m) { out << m.begin()->second->killer->pid() << "\n"; });
            native.mcps.with([&](auto& m) { out << m.begin()->second->child->pid() << "\n"; });
            out.close();
            ::kill(::getpid(), SIGTERM);
            for (;;)
                ::pause();
        },
        ::testing::KilledBySignal(SIGTERM), "");
    std::ifstream in(pids);
    // A missing or short file leaves a zero, which the assertions stop: kill() takes 0 to mean the
    // caller's own process group.
    pid_t shell = 0, server = 0;
    in >> shell >> server;
    ASSERT_GT(shell, 0);
    ASSERT_GT(server, 0);
    // Both children were ended by the clean-up (they are orphans now; init reaps them).
    auto gone = [](pid_t pid) {
        // Signal 0 just asks whether the process exists. One that has ended still counts until it
        // is reaped, hence the polling.
        return eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; });
    };
    EXPECT_TRUE(gone(shell));
    EXPECT_TRUE(gone(server));
    std::filesystem::remove(pids);
}
