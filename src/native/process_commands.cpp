/*
 * Binds command names to the terminal, server and plugin functions. Each handler ignores the
 * request, reads its named arguments and calls one function with the shared `Native`. Opening,
 * starting, writing, sending and removing pass that function's result on, while resizing, closing
 * and stopping answer ok once the call returns.
 */
#include "process_commands.hpp"

#include "native/mcp.hpp"
#include "native/plugin_remove.hpp"
#include "native/term.hpp"

namespace vesk {

void add_process_commands(CommandTable& table, Native& native) {
    // Handlers copy this pointer, so they can run after this function has returned.
    Native* n = &native;
    table.add("term_open", [n](const Request&, const Args& a) {
        auto cwd = a.opt_text("cwd");
        auto cols = a.u16("cols");
        auto rows = a.u16("rows");
        return term_open(*n, cwd, cols, rows);
    });
    table.add("term_write", [n](const Request&, const Args& a) {
        // Reading arguments in separate statements fixes their order; within a single call C++
        // leaves it open.
        auto id = a.u32("id");
        return term_write(*n, id, a.text("data"));
    });
    table.add("term_resize", [n](const Request&, const Args& a) {
        auto id = a.u32("id");
        auto cols = a.u16("cols");
        auto rows = a.u16("rows");
        term_resize(*n, id, cols, rows);
        return Result::ok();
    });
    table.add("term_close", [n](const Request&, const Args& a) {
        term_close(*n, a.u32("id"));
        return Result::ok();
    });
    table.add("mcp_start", [n](const Request&, const Args& a) {
        auto id = a.text("id");
        auto command = a.text("command");
        auto args = a.texts("args");
        auto env = a.opt_text_map("env");
        auto cwd = a.opt_text("cwd");
        return mcp_start(*n, id, command, args, env, cwd);
    });
    table.add("mcp_send", [n](const Request&, const Args& a) {
        auto id = a.text("id");
        return mcp_send(*n, id, a.text("line"));
    });
    table.add("mcp_stop", [n](const Request&, const Args& a) {
        mcp_stop(*n, a.text("id"));
        return Result::ok();
    });
    table.add("plugin_remove",
              [n](const Request&, const Args& a) { return plugin_remove(*n, a.text("name")); });
}

} // namespace vesk
