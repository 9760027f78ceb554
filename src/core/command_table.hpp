// The single entry for page requests: the 44 command names with their modes, the handlers the
// program's parts register, and dispatch (immediate on the event loop, deferred on a pool).
#pragma once

#include "args.hpp"
#include "result.hpp"

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace vesk {

enum class Mode { Immediate, Deferred };

struct CommandSpec {
    std::string_view name;
    Mode mode;
};

// The 44 commands in byte order of their names.
const std::array<CommandSpec, 44>& command_specs();
const CommandSpec* find_command(std::string_view name);

struct Request {
    std::string command;
    Json args;
    std::string window; // label of the window that holds the calling webview
};

using Handler = std::function<Result(const Request&, const Args&)>;
using Task = std::function<void()>;

class CommandTable {
  public:
    // `spawn` runs a task on the blocking pool; `post` runs one on the event-loop thread.
    CommandTable(std::function<void(Task)> spawn, std::function<void(Task)> post);

    // Registers the body of one of the 44 commands; throws std::logic_error for another name.
    void add(std::string_view name, Handler handler);

    // Answers the request exactly once through `answer` (on the event-loop thread). Returns false,
    // answering nothing, when the name is not one of the 44.
    bool dispatch(Request request, std::function<void(Result)> answer) const;

  private:
    Result run(const Request& request) const;

    std::function<void(Task)> spawn_;
    std::function<void(Task)> post_;
    std::map<std::string, Handler, std::less<>> handlers_;
};

} // namespace vesk
