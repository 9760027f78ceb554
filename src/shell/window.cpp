#include "window.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace vesk::shell {

Window::Window(WindowOptions options, WebKitWebContext* context, WebKitUserContentManager* content)
    : options_(std::move(options)) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, options_.title.c_str());
    gtk_window_set_default_size(window_, options_.width, options_.height);
    if (options_.min_width || options_.min_height) {
        GdkGeometry g{};
        g.min_width = options_.min_width;
        g.min_height = options_.min_height;
        gtk_window_set_geometry_hints(window_, nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(window_, options_.decorated);
    gtk_window_set_resizable(window_, options_.resizable);
    gtk_window_set_keep_above(window_, options_.always_on_top);
    gtk_window_set_skip_taskbar_hint(window_, options_.skip_taskbar);
    gtk_window_set_skip_pager_hint(window_, options_.skip_taskbar);
    if (options_.all_workspaces) gtk_window_stick(window_);
    if (options_.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
        // Without a compositing manager nothing blends a window's alpha channel: a window cut
        // to its card keeps the plain visual then.
        GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
        if (rgba && (!options_.card || gdk_screen_is_composited(screen)))
            gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
        gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    }

    webview_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
    if (options_.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(webview_, &clear);
    }
    WebKitSettings* settings = webkit_web_view_get_settings(webview_);
    webkit_settings_set_enable_developer_extras(settings, g_getenv("VESKAI_DEVTOOLS") != nullptr);
    webkit_settings_set_enable_write_console_messages_to_stdout(
        settings, g_getenv("VESKAI_CONSOLE") != nullptr);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (options_.may_record_audio) {
        webkit_settings_set_enable_media_stream(settings, TRUE);
        // VESKAI_MOCK_CAPTURE: tests record from WebKit's made-up microphone, as a test display
        // has no sound card.
        if (g_getenv("VESKAI_MOCK_CAPTURE"))
            webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    }

    overlay_ = GTK_OVERLAY(gtk_overlay_new());
    gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(webview_));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(overlay_));
    gtk_widget_show_all(GTK_WIDGET(overlay_));

    g_signal_connect(webview_, "decide-policy", G_CALLBACK(decide_policy_cb), this);
    g_signal_connect(webview_, "create", G_CALLBACK(create_cb), this);
    g_signal_connect(webview_, "load-failed", G_CALLBACK(load_failed_cb), this);
    g_signal_connect(webview_, "close", G_CALLBACK(web_close_cb), this);
    g_signal_connect(webview_, "load-changed", G_CALLBACK(load_changed_cb), this);
    g_signal_connect(webview_, "web-process-terminated", G_CALLBACK(web_process_terminated_cb),
                     this);
    g_signal_connect(webview_, "permission-request", G_CALLBACK(permission_request_cb), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(delete_event_cb), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(focus_cb), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(focus_cb), this);
    if (options_.transparent && options_.card) {
        g_signal_connect(gtk_widget_get_screen(GTK_WIDGET(window_)), "composited-changed",
                         G_CALLBACK(composited_changed_cb), this);
        g_signal_connect(window_, "size-allocate", G_CALLBACK(size_allocate_cb), this);
        shape_card();
    }
}

Window::~Window() {
    g_cancellable_cancel(cancel_.get());
    settle_all();
    if (window_) {
        g_signal_handlers_disconnect_by_data(webview_, this);
        g_signal_handlers_disconnect_by_data(window_, this);
        g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(GTK_WIDGET(window_)), this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

namespace {

const char* request_uri(WebKitNavigationAction* action) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return uri ? uri : "";
}

// What a page's frames may load at all; any other scheme is refused wherever it would go.
bool frames_may_load(const std::string& uri) {
    for (const char* scheme : {"http:", "https:", "data:", "blob:", "about:"})
        if (g_str_has_prefix(uri.c_str(), scheme)) return true;
    return false;
}

} // namespace

gboolean Window::decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        auto* nav = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        if (self->options_.open_outside) self->options_.open_outside(request_uri(nav));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // WebKitGTK asks about frame loads too without saying which frame navigates; only its
    // response decision tells the top-level document apart. Refusing there is exact but late:
    // WebKit has already stopped the page's own loads (a streaming reply among them) once a
    // top-level navigation was let through. So an address the rule refuses is refused here at
    // once when a person asked for it (a click, a form, history), which leaves the page and its
    // requests alone; a scripted load passes here, so frames follow the page's own rules (its
    // sandboxes and security policy), and is judged at its response if it is the top-level one.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* nav = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string uri = request_uri(nav);
        if (!self->options_.nav_rule || self->options_.nav_rule(uri) == NavDecision::Allow)
            return FALSE;
        bool asked =
            webkit_navigation_action_is_user_gesture(nav) ||
            webkit_navigation_action_get_navigation_type(nav) != WEBKIT_NAVIGATION_TYPE_OTHER;
        if (!asked && frames_may_load(uri)) return FALSE;
        // A clicked data: or blob: link cannot be told from one with a download attribute here;
        // either way the document is saved rather than put in the app's place.
        if (g_str_has_prefix(uri.c_str(), "data:") || g_str_has_prefix(uri.c_str(), "blob:")) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
        self->allows(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        const char* uri =
            webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (!self->allows(uri ? uri : "")) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

GtkWidget* Window::create_cb(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    // window.open from a click (the settings refuse it otherwise): handled like a link with a
    // target; no window is ever made.
    auto* self = static_cast<Window*>(data);
    if (self->options_.open_outside) self->options_.open_outside(request_uri(action));
    return nullptr;
}

gboolean Window::load_failed_cb(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                gpointer data) {
    // A top-level load that failed before its response was judged (an unknown scheme, a host
    // that does not answer): the guard decides it now, and a refused one leaves the page as it
    // was instead of an error page in its place.
    auto* self = static_cast<Window*>(data);
    if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        return FALSE;
    if (!self->allows(uri ? uri : "")) return TRUE;
    return self->options_.on_load_failed && self->options_.on_load_failed(uri ? uri : "", error)
               ? TRUE
               : FALSE;
}

bool Window::allows(const std::string& uri) {
    NavDecision d = options_.nav_rule ? options_.nav_rule(uri) : NavDecision::Allow;
    if (d == NavDecision::RefuseAndOpen && options_.open_outside) options_.open_outside(uri);
    return d == NavDecision::Allow;
}

void Window::load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Window*>(data);
    // The page that the unsettled pushes went to is gone; it will never report them.
    if (event == WEBKIT_LOAD_COMMITTED) {
        ++self->page_;
        self->settle_all();
        bool replaced = std::exchange(self->showing_page_, true);
        if (replaced && self->options_.on_page_replaced) self->options_.on_page_replaced();
    }
    if (event == WEBKIT_LOAD_FINISHED && self->options_.on_loaded) self->options_.on_loaded();
}

void Window::web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                       gpointer data) {
    auto* self = static_cast<Window*>(data);
    // Said on standard error: a window left blank by its page's process is otherwise unexplained.
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        std::fprintf(stderr, "the page of window \"%s\" ended: its process %s\n",
                     self->options_.label.c_str(),
                     reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                         ? "exceeded its memory limit"
                         : "crashed");
    ++self->page_;
    self->settle_all();
    bool replaced = std::exchange(self->showing_page_, false);
    if (replaced && self->options_.on_page_replaced) self->options_.on_page_replaced();
}

gboolean Window::delete_event_cb(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Window*>(data);
    return self->options_.on_close_request && self->options_.on_close_request() ? TRUE : FALSE;
}

gboolean Window::focus_cb(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto* self = static_cast<Window*>(data);
    if (self->options_.on_focus_change) self->options_.on_focus_change(event->in != 0);
    return FALSE;
}

gboolean Window::web_close_cb(WebKitWebView*, gpointer data) {
    // window.close() from the page, or a WebDriver session ending: treat like the close button.
    auto* self = static_cast<Window*>(data);
    if (!(self->options_.on_close_request && self->options_.on_close_request())) self->hide();
    return TRUE;
}

gboolean Window::permission_request_cb(WebKitWebView*, WebKitPermissionRequest* request,
                                       gpointer data) {
    auto* self = static_cast<Window*>(data);
    bool grant = false;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        grant = webkit_user_media_permission_is_for_audio_device(media) &&
                !webkit_user_media_permission_is_for_video_device(media) &&
                !webkit_user_media_permission_is_for_display_device(media) &&
                self->options_.may_record_audio && self->options_.may_record_audio(self->uri());
    }
    if (grant)
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

void Window::composited_changed_cb(GdkScreen*, gpointer data) {
    static_cast<Window*>(data)->shape_card();
}

void Window::size_allocate_cb(GtkWidget*, GdkRectangle*, gpointer data) {
    static_cast<Window*>(data)->shape_card();
}

void Window::shape_card() {
    GtkWidget* widget = GTK_WIDGET(window_);
    GdkScreen* screen = gtk_widget_get_screen(widget);
    if (gdk_screen_is_composited(screen) &&
        gtk_widget_get_visual(widget) == gdk_screen_get_rgba_visual(screen)) {
        if (shaped_width_) gtk_widget_shape_combine_region(widget, nullptr);
        shaped_width_ = shaped_height_ = 0;
        return;
    }
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    if (width == shaped_width_ && height == shaped_height_) return;
    const auto [inset, radius] = *options_.card;
    // A one-bit mask without smoothing: every pixel is in the window or out of it. It runs a
    // pixel inside the card's edge, whose smoothed pixels would show dark against nothing.
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, width, height);
    cairo_t* cr = cairo_create(mask);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    const double edge = inset + 1;
    const double left = edge, top = edge, right = width - edge, bottom = height - edge;
    const double r = std::clamp<double>(radius - 1, 0, std::min(right - left, bottom - top) / 2);
    cairo_new_sub_path(cr);
    cairo_arc(cr, right - r, top + r, r, -G_PI / 2, 0);
    cairo_arc(cr, right - r, bottom - r, r, 0, G_PI / 2);
    cairo_arc(cr, left + r, bottom - r, r, G_PI / 2, G_PI);
    cairo_arc(cr, left + r, top + r, r, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
    cairo_surface_destroy(mask);
    gtk_widget_shape_combine_region(widget, region);
    cairo_region_destroy(region);
    shaped_width_ = width;
    shaped_height_ = height;
}

void Window::navigate(const std::string& uri) {
    webkit_web_view_load_uri(webview_, uri.c_str());
}

void Window::show_html(const std::string& html, const std::string& uri) {
    webkit_web_view_load_alternate_html(webview_, html.c_str(), uri.c_str(), uri.c_str());
}

std::string Window::uri() const {
    const char* u = webkit_web_view_get_uri(webview_);
    return u ? u : "";
}

void Window::evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(webview_, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

namespace {

struct PushReply {
    Window* window;
    std::uint64_t token;
};

} // namespace

void Window::push(const std::function<std::string(std::uint64_t token)>& make,
                  std::function<void()> settled) {
    std::uint64_t token = ++next_push_;
    unsettled_.emplace(token, std::move(settled));
    std::string script = make(token);
    webkit_web_view_evaluate_javascript(
        webview_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
        cancel_.get(), push_evaluated_cb, new PushReply{this, token});
}

void Window::push_evaluated_cb(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PushReply> reply(static_cast<PushReply*>(data));
    GErrorBox error;
    auto value = adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
    // Cancelled: the window is gone. A failed script or another value: the page reports the
    // token itself, or the page is gone and a commit settles it.
    if (!value || !jsc_value_is_boolean(value.get()) || !jsc_value_to_boolean(value.get())) return;
    reply->window->settle(reply->token);
}

void Window::settle(std::uint64_t token) {
    auto it = unsettled_.find(token);
    if (it == unsettled_.end()) return;
    auto settled = std::move(it->second);
    unsettled_.erase(it);
    if (settled) settled();
}

void Window::settle_all() {
    auto waiting = std::move(unsettled_);
    unsettled_.clear();
    for (auto& [token, settled] : waiting)
        if (settled) settled();
}

void Window::show() {
    gtk_widget_show(GTK_WIDGET(window_));
}
void Window::hide() {
    gtk_widget_hide(GTK_WIDGET(window_));
}
void Window::unminimize() {
    gtk_window_deiconify(window_);
}
void Window::focus() {
    gtk_window_present(window_);
}
bool Window::is_visible() const {
    return gtk_widget_get_visible(GTK_WIDGET(window_));
}
bool Window::is_maximized() const {
    return gtk_window_is_maximized(window_);
}

void Window::toggle_maximized() {
    if (is_maximized())
        gtk_window_unmaximize(window_);
    else
        gtk_window_maximize(window_);
}

void Window::begin_move_drag() {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
}

} // namespace vesk::shell
