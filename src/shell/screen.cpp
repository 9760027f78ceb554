/*
 * Reads the pointer, the monitors and the screen's contents through GDK, and turns pictures into
 * JPEG data URLs. Pointer and monitor readings are multiplied by the scale factor, while
 * capture_display_at works in GDK's logical points. Failures come back as text or a failed Result,
 * except that monitors() answers an empty list and primary_scale() answers nothing.
 */
#include "facilities.hpp"

#include "core/base64.hpp"

namespace vesk::shell {
namespace screen {

std::variant<std::pair<double, double>, std::string> pointer() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
    // A missing display or seat carries through as null, so this one test covers all three
    // lookups.
    if (!device) return std::string("the pointer's position cannot be read: no pointer device");
    GdkScreen* where = nullptr;
    int x = 0, y = 0;
    gdk_device_get_position(device, &where, &x, &y);
    // GDK speaks in logical points, one scale for the whole X screen.
    int s = where ? gdk_window_get_scale_factor(gdk_screen_get_root_window(where)) : 1;
    return std::pair<double, double>(double(x) * s, double(y) * s);
}

std::vector<Monitor> monitors() {
    std::vector<Monitor> list;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return list;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        if (!m) continue;
        GdkRectangle g;
        gdk_monitor_get_geometry(m, &g);
        double s = gdk_monitor_get_scale_factor(m);
        // Each monitor is scaled by its own factor: at scale 2, one of 1920x1080 points at x 1920
        // is listed as 3840x2160 at x 3840.
        list.push_back({g.x * s, g.y * s, g.width * s, g.height * s, s});
    }
    return list;
}

std::optional<double> primary_scale() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* m = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!m) return std::nullopt;
    return double(gdk_monitor_get_scale_factor(m));
}

// Takes logical points, unlike what pointer() answers: a pointer reported at (1400, 800) on a
// scale of 2 is (700, 400) here.
std::variant<GObjectPtr<GdkPixbuf>, std::string> capture_display_at(int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::string("no display connection");
    GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (!m) return std::string("no screen");
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    // X11 keeps the whole desktop in the root window; this reads the monitor's part of it.
    GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    GdkPixbuf* picture =
        root ? gdk_pixbuf_get_from_window(root, g.x, g.y, g.width, g.height) : nullptr;
    if (!picture) return std::string("the display could not be captured");
    return adopt(picture);
}

} // namespace screen

Result jpeg_data_url(GdkPixbuf* picture, int width, int height, int quality) {
    // Owns the resized copy until encoding is done; the caller's picture is neither changed nor
    // released.
    GObjectPtr<GdkPixbuf> scaled;
    if (width != gdk_pixbuf_get_width(picture) || height != gdk_pixbuf_get_height(picture)) {
        scaled = adopt(gdk_pixbuf_scale_simple(picture, width, height, GDK_INTERP_BILINEAR));
        if (!scaled) return Result::fail("the picture could not be scaled");
        picture = scaled.get();
    }
    gchar* bytes = nullptr;
    gsize size = 0;
    GErrorBox error;
    // Save options travel as text. The JPEG writer accepts 0 to 100 and refuses other values,
    // which ends in the failed Result below.
    std::string q = std::to_string(quality);
    // The JPEG writer takes the colour channels and leaves any alpha channel out.
    if (!gdk_pixbuf_save_to_buffer(picture, &bytes, &size, "jpeg", error.out(), "quality",
                                   q.c_str(), nullptr))
        return Result::fail(error.message());
    // The buffer comes from GLib's allocator, so it is released with g_free, even if building the
    // string throws.
    GCharPtr owned(bytes);
    std::string url = "data:image/jpeg;base64,";
    append_base64(url, std::string_view(bytes, size));
    return Result::ok(std::move(url));
}

} // namespace vesk::shell
