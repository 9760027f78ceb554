// Registers the terminal, MCP server and plugin removal commands.
#pragma once

#include "core/command_table.hpp"
#include "native/native.hpp"

namespace vesk {

// term_open, term_write, term_resize, term_close, mcp_start, mcp_send, mcp_stop, plugin_remove.
// `native` must outlive the table and every terminal and server (their threads refer to it).
void add_process_commands(CommandTable& table, Native& native);

} // namespace vesk
