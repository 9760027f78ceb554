/*
 * Holds the fixed list of command names with their modes and routes each request to the handler
 * added for its name. dispatch finds the mode, then either runs the handler and answers before it
 * returns, or passes the work to spawn_ and the result back through post_. Both ways go through
 * run, which turns a missing handler or a standard exception into a failed Result. Handlers must
 * be added before deferred work starts, because spawned tasks read handlers_ without a lock.
 */
#include "command_table.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace vesk {

const std::array<CommandSpec, 44>& command_specs() {
    using enum Mode;
    // The size is written out here and in the return type, so a new command changes both. Surplus
    // entries do not compile, but too few leave blank specs at the end.
    static const std::array<CommandSpec, 44> specs = {{
        {"browser_act", Deferred},
        {"browser_bounds", Immediate},
        {"browser_close", Immediate},
        {"browser_go", Immediate},
        {"browser_open", Deferred},
        {"browser_url", Immediate},
        {"capture", Deferred},
        {"chrome_colors", Immediate},
        {"drag_window", Immediate},
        {"focus_main", Immediate},
        {"folders", Immediate},
        {"forget_folder", Immediate},
        {"fs_find", Deferred},
        {"fs_list", Immediate},
        {"fs_mkdir", Immediate},
        {"fs_read", Immediate},
        {"fs_read_data", Immediate},
        {"fs_remove", Immediate},
        {"fs_rename", Immediate},
        {"fs_search", Deferred},
        {"fs_write", Immediate},
        {"get_login", Immediate},
        {"info", Immediate},
        {"mcp_send", Immediate},
        {"mcp_start", Immediate},
        {"mcp_stop", Immediate},
        {"notify", Immediate},
        {"open_link", Immediate},
        {"pc_check", Deferred},
        {"pick_folder", Deferred},
        {"plugin_remove", Immediate},
        {"quick_close", Immediate},
        {"quick_submit", Deferred},
        {"run_command", Deferred},
        {"screen_settings", Immediate},
        {"set_login", Immediate},
        {"set_theme", Immediate},
        {"sign_in", Deferred},
        {"term_close", Immediate},
        {"term_open", Immediate},
        {"term_resize", Immediate},
        {"term_write", Immediate},
        {"toggle_zoom", Immediate},
        {"ui_ready", Immediate},
    }};
    return specs;
}

const CommandSpec* find_command(std::string_view name) {
    const auto& specs = command_specs();
    auto it = std::find_if(specs.begin(), specs.end(),
                           [&](const CommandSpec& s) { return s.name == name; });
    // Points into the static table, so it stays valid after the call; null means the name is
    // unknown.
    return it == specs.end() ? nullptr : &*it;
}

CommandTable::CommandTable(std::function<void(Task)> spawn, std::function<void(Task)> post)
    : spawn_(std::move(spawn)), post_(std::move(post)) {}

void CommandTable::add(std::string_view name, Handler handler) {
    // dispatch turns away names outside the list, so a handler under such a name could not be
    // reached through it. Adding a listed name twice replaces the earlier handler.
    if (!find_command(name)) throw std::logic_error("not a command: " + std::string(name));
    handlers_[std::string(name)] = std::move(handler);
}

Result CommandTable::run(const Request& request) const {
    auto it = handlers_.find(request.command);
    // Reached by a name that is listed but has no handler; dispatch still answers it and returns
    // true.
    if (it == handlers_.end())
        return Result::fail(request.command + " is not available in this version of vesk AI");
    try {
        // Args refers to the request's JSON, so a handler must not keep it beyond its own call.
        Args args(request.command, request.args);
        return it->second(request, args);
    } catch (const ArgError& e) {
        return Result::fail(e.what());
    } catch (const std::exception& e) {
        // A fault inside one command must not take the event loop down with it.
        return Result::fail(e.what());
    }
}

bool CommandTable::dispatch(Request request, std::function<void(Result)> answer) const {
    const CommandSpec* spec = find_command(request.command);
    // False means `answer` was not called and the caller still has to deal with the request.
    if (!spec) return false;
    if (spec->mode == Mode::Immediate) {
        answer(run(request));
        return true;
    }
    // Both outlive this call, since the task runs after dispatch has returned. The task also
    // captures `this`, so the table must outlive the work it has spawned.
    auto req = std::make_shared<Request>(std::move(request));
    auto done = std::make_shared<std::function<void(Result)>>(std::move(answer));
    // The answer holds page objects of the event-loop thread: hand it over with the result so
    // the pool thread keeps no reference that could end up releasing it there.
    spawn_([this, req, done = std::move(done)]() mutable {
        // Runs on the spawned thread. As run catches standard exceptions, a handler that throws
        // one still gets its failure posted back.
        auto result = std::make_shared<Result>(run(*req));
        post_([done = std::move(done), result] { (*done)(std::move(*result)); });
    });
    return true;
}

} // namespace vesk
