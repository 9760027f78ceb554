// MCP server processes: a server is a child with three pipes; each line it prints is
// pushed to the page, its error lines are pushed as log lines, and its end as one exit report.
#pragma once

#include "core/result.hpp"
#include "native/native.hpp"
#include "native/proc_child.hpp"
#include "native/proc_writer.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// One running server. Its output pipes belong to its two reader threads; the output thread also
// holds `child`, to recognise its own entry and to reap the child whatever happens to the entry.
struct Mcp {
    std::shared_ptr<proc::Child> child;
    std::shared_ptr<proc::Writer> stdin_writer; // the server's standard input ("stdin")
    ~Mcp();
};

constexpr std::size_t kMcpMaxIdBytes = 120;
constexpr std::size_t kMcpLogLines = 2000;
constexpr std::size_t kMcpLogChars = 400;

// Output bytes of one server (its lines and log lines) on their way to the page; past this its
// pipes are not read, and lines waiting together go as one push of at most kMcpPushMax bytes.
constexpr std::size_t kMcpInFlight = 1u << 20;
constexpr std::size_t kMcpPushesInFlight = 16;
constexpr std::size_t kMcpPushMax = 65536;

// The longest output line kept; past it the line's rest is read and dropped, and the cut logged,
// so a server that never ends its line cannot grow this program's memory.
constexpr std::size_t kMcpLineMax = 8u << 20;
inline constexpr const char* kMcpLineCut =
    "an output line longer than 8 MiB was cut there; the rest was dropped";

std::string mcp_line_call(const std::string& quoted_id, std::string_view line);
std::string mcp_log_call(const std::string& quoted_id, std::string_view line);
// The exit report carries the start number that `mcp_start` answered for the server, so the page
// can tell the end of the server it started from that of an earlier one under the same id.
std::string mcp_exit_call(const std::string& quoted_id, int code, std::uint64_t start);

// Answers the server's start number.
Result mcp_start(Native& native, const std::string& id, const std::string& command,
                 const std::vector<std::string>& args,
                 const std::optional<std::map<std::string, std::string>>& env,
                 const std::optional<std::string>& cwd);
Result mcp_send(Native& native, const std::string& id, std::string_view line);
// Removes the server under `id`, if any, kills it and closes its input; does not wait.
void mcp_stop(Native& native, const std::string& id);

} // namespace vesk
