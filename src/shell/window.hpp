// A labelled top-level window holding one webview of the same label, laid in an overlay so a
// child webview can be placed over it.
#pragma once

#include "gobj.hpp"

#include "core/nav.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace vesk::shell {

struct WindowOptions {
    std::string label;
    std::string title;
    int width = 800, height = 600;
    int min_width = 0, min_height = 0;
    bool decorated = true;
    bool transparent = false;
    bool always_on_top = false;
    bool all_workspaces = false;
    bool skip_taskbar = false;
    bool resizable = true;
    // Inject the init script and the page bridge into top-level documents.
    bool bridge = true;
    // Decides the top-level documents the webview may show. Unset: every one.
    std::function<NavDecision(const std::string& uri)> nav_rule;
    // Addresses that go to the system browser: new windows the page asked for (none is ever
    // created) and top-level addresses the rule refuses and sends out.
    std::function<void(const std::string& uri)> open_outside;
    // The window's close button; return true to keep the window (it is then up to the callback).
    std::function<bool()> on_close_request;
    std::function<void(bool focused)> on_focus_change;
    // The top-level page has finished loading.
    std::function<void()> on_loaded;
    // A page that was shown is gone: another top-level page committed in its place (a reload
    // is one), or its web process ended. Not called for the first page.
    std::function<void()> on_page_replaced;
    // A top-level load that the rule allows failed without an answer (no server, no network).
    // Answer true when it was dealt with (a page of one's own shown instead): WebKit then shows
    // none of its own, which is a blank page.
    std::function<bool(const std::string& uri, const GError* error)> on_load_failed;
    // Recording sound (a request for the microphone alone) is granted when this answers yes for
    // the address the webview shows; every other permission request is refused, as is every one
    // while it is unset. Frames on other origins never get this far: WebKit refuses their
    // requests itself unless the page lets the frame use the microphone, and the app never does.
    std::function<bool(const std::string& uri)> may_record_audio;
    // The part of a transparent window that its page paints: a rectangle `inset` pixels inside
    // the window, corners rounded to `radius`. Without a compositing manager the clear parts
    // would show black, so the window is then cut to this shape (and follows one that comes or
    // goes later).
    struct Card {
        int inset = 0, radius = 0;
    };
    std::optional<Card> card;
};

class Window {
  public:
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

    const std::string& label() const { return options_.label; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* webview() const { return webview_; }
    GtkOverlay* overlay() const { return overlay_; }

    void navigate(const std::string& uri);
    // Shows `html` as the document at `uri`: a reload asks for `uri` again.
    void show_html(const std::string& html, const std::string& uri);
    std::string uri() const;
    // Evaluates a script in the page's main world; nothing comes back.
    void evaluate(const std::string& script);
    // Evaluates the script that `make` builds for a new push token and keeps `settled` until the
    // page reports that token settled or the page it went to is gone (a new page commits or the
    // window closes), whichever comes first. `settled` runs on the event-loop thread. A script
    // whose value is true settled as it ran: the evaluation's own reply settles it, so a push
    // costs the page no message of its own.
    void push(const std::function<std::string(std::uint64_t token)>& make,
              std::function<void()> settled);
    void settle(std::uint64_t token);
    // Counts the pages this webview has shown: a new page commits, or the page's process ends.
    std::uint64_t page() const { return page_; }
    void show();
    void hide();
    void unminimize();
    void focus();
    bool is_visible() const;
    bool is_maximized() const;
    void toggle_maximized();
    void begin_move_drag();

  private:
    friend class Shell;
    Window(WindowOptions options, WebKitWebContext* context, WebKitUserContentManager* content);

    static gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer);
    static GtkWidget* create_cb(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static gboolean load_failed_cb(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
    static void load_changed_cb(WebKitWebView*, WebKitLoadEvent, gpointer);
    static gboolean delete_event_cb(GtkWidget*, GdkEvent*, gpointer);
    static gboolean focus_cb(GtkWidget*, GdkEventFocus*, gpointer);
    static gboolean web_close_cb(WebKitWebView*, gpointer);
    static gboolean permission_request_cb(WebKitWebView*, WebKitPermissionRequest*, gpointer);
    static void composited_changed_cb(GdkScreen*, gpointer);
    static void size_allocate_cb(GtkWidget*, GdkRectangle*, gpointer);

    void settle_all();
    // Cuts the window to its card unless a compositing manager blends its clear parts.
    void shape_card();
    // The rule's verdict on a top-level `uri`; a refused web address goes out first.
    bool allows(const std::string& uri);
    static void web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason,
                                          gpointer);
    static void push_evaluated_cb(GObject*, GAsyncResult*, gpointer);

    WindowOptions options_;
    std::uint64_t next_push_ = 0;
    std::uint64_t page_ = 0;
    bool showing_page_ = false;
    std::map<std::uint64_t, std::function<void()>> unsettled_;
    // Cancelled when the window goes, so no evaluation's reply reaches it afterwards.
    GObjectPtr<GCancellable> cancel_ = adopt(g_cancellable_new());
    // The window size the card shape was cut for; 0 when the window is not cut.
    int shaped_width_ = 0, shaped_height_ = 0;
    // Widgets are owned by GTK's widget tree; the window is destroyed in the destructor.
    GtkWindow* window_ = nullptr;
    GtkOverlay* overlay_ = nullptr;
    WebKitWebView* webview_ = nullptr;
};

} // namespace vesk::shell
