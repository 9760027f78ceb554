#include "facilities.hpp"

#include "core/settings.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

namespace vesk::shell {
namespace {

struct Tray {
    TraySpec spec;
    GObjectPtr<AppIndicator> indicator;
    // Check items by id; owned by the menu, which lives as long as the tray.
    std::map<std::string, GtkCheckMenuItem*, std::less<>> checks;
    // Set while the program itself changes a mark, which GTK reports like a click.
    bool setting = false;
};

// The icon and its menu live until the process ends.
std::unique_ptr<Tray>& the_tray() {
    static std::unique_ptr<Tray> tray;
    return tray;
}

struct ItemBinding {
    Tray* tray;
    std::string id;
};

void free_binding(gpointer data, GClosure*) {
    delete static_cast<ItemBinding*>(data);
}

void item_activate_cb(GtkMenuItem* item, gpointer data) {
    auto* b = static_cast<ItemBinding*>(data);
    if (b->tray->setting) return;
    bool checked =
        GTK_IS_CHECK_MENU_ITEM(item) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
    if (b->tray->spec.on_item) b->tray->spec.on_item(b->id, checked);
}

bool decodes(std::string_view png) {
    GErrorBox error;
    auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", error.out()));
    if (!loader) return false;
    return gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                                   png.size(), error.out()) &&
           gdk_pixbuf_loader_close(loader.get(), error.out()) &&
           gdk_pixbuf_loader_get_pixbuf(loader.get()) != nullptr;
}

// The indicator takes its image by icon name from a folder, so the image is written to a file
// under a name of its own: in the per-user cache, or where that cannot be written (a full disk,
// a read-only home), in the per-user runtime folder. Answers the folder, or nothing when neither
// took it.
std::optional<std::string> store_icon(std::string_view png, const std::string& name) {
    std::vector<std::filesystem::path> bases{g_get_user_cache_dir()};
    // Without XDG_RUNTIME_DIR, GLib answers the cache folder here as well.
    if (std::filesystem::path runtime = g_get_user_runtime_dir(); runtime != bases.front())
        bases.push_back(runtime);
    for (const auto& base : bases) {
        std::filesystem::path dir = base / std::string(kIdentifier) / "tray";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        std::ofstream out(dir / (name + ".png"), std::ios::binary | std::ios::trunc);
        if (out.write(png.data(), static_cast<std::streamsize>(png.size())) && out.flush())
            return dir.string();
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> create_tray(TraySpec spec) {
    std::unique_ptr<Tray>& tray = the_tray();
    if (tray) return std::string("the tray icon exists already");
    auto made = std::make_unique<Tray>();
    made->spec = std::move(spec);

    if (!decodes(made->spec.png)) return std::string("the tray image could not be decoded");
    const std::string icon_name = made->spec.id + "-icon";
    std::optional<std::string> folder = store_icon(made->spec.png, icon_name);
    if (!folder) {
        // The tray only offers what the windows and the shortcut offer too: start without it.
        std::fprintf(stderr, "tray icon unavailable: its image could not be stored in the cache "
                             "or the runtime folder\n");
        return std::nullopt;
    }

    GtkWidget* menu = gtk_menu_new();
    if (!menu) return std::string("the tray menu could not be created");
    g_object_ref_sink(menu);
    GObjectPtr<GtkWidget> menu_ref(menu);
    for (const TrayItem& item : made->spec.items) {
        GtkWidget* w = nullptr;
        switch (item.kind) {
        case TrayItem::Kind::Separator:
            w = gtk_separator_menu_item_new();
            break;
        case TrayItem::Kind::Check:
            w = gtk_check_menu_item_new_with_label(item.label.c_str());
            if (w) {
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.checked);
                made->checks[item.id] = GTK_CHECK_MENU_ITEM(w);
            }
            break;
        case TrayItem::Kind::Plain:
            w = gtk_menu_item_new_with_label(item.label.c_str());
            break;
        }
        if (!w) return std::string("the tray menu item could not be created");
        if (item.kind != TrayItem::Kind::Separator)
            g_signal_connect_data(w, "activate", G_CALLBACK(item_activate_cb),
                                  new ItemBinding{made.get(), item.id}, free_binding,
                                  GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    }
    gtk_widget_show_all(menu);

    // Where no tray host runs, the indicator only warns and the program goes on without it.
    AppIndicator* indicator =
        app_indicator_new_with_path(made->spec.id.c_str(), icon_name.c_str(),
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder->c_str());
    if (!indicator) return std::string("the tray icon could not be created");
    made->indicator = adopt(indicator);
    app_indicator_set_title(indicator, made->spec.tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    tray = std::move(made);
    return std::nullopt;
}

void set_tray_check(const std::string& id, bool checked) {
    Tray* tray = the_tray().get();
    if (!tray) return;
    auto it = tray->checks.find(id);
    if (it == tray->checks.end()) return;
    tray->setting = true;
    gtk_check_menu_item_set_active(it->second, checked);
    tray->setting = false;
}

} // namespace vesk::shell
