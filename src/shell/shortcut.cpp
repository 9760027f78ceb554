/*
 * Binds a system-wide key combination through keybinder on X11, answering nothing on success and
 * an error text otherwise.
 */
#include "facilities.hpp"

#include <gdk/gdkx.h>
#include <keybinder.h>

namespace vesk::shell {

std::optional<std::string> bind_global_shortcut(const char* accelerator,
                                                std::function<void()> on_press) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return std::string("global shortcuts need an X11 display");
    // Keybinder must be initialised before the first bind, and only once the display is known to
    // be X11.
    static bool initialised = false;
    if (!initialised) keybinder_init(), initialised = true;
    // The handler lives as long as the program: the grab is never released.
    auto* handler = new std::function<void()>(std::move(on_press));
    // Keybinder takes a plain C callback, so the lambda captures nothing and reaches the handler
    // through the user data pointer.
    bool ok = keybinder_bind(
        accelerator,
        [](const char*, void* data) { (*static_cast<std::function<void()>*>(data))(); }, handler);
    if (!ok) {
        delete handler;
        return std::string("the key combination is taken by another application");
    }
    return std::nullopt;
}

} // namespace vesk::shell
