/*
 * Builds desktop entries as GLib key files and recognises them again from their text. Both writers
 * start from the same application entry, add their own keys and serialise the result. Recognition
 * runs the other way: it recovers the program path from the Exec line, writes the entry anew and
 * compares the two texts. Quoting, key order and the recovery step therefore have to change
 * together.
 */
#include "desktop_entry.hpp"

#include <glib.h>

#include <memory>

namespace vesk {
namespace {

struct KeyFileFree {
    void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;

// A new entry of an application: its type, name and command line.
KeyFile application(const std::string& name, const std::string& exec) {
    // The setting order is the order in the file, and is_scheme_handler_entry compares whole
    // texts, so moving a line here makes entries already on disk unrecognised.
    KeyFile k(g_key_file_new());
    g_key_file_set_string(k.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE,
                          G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
    g_key_file_set_string(k.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, name.c_str());
    g_key_file_set_string(k.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, exec.c_str());
    g_key_file_set_boolean(k.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
    return k;
}

std::string text_of(GKeyFile* k) {
    gsize size = 0;
    std::unique_ptr<gchar, decltype(&g_free)> data(g_key_file_to_data(k, &size, nullptr), g_free);
    return std::string(data.get(), size);
}

} // namespace

// The path /opt/a$b/50% becomes "/opt/a\$b/50%%", quotes included. Saving it as a key-file string
// then doubles the backslash in the file, and reading the string undoes that layer only.
std::string desktop_exec_arg(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%'; // a field code otherwise
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string autostart_entry(const std::string& name, const std::string& exe,
                            const std::string& args) {
    KeyFile k = application(name, desktop_exec_arg(exe) + " " + args);
    g_key_file_set_boolean(k.get(), kGroup, "X-GNOME-Autostart-enabled", TRUE);
    return text_of(k.get());
}

std::string scheme_handler_entry(const std::string& name, const std::string& exe,
                                 const std::string& scheme) {
    // The field code is added after quoting; passed through desktop_exec_arg it would turn into a
    // literal "%%u" and no link would arrive.
    KeyFile k = application(name, desktop_exec_arg(exe) + " %u");
    g_key_file_set_boolean(k.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY, TRUE);
    std::string mime = "x-scheme-handler/" + scheme;
    const gchar* types[] = {mime.c_str()};
    g_key_file_set_string_list(k.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, types, 1);
    return text_of(k.get());
}

bool desktop_entry_hidden(std::string_view text) {
    KeyFile k(g_key_file_new());
    // Text that does not parse as a key file counts as not hidden.
    if (!g_key_file_load_from_data(k.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr))
        return false;
    // A missing or unreadable value leaves the entry in place.
    return g_key_file_get_boolean(k.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr);
}

bool is_scheme_handler_entry(const std::string& text, const std::string& name,
                             const std::string& scheme) {
    KeyFile k(g_key_file_new());
    if (!g_key_file_load_from_data(k.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr))
        return false;
    std::unique_ptr<gchar, decltype(&g_free)> exec(
        g_key_file_get_string(k.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr), g_free);
    // A missing Exec key gives an empty line, which fails the suffix test below.
    std::string_view line = exec ? exec.get() : "";
    if (!line.ends_with(" %u")) return false;
    line.remove_suffix(3);
    // The program as desktop_exec_arg quoted it: one argument, its field-code escape undone.
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(std::string(line).c_str(), nullptr, &argv, nullptr)) return false;
    std::unique_ptr<gchar*, decltype(&g_strfreev)> args(argv, g_strfreev);
    // Exactly one argument may remain. An unquoted path with a space, or extra options, splits
    // into more and is refused.
    if (!argv[0] || argv[1]) return false;
    std::string exe;
    // Turns each "%%" back into one "%", so that quoting the path again gives the same Exec text:
    // /opt/50%% is read as /opt/50%.
    for (const char* c = argv[0]; *c; ++c) {
        exe += *c;
        if (*c == '%' && c[1] == '%') ++c;
    }
    // Exactly the entry this program writes, for whichever program it names.
    return text == scheme_handler_entry(name, exe, scheme);
}

} // namespace vesk
