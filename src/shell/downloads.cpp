/*
 * Gives each download a free file name and reports how it ended. The destination handler reserves
 * the name by creating an empty file and attaches its path to the download object; the later
 * handlers read that path and a failure mark from there. The object itself thus carries the state,
 * and several downloads can run side by side.
 */
#include "facilities.hpp"
#include "gobj.hpp"

#include "core/download_name.hpp"

#include <glib/gstdio.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

namespace vesk::shell {

namespace {

constexpr const char* kPathKey = "vesk-download-path";
constexpr const char* kFailedKey = "vesk-download-failed";

// The desktop may have no downloads folder configured; "Downloads" in the home folder then stands
// in.
std::filesystem::path downloads_folder() {
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir)
        return dir;
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

const char* reserved_path(WebKitDownload* download) {
    return static_cast<const char*>(g_object_get_data(G_OBJECT(download), kPathKey));
}

// Returns TRUE on every path, which tells WebKit that the destination has been dealt with,
// cancelled downloads included.
gboolean decide_destination_cb(WebKitDownload* download, gchar* suggested, gpointer app) {
    std::filesystem::path folder = downloads_folder();
    g_mkdir_with_parents(folder.c_str(), 0755);
    auto path = reserve_download(folder, download_file_name(suggested ? suggested : ""));
    if (!path) {
        send_notification(G_APPLICATION(app), "Could not save the file",
                          "There is no free name for it in " + folder.string() + ".");
        // No path is attached yet, so `failed_cb` stays quiet and the person sees one message, not
        // two.
        webkit_download_cancel(download);
        return TRUE;
    }
    GCharPtr uri(g_filename_to_uri(path->c_str(), nullptr, nullptr));
    if (!uri) {
        // The reserved file exists already and no handler knows of it yet, so it has to be removed
        // here.
        g_unlink(path->c_str());
        webkit_download_cancel(download);
        return TRUE;
    }
    // The download owns this copy and frees it with itself, so the handlers must not free what
    // `reserved_path` returns.
    g_object_set_data_full(G_OBJECT(download), kPathKey, g_strdup(path->c_str()), g_free);
    // The empty file just made holds the name; the download fills it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri.get());
    return TRUE;
}

void failed_cb(WebKitDownload* download, GError*, gpointer app) {
    // WebKit emits "finished" after "failed" as well; this mark keeps `finished_cb` from
    // announcing a saved file.
    g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
    const char* path = reserved_path(download);
    if (!path) return;
    // The name was taken for this download only: what is there is its own partial file.
    g_unlink(path);
    send_notification(G_APPLICATION(app), "Could not save the file",
                      "Saving " + std::filesystem::path(path).filename().string() + " failed.");
}

void finished_cb(WebKitDownload* download, gpointer app) {
    const char* path = reserved_path(download);
    // Without a path nothing was stored, and a marked download has already been reported.
    if (!path || g_object_get_data(G_OBJECT(download), kFailedKey)) return;
    send_notification(G_APPLICATION(app), "File saved", std::string("Saved to ") + path + ".");
}

void download_started_cb(WebKitWebContext*, WebKitDownload* download, gpointer app) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination_cb), app);
    g_signal_connect(download, "failed", G_CALLBACK(failed_cb), app);
    g_signal_connect(download, "finished", G_CALLBACK(finished_cb), app);
}

} // namespace

// `app` is passed on as plain signal data without a reference, so it must outlive the context's
// downloads.
void handle_downloads(WebKitWebContext* context, GApplication* app) {
    g_signal_connect(context, "download-started", G_CALLBACK(download_started_cb), app);
}

} // namespace vesk::shell
