// A settings portal for the tests' own D-Bus session: answers the appearance colour scheme and
// announces each new one read from standard input (a number per line: 0 none, 1 dark, 2 light).
// Prints "ready" once it owns the portal's name.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";
// GDBus checks incoming calls against this description, so call_cb only ever sees Read or ReadOne,
// each with two strings.
constexpr const char* kXml = R"(<node>
  <interface name='org.freedesktop.portal.Settings'>
    <method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>
      <arg type='v' direction='out'/></method>
    <method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>
      <arg type='v' direction='out'/></method>
    <signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>
  </interface>
</node>)";

// Shared by main, stdin_cb and call_cb. The callbacks all run from the one main loop, so no lock
// is needed.
guint32 scheme = 0;
GDBusConnection* connection = nullptr;

void call_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    // The & in the format borrows both strings from parameters, so they must not be freed here.
    g_variant_get(parameters, "(&s&s)", &ns, &key);
    if (std::strcmp(ns, "org.freedesktop.appearance") != 0 || std::strcmp(key, "color-scheme") != 0)
        return g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.portal.Error.NotFound", "no such setting");
    GVariant* value = g_variant_new_uint32(scheme);
    // Read wraps the value in one more variant than ReadOne. With scheme 1, ReadOne answers
    // (<uint32 1>,) and Read answers (<<uint32 1>>,).
    if (std::strcmp(method, "Read") == 0) value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

gboolean stdin_cb(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* line = nullptr;
    // End of input or a read error ends the process, so a test can stop the portal by closing its
    // standard input.
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        std::exit(0);
    }
    // Parsing stops at the newline, so "2\n" gives 2. A line without a number gives 0, and larger
    // numbers pass through unchecked.
    scheme = static_cast<guint32>(std::strtoul(line, nullptr, 10));
    g_free(line);
    // The null destination broadcasts the signal to every subscriber on the bus.
    g_dbus_connection_emit_signal(connection, nullptr, kPath, kInterface, "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                "color-scheme", g_variant_new_uint32(scheme)),
                                  nullptr);
    // Flushing first means the "set" line appears only after the signal has been written out to
    // the bus.
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    std::printf("set %u\n", scheme);
    std::fflush(stdout);
    return TRUE;
}

void acquired_cb(GDBusConnection*, const gchar*, gpointer) {
    std::printf("ready\n");
    // Stdout is usually block-buffered on a pipe, so without the flush a waiting test would not
    // see the line.
    std::fflush(stdout);
}

// Also runs when another process already holds the name, since no replace flag is given.
void lost_cb(GDBusConnection*, const gchar*, gpointer) {
    std::fprintf(stderr, "could not own the portal's name\n");
    std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) scheme = static_cast<guint32>(std::strtoul(argv[1], nullptr, 10));
    GError* error = nullptr;
    connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!connection) {
        std::fprintf(stderr, "%s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable{call_cb, nullptr, nullptr, {}};
    // Registered before the name is requested, so a client that sees the name finds the object
    // already there.
    g_dbus_connection_register_object(connection, kPath, info->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
    g_bus_own_name_on_connection(connection, "org.freedesktop.portal.Desktop",
                                 G_BUS_NAME_OWNER_FLAGS_NONE, acquired_cb, lost_cb, nullptr,
                                 nullptr);
    GIOChannel* in = g_io_channel_unix_new(0);
    // G_IO_HUP wakes stdin_cb when the writer closes the pipe, even with no data left.
    g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), stdin_cb, nullptr);
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
