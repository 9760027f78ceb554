// Registers the local tools' commands in the command table: folders, forget_folder, pick_folder,
// the seven file commands, fs_find, fs_search, run_command and pc_check.
#pragma once

#include "core/command_table.hpp"
#include "native/native.hpp"

#include <functional>
#include <optional>
#include <string>

namespace vesk {

// `pick_folder_dialog` shows the system's folder dialog and blocks the calling (pool) thread until
// the person answers: the chosen folder's path, or nothing when cancelled. `native` must outlive
// the table.
void add_local_tool_commands(CommandTable& table, Native& native,
                             std::function<std::optional<std::string>()> pick_folder_dialog);

} // namespace vesk
