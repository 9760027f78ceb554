/*
 * Opens the native folder chooser without blocking and reports the outcome through a callback,
 * which runs later from the event loop.
 */
#include "facilities.hpp"

#include <memory>

namespace vesk::shell {

void choose_folder(GtkWindow* parent, std::function<void(std::optional<std::string>)> done) {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new("Choose a folder for vesk AI", parent,
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // The response comes after this function has returned, so the callback is moved to the heap
    // and travels as signal data.
    auto* cb = new std::function<void(std::optional<std::string>)>(std::move(done));
    g_signal_connect(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            // Takes the callback back into ownership, so it is freed after its single use, even if
            // it throws.
            std::unique_ptr<std::function<void(std::optional<std::string>)>> done(
                static_cast<std::function<void(std::optional<std::string>)>*>(data));
            std::optional<std::string> path;
            // Cancelling or closing leaves `path` empty, and `done` still runs, so a waiting
            // caller is released.
            if (response == GTK_RESPONSE_ACCEPT) {
                if (gchar* p = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                    path = p;
                    g_free(p);
                }
            }
            (*done)(std::move(path));
            // Drops the reference from creation; the dialog had to stay alive until now.
            g_object_unref(dialog);
        }),
        cb);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

} // namespace vesk::shell
