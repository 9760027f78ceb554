/*
 * Connects command names to the native functions that carry them out. Each handler unpacks its
 * named arguments, calls one function and hands back that function's Result, so folder permission
 * and file errors are decided there and not here. Apart from pc_check, the handlers share one
 * Native object through a pointer.
 */
#include "commands.hpp"

#include "native/capture.hpp"
#include "native/files.hpp"
#include "native/pc_check.hpp"
#include "native/roots.hpp"
#include "native/walk.hpp"

namespace vesk {

void add_local_tool_commands(CommandTable& table, Native& state,
                             std::function<std::optional<std::string>()> pick_folder_dialog) {
    // The handlers copy this pointer and run long after this function has returned; capturing the
    // parameter `state` by reference would read less clearly about what has to stay alive.
    Native* n = &state;
    table.add("folders",
              [n](const Request&, const Args&) { return Result::ok(native::folders(*n)); });
    table.add("forget_folder", [n](const Request&, const Args& a) {
        // The function answers with an error text, and an empty one means success, which becomes a
        // null result.
        auto failure = native::forget_folder(*n, a.text("path"));
        return failure.empty() ? Result::ok(nullptr) : Result::fail(failure);
    });
    // The dialog function is moved into the handler, which owns it from then on.
    table.add("pick_folder",
              [n, dialog = std::move(pick_folder_dialog)](const Request&, const Args&) {
                  std::optional<std::string> chosen;
                  try {
                      // An empty function is skipped, so a table built without a dialog behaves as
                      // if the person had cancelled.
                      if (dialog) chosen = dialog();
                  } catch (...) {
                      // A failed wait for the dialog counts as no answer.
                      chosen.reset();
                  }
                  return native::pick_folder(*n, chosen);
              });
    table.add("fs_list",
              [n](const Request&, const Args& a) { return native::fs_list(*n, a.text("path")); });
    // An absent "max" is passed on as absent, which leaves the default to fs_read.
    table.add("fs_read", [n](const Request&, const Args& a) {
        return native::fs_read(*n, a.text("path"), a.opt_u64("max"));
    });
    table.add("fs_read_data", [n](const Request&, const Args& a) {
        return native::fs_read_data(*n, a.text("path"));
    });
    table.add("fs_write", [n](const Request&, const Args& a) {
        return native::fs_write(*n, a.text("path"), a.text("text"), a.opt_bool("exec"));
    });
    table.add("fs_mkdir",
              [n](const Request&, const Args& a) { return native::fs_mkdir(*n, a.text("path")); });
    table.add("fs_remove",
              [n](const Request&, const Args& a) { return native::fs_remove(*n, a.text("path")); });
    table.add("fs_rename", [n](const Request&, const Args& a) {
        return native::fs_rename(*n, a.text("from"), a.text("to"));
    });
    table.add("fs_find", [n](const Request&, const Args& a) {
        return native::fs_find(*n, a.text("path"), a.text("pattern"), a.opt_u64("max"));
    });
    table.add("fs_search", [n](const Request&, const Args& a) {
        return native::fs_search(*n, a.text("path"), a.text("query"), a.opt_u64("max"));
    });
    table.add("run_command", [n](const Request&, const Args& a) {
        return native::run_command(*n, a.text("cwd"), a.text("command"), a.opt_u64("timeoutMs"));
    });
    table.add("pc_check",
              [](const Request&, const Args& a) { return native::pc_check(a.text("topic")); });
}

} // namespace vesk
