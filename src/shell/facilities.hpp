// The shell's small facilities, one file each: opener, notifications, folder dialog, start at
// login, window-state persistence, global shortcut, the deep-link scheme registration, the
// desktop's light or dark preference, the screen (pointer, monitors, capture) and the tray icon.
#pragma once

#include "gobj.hpp"

#include "core/quick_rules.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk::shell {

class Window;

// Hands an address to the system's default handler; errors are ignored.
void open_uri(const std::string& uri);

// Shows a system notification; errors are ignored.
void send_notification(GApplication* app, const std::string& title, const std::string& body);

// Saves every download of the context's webviews under a free name in the downloads folder
// ("name (1).html" when "name.html" is taken), never over an existing file, and tells the person
// where it went with a notification.
void handle_downloads(WebKitWebContext* context, GApplication* app);

// Asks for a folder; `done` gets the chosen path, or nothing when cancelled. Event-loop thread.
void choose_folder(GtkWindow* parent, std::function<void(std::optional<std::string>)> done);

// Start at login through an XDG autostart entry that launches the program with `args`.
namespace autostart {
std::filesystem::path entry_path();
bool is_enabled();
// Each answers what went wrong, in a sentence for the person, or nothing.
std::optional<std::string> enable(const std::string& exe, const std::string& args);
std::optional<std::string> disable();
} // namespace autostart

// Restores the saved size, position, maximized, decorations and full-screen state of a window
// and keeps saving it; visibility is neither saved nor restored.
void track_window_state(Window& window);
void save_window_states();

// Grabs the key combination (keybinder syntax) for the whole X display; returns an error text.
std::optional<std::string> bind_global_shortcut(const char* accelerator,
                                                std::function<void()> on_press);

// Registers this program as the handler of `scheme` links for the user; errors are ignored.
void register_scheme_handler(const std::string& identifier, const std::string& name,
                             const std::string& exe, const std::string& scheme);

// The desktop's light or dark preference: the settings portal's colour scheme where a portal
// answers, else a dark GTK theme or GTK's dark preference as the desktop set it. Event-loop
// thread; `changed` runs there each time the answer changes, from the first call on.
void follow_desktop_appearance(std::function<void(bool dark)> changed);
bool desktop_prefers_dark();

// The absolute path of the running executable.
std::string executable_path();

// The screen, event-loop thread only. Positions and sizes are physical pixels of the desktop.
namespace screen {
// The pointer's position, or the reason it cannot be read.
std::variant<std::pair<double, double>, std::string> pointer();
std::vector<Monitor> monitors();
// The primary monitor's scale, if there is a primary monitor.
std::optional<double> primary_scale();
// A full picture of the display that holds the point (logical points of the desktop), else of
// the first display; or why none could be taken.
std::variant<GObjectPtr<GdkPixbuf>, std::string> capture_display_at(int x, int y);
} // namespace screen

// Scales a picture to `width` × `height` (linear filter), encodes it as JPEG of `quality` and
// answers "data:image/jpeg;base64,…" as a JSON text, or fails with the encoder's error text.
// Any thread.
Result jpeg_data_url(GdkPixbuf* picture, int width, int height, int quality);

// The status-area icon with its menu. Event-loop thread.
struct TrayItem {
    enum class Kind { Plain, Check, Separator };
    Kind kind = Kind::Plain;
    std::string id;
    std::string label;
    bool checked = false;
};
struct TraySpec {
    std::string id;
    std::string tooltip;
    std::string_view png; // the icon image
    std::vector<TrayItem> items;
    // The chosen item's id, and for a check item its mark after the click.
    std::function<void(const std::string& id, bool checked)> on_item;
};
// Builds and shows the icon; answers the first error. The icon stays for the rest of the run.
// Where its image cannot be stored anywhere, the program runs without an icon and says so on
// standard error.
std::optional<std::string> create_tray(TraySpec spec);
// Sets the mark of a check item without calling `on_item`; nothing without a tray or such item.
void set_tray_check(const std::string& id, bool checked);

} // namespace vesk::shell
