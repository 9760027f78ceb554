#include "mcp.hpp"

#include "core/bridge_wire.hpp"
#include "core/text.hpp"
#include "native/proc_lines.hpp"
#include "native/push_credit.hpp"
#include "native/term.hpp"
#include "native/unicode.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

namespace vesk {
namespace {

// Waits for room, but not for ever: a page that takes nothing in for this long still gets the
// rest slowly, and a stopped server still reaches the end of its output and is reaped.
void wait_for_page(proc::PushCredit& credit) {
    credit.wait_room(std::chrono::seconds(10));
}

// Takes lines through `next` while whole ones already wait in `reader`, and pushes them as one
// within the credit. False once `next` met the end of the stream.
template <typename Next>
bool push_waiting_lines(Native& native, const std::shared_ptr<proc::PushCredit>& credit,
                        proc::LineReader& reader, Next&& next) {
    std::vector<std::string> calls;
    std::size_t bytes = 0;
    bool more = next(calls, bytes);
    while (more && bytes < kMcpPushMax && reader.line_ready())
        more = next(calls, bytes);
    if (!calls.empty()) push_main(native, std::move(calls), proc::take_for_push(credit, bytes));
    return more;
}

// Start numbers: one per started server for the program's whole run, page reloads included.
std::atomic<std::uint64_t> g_starts{0};

void mcp_stdout_thread(Native& native, proc::Fd out, std::string id, std::string quoted,
                       std::uint64_t start, std::shared_ptr<proc::Child> child,
                       std::shared_ptr<proc::PushCredit> credit) {
    {
        proc::LineReader reader(out.get(), kMcpLineMax);
        std::string line;
        // Takes one line; false at the end of the stream or on a read error. Bytes that are not
        // UTF-8 become U+FFFD: one bad line must not cost the server its reader.
        auto next = [&](std::vector<std::string>& calls, std::size_t& bytes) {
            auto status = reader.next(line);
            if (status == proc::LineReader::Status::End) return false;
            if (status == proc::LineReader::Status::Invalid) line = lossy(line);
            if (!native::is_blank(line)) {
                bytes += line.size() + 1;
                calls.push_back(mcp_line_call(quoted, line));
            }
            if (reader.cut()) {
                bytes += std::strlen(kMcpLineCut) + 1;
                calls.push_back(mcp_log_call(quoted, kMcpLineCut));
            }
            return true;
        };
        // While the page is behind, the pipe is left unread and the server blocks on it.
        do
            wait_for_page(*credit);
        while (push_waiting_lines(native, credit, reader, next));
    }
    out.reset();

    // Only this thread's own server is taken out; a newer one under the same id stays.
    std::shared_ptr<Mcp> own;
    native.mcps.with([&](auto& mcps) {
        auto it = mcps.find(id);
        if (it != mcps.end() && it->second->child == child) {
            own = std::move(it->second);
            mcps.erase(it);
        }
    });
    int code = -1;
    if (own) {
        own->stdin_writer->close();
        proc::ExitStatus st = child->wait();
        code = st.waited && st.exited ? st.code : -1;
        own.reset();
    }
    push_main(native, {mcp_exit_call(quoted, code, start)});
    // A stopped or replaced server was killed; reap it so that it leaves no zombie behind.
    if (!child->reaped()) child->wait();
}

void mcp_stderr_thread(Native& native, proc::Fd err, std::string quoted,
                       std::shared_ptr<proc::PushCredit> credit) {
    // Enough bytes for the first 400 characters and a carriage return.
    proc::LineReader reader(err.get(), kMcpLogChars * 4 + 1);
    std::string line;
    std::size_t pushed = 0;
    // Takes one line; false at the end of the stream.
    auto next = [&](std::vector<std::string>& calls, std::size_t& bytes) {
        auto status = reader.next(line);
        if (status == proc::LineReader::Status::End) return false;
        // Past the kept lines the rest is read and dropped, so a chatty server is never ended by
        // writing to a closed pipe.
        if (pushed >= kMcpLogLines) return true;
        if (status == proc::LineReader::Status::Invalid) line = lossy(line);
        std::string kept = cut_chars(line, kMcpLogChars);
        bytes += kept.size() + 1;
        calls.push_back(mcp_log_call(quoted, kept));
        ++pushed;
        return true;
    };
    do
        if (pushed < kMcpLogLines) wait_for_page(*credit);
    while (push_waiting_lines(native, credit, reader, next));
}

// Takes the entry out and ends its server; the caller holds the lock.
void end_server(const std::shared_ptr<Mcp>& mcp) {
    mcp->child->signal(SIGKILL);
    mcp->stdin_writer->close();
}

Result could_not_start(const std::string& command, int err) {
    return Result::fail("could not start " + command + ": " + proc::os_error(err));
}

} // namespace

Mcp::~Mcp() {
    if (stdin_writer) stdin_writer->close();
}

std::string mcp_line_call(const std::string& quoted_id, std::string_view line) {
    return "[\"mcp\"," + quoted_id + "," + json_quote(line) + "]";
}

std::string mcp_log_call(const std::string& quoted_id, std::string_view line) {
    return "[\"mcpLog\"," + quoted_id + "," + json_quote(line) + "]";
}

std::string mcp_exit_call(const std::string& quoted_id, int code, std::uint64_t start) {
    return "[\"mcpExit\"," + quoted_id + "," + std::to_string(code) + "," + std::to_string(start) +
           "]";
}

Result mcp_start(Native& native, const std::string& id, const std::string& command,
                 const std::vector<std::string>& args,
                 const std::optional<std::map<std::string, std::string>>& env,
                 const std::optional<std::string>& cwd) {
    // 1-2.
    if (id.empty() || id.size() > kMcpMaxIdBytes) return Result::fail("bad id");
    mcp_stop(native, id);

    // 3. The child and its three pipes.
    auto in = proc::make_pipe();
    if (!in) return could_not_start(command, errno);
    auto out = proc::make_pipe();
    if (!out) return could_not_start(command, errno);
    auto err = proc::make_pipe();
    if (!err) return could_not_start(command, errno);

    proc::SpawnOptions options;
    options.program = command;
    options.argv.push_back(command);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    std::vector<std::pair<std::string, std::string>> overrides;
    if (env) overrides.assign(env->begin(), env->end());
    options.env = proc::environment_with(overrides);
    std::error_code ec;
    if (cwd && !cwd->empty() && std::filesystem::is_directory(*cwd, ec)) options.cwd = *cwd;
    options.in = in->read.get();
    options.out = out->write.get();
    options.err = err->write.get();

    // 4. Start it.
    auto spawned = proc::spawn(options);
    if (auto* e = std::get_if<int>(&spawned)) return could_not_start(command, *e);
    auto child = std::get<std::shared_ptr<proc::Child>>(std::move(spawned));

    // 5. The child's ends are its own now; only the ends of this side stay open here, so the
    // readers see the end of the streams when the server ends. (All three pipes always exist,
    // so "no stdin" and "no stdout" cannot arise.)
    in->read.reset();
    out->write.reset();
    err->write.reset();

    // 6-7.
    std::string quoted = json_quote(id);
    const std::uint64_t start = ++g_starts;
    auto mcp = std::make_shared<Mcp>();
    mcp->child = child;
    mcp->stdin_writer = proc::Writer::make(std::move(in->write));
    std::shared_ptr<Mcp> stale;
    native.mcps.with([&](auto& mcps) {
        auto it = mcps.find(id);
        if (it != mcps.end()) {
            stale = std::move(it->second);
            end_server(stale);
        }
        mcps[id] = mcp;
    });
    stale.reset();
    mcp.reset();

    // 8. The readers, which share one credit.
    auto credit = std::make_shared<proc::PushCredit>(kMcpInFlight, kMcpPushesInFlight);
    try {
        std::thread(mcp_stdout_thread, std::ref(native), std::move(out->read), id, quoted, start,
                    child, credit)
            .detach();
    } catch (const std::system_error& e) {
        native.mcps.with([&](auto& mcps) {
            auto it = mcps.find(id);
            if (it != mcps.end() && it->second->child == child) {
                end_server(it->second);
                mcps.erase(it);
            }
        });
        child->wait();
        return could_not_start(command, e.code().value());
    }
    try {
        std::thread(mcp_stderr_thread, std::ref(native), std::move(err->read), quoted, credit)
            .detach();
    } catch (const std::system_error&) {
        // No log reader: the error pipe closes and the server runs on without one.
    }
    return Result::ok(Json(start));
}

Result mcp_send(Native& native, const std::string& id, std::string_view line) {
    std::string data(line);
    for (char& c : data)
        if (c == '\n') c = ' ';
    data += '\n';
    std::optional<std::string> failure;
    bool running = native.mcps.with([&](auto& mcps) {
        auto it = mcps.find(id);
        if (it == mcps.end()) return false;
        // One write of the line with its line feed, so concurrent lines never interleave.
        failure = it->second->stdin_writer->write(data);
        return true;
    });
    if (!running) return Result::fail("that server isn't running");
    if (failure) return Result::fail(*failure);
    return Result::ok();
}

void mcp_stop(Native& native, const std::string& id) {
    std::shared_ptr<Mcp> gone;
    native.mcps.with([&](auto& mcps) {
        auto it = mcps.find(id);
        if (it == mcps.end()) return;
        gone = std::move(it->second);
        mcps.erase(it);
        end_server(gone);
    });
}

} // namespace vesk
