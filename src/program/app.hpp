// What the program's parts share: the shell, the application context and the shared records.
#pragma once

#include "core/command_table.hpp"
#include "core/context.hpp"
#include "core/state.hpp"
#include "native/native.hpp"
#include "shell/shell.hpp"

#include <functional>

namespace vesk {

struct App {
    shell::Shell& shell;
    const AppContext& context;
    State& state;
    Native& native;
    CommandTable& commands;
    // Closes the browser pane; set once its commands are registered.
    std::function<void()> close_browser_pane;
};

} // namespace vesk
