/*
 * Remembers window geometry between runs in a JSON file, one entry per window label. The first use
 * of the shared map loads the file. After that the map is the working copy, which the GTK signal
 * handlers update as a window moves, resizes or changes state. Tracking a window first applies its
 * saved entry, then connects those handlers. Hiding a tracked window writes the whole map back,
 * entries of windows not opened in this run included.
 */
#include "facilities.hpp"
#include "window.hpp"

#include "core/result.hpp"
#include "core/settings.hpp"

#include <climits>
#include <fstream>
#include <map>
#include <sstream>

namespace vesk::shell {
namespace {

struct Saved {
    int x = 0, y = 0, width = 0, height = 0;
    bool have_position = false, maximized = false, fullscreen = false, decorated = true;
};

std::filesystem::path state_file() {
    return app_data_dir() / "window-state.json";
}

// A hand-edited or damaged file must not stop the program: a value of the wrong kind is ignored.
int int_or(const Json& v, const char* key, int fallback) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_number_integer()) return fallback;
    auto n = it->get<long long>();
    // The range is checked while the value is still a long long, so the cast to int cannot change
    // it: 1920 passes, 2000000 gives the fallback.
    return n < -1000000 || n > 1000000 ? fallback : static_cast<int>(n);
}

bool bool_or(const Json& v, const char* key, bool fallback) {
    auto it = v.find(key);
    return it != v.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::map<std::string, Saved>& states() {
    static std::map<std::string, Saved> all = [] {
        std::map<std::string, Saved> m;
        std::ifstream in(state_file());
        if (!in) return m;
        std::stringstream s;
        s << in.rdbuf();
        // With exceptions turned off, malformed text gives a discarded value. That is not an
        // object, so the map starts empty.
        Json j = Json::parse(s.str(), nullptr, false);
        if (!j.is_object()) return m;
        for (auto it = j.begin(); it != j.end(); ++it) {
            const Json& v = it.value();
            if (!v.is_object()) continue;
            Saved st;
            st.width = int_or(v, "width", 0);
            st.height = int_or(v, "height", 0);
            // int_or rejects INT_MIN as out of range, so getting it back can only mean a missing
            // or unusable coordinate. An entry with x but no y has no position.
            st.have_position =
                int_or(v, "x", INT_MIN) != INT_MIN && int_or(v, "y", INT_MIN) != INT_MIN;
            st.x = int_or(v, "x", 0);
            st.y = int_or(v, "y", 0);
            st.maximized = bool_or(v, "maximized", false);
            st.fullscreen = bool_or(v, "fullscreen", false);
            st.decorated = bool_or(v, "decorated", true);
            m[it.key()] = st;
        }
        return m;
    }();
    return all;
}

gboolean configure_cb(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto& st = states()[static_cast<Window*>(data)->label()];
    GtkWindow* w = GTK_WINDOW(widget);
    // Keep the restored size of a maximized or full-screen window, as it comes back unmaximized.
    if (!st.maximized && !st.fullscreen) {
        gtk_window_get_size(w, &st.width, &st.height);
        gtk_window_get_position(w, &st.x, &st.y);
        st.have_position = true;
    }
    st.decorated = gtk_window_get_decorated(w);
    return FALSE;
}

gboolean window_state_cb(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto& st = states()[static_cast<Window*>(data)->label()];
    // configure_cb reads these two flags to decide whether the current size may replace the
    // restored one.
    st.maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    st.fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    return FALSE;
}

void hide_cb(GtkWidget*, gpointer) {
    save_window_states();
}

} // namespace

void track_window_state(Window& window) {
    if (window.label() == "quick") return;
    GtkWindow* w = window.gtk_window();
    auto it = states().find(window.label());
    if (it != states().end()) {
        const Saved& st = it->second;
        // A size of 0 means none was saved, and the window keeps its default. Size and position go
        // before maximizing, so there is a normal geometry to return to.
        if (st.width > 0 && st.height > 0) gtk_window_resize(w, st.width, st.height);
        if (st.have_position) gtk_window_move(w, st.x, st.y);
        gtk_window_set_decorated(w, st.decorated);
        if (st.maximized) gtk_window_maximize(w);
        if (st.fullscreen) gtk_window_fullscreen(w);
    }
    // The Window pointer must be the handler data: ~Window disconnects by that pointer before
    // destroying the widget, so no handler runs on a dying window.
    g_signal_connect(w, "configure-event", G_CALLBACK(configure_cb), &window);
    g_signal_connect(w, "window-state-event", G_CALLBACK(window_state_cb), &window);
    g_signal_connect(w, "hide", G_CALLBACK(hide_cb), &window);
}

void save_window_states() {
    Json j = Json::object();
    for (const auto& [label, st] : states()) {
        Json v{{"width", st.width}, {"height", st.height}};
        // Leaving both keys out makes the next load see no position, rather than a real one at 0,
        // 0.
        if (st.have_position) v["x"] = st.x, v["y"] = st.y;
        v["maximized"] = st.maximized;
        v["fullscreen"] = st.fullscreen;
        v["decorated"] = st.decorated;
        j[label] = v;
    }
    std::error_code ec;
    std::filesystem::create_directories(state_file().parent_path(), ec);
    auto tmp = state_file();
    tmp += ".tmp";
    {
        // The inner scope closes the stream, flushing its buffer, before the rename puts the new
        // file in the old one's place.
        std::ofstream out(tmp, std::ios::trunc);
        if (!(out << j.dump(2))) return;
    }
    std::filesystem::rename(tmp, state_file(), ec);
}

} // namespace vesk::shell
