#include "facilities.hpp"

#include <gio/gio.h>

#include <cstring>
#include <optional>

namespace vesk::shell {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// What the desktop says, from each source it may speak through. Event-loop thread only.
struct Appearance {
    std::function<void(bool dark)> changed;
    // The settings portal's color-scheme: dark, light, or no preference / no portal.
    std::optional<bool> portal;
    // GTK's own dark preference as the desktop set it before the program touched it.
    bool gtk_prefers_dark = false;
    GObjectPtr<GDBusConnection> bus;
    bool last = false;
};

Appearance& appearance() {
    static Appearance a;
    return a;
}

bool theme_is_dark() {
    gchar* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name, nullptr);
    GCharPtr owned(name);
    if (!name) return false;
    GCharPtr lower(g_ascii_strdown(name, -1));
    return g_str_has_suffix(lower.get(), "-dark") || g_str_has_suffix(lower.get(), ":dark");
}

bool dark_now() {
    Appearance& a = appearance();
    if (a.portal) return *a.portal;
    return a.gtk_prefers_dark || theme_is_dark();
}

void tell_if_changed() {
    Appearance& a = appearance();
    bool dark = dark_now();
    if (dark == a.last) return;
    a.last = dark;
    if (a.changed) a.changed(dark);
}

// color-scheme: 1 prefers dark, 2 prefers light, 0 (or anything else) no preference. Older
// portals wrap the value in one more variant.
std::optional<bool> scheme_of(GVariant* value) {
    GVariant* v = g_variant_ref(value);
    while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    std::optional<bool> dark;
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
        guint32 scheme = g_variant_get_uint32(v);
        if (scheme == 1) dark = true;
        if (scheme == 2) dark = false;
    }
    if (v) g_variant_unref(v);
    return dark;
}

void setting_changed_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer) {
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    if (std::strcmp(ns, kNamespace) == 0 && std::strcmp(key, kKey) == 0) {
        appearance().portal = scheme_of(value);
        tell_if_changed();
    }
    g_variant_unref(value);
}

void read_cb(GObject* source, GAsyncResult* result, gpointer older);

// Asynchronous, so a portal that is slow to start never holds up the windows. Portals before
// ReadOne answer Read, with the value wrapped once more.
void read_setting(GDBusConnection* bus, bool older) {
    g_dbus_connection_call(bus, kPortalName, kPortalPath, kSettings, older ? "Read" : "ReadOne",
                           g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, read_cb,
                           GINT_TO_POINTER(older ? 1 : 0));
}

void read_cb(GObject* source, GAsyncResult* result, gpointer older) {
    GErrorBox error;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
    if (!reply && !older &&
        g_error_matches(*error.out(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD))
        return read_setting(G_DBUS_CONNECTION(source), true);
    // No portal, or one without the setting: the GTK theme speaks for the desktop.
    if (!reply) return;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    appearance().portal = scheme_of(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    tell_if_changed();
}

void theme_changed_cb(GtkSettings*, GParamSpec*, gpointer) {
    tell_if_changed();
}

} // namespace

bool desktop_prefers_dark() {
    return dark_now();
}

void follow_desktop_appearance(std::function<void(bool dark)> changed) {
    Appearance& a = appearance();
    a.changed = std::move(changed);
    gboolean prefer = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer, nullptr);
    a.gtk_prefers_dark = prefer != FALSE;
    a.last = dark_now();
    g_signal_connect(gtk_settings_get_default(), "notify::gtk-theme-name",
                     G_CALLBACK(theme_changed_cb), nullptr);
    a.bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!a.bus) return;
    g_dbus_connection_signal_subscribe(a.bus.get(), kPortalName, kSettings, "SettingChanged",
                                       kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                       setting_changed_cb, nullptr, nullptr);
    read_setting(a.bus.get(), false);
}

} // namespace vesk::shell
