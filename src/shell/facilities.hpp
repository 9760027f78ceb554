// The shell's small facilities, one file each: opener, notifications, folder dialog, start at
// login, window-state persistence, global shortcut and the deep-link scheme registration.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vesk::shell {

class Window;

// Hands an address to the system's default handler; errors are ignored.
void open_uri(const std::string& uri);

// Shows a system notification; errors are ignored.
void send_notification(GApplication* app, const std::string& title, const std::string& body);

// Asks for a folder; `done` gets the chosen path, or nothing when cancelled. Event-loop thread.
void choose_folder(GtkWindow* parent, std::function<void(std::optional<std::string>)> done);

// Start at login through an XDG autostart entry that launches the program with `args`.
namespace autostart {
std::filesystem::path entry_path();
bool is_enabled();
bool enable(const std::string& exe, const std::string& args);
bool disable();
} // namespace autostart

// Restores the saved size, position, maximized, decorations and full-screen state of a window
// and keeps saving it; visibility is neither saved nor restored.
void track_window_state(Window& window);
void save_window_states();

// Grabs the key combination (keybinder syntax) for the whole X display; returns an error text.
std::optional<std::string> bind_global_shortcut(const char* accelerator, std::function<void()> on_press);

// Registers this program as the handler of `scheme` links for the user; errors are ignored.
void register_scheme_handler(const std::string& identifier, const std::string& name, const std::string& exe,
                             const std::string& scheme);

// The absolute path of the running executable.
std::string executable_path();

} // namespace vesk::shell
