#include "pane_view.hpp"

#include "shell/gobj.hpp"
#include "shell/window.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk {
namespace {

using shell::adopt;
using shell::GCharPtr;
using shell::GErrorBox;
using shell::GObjectPtr;

// Logical pixels as the overlay allocates them; edges are rounded so that a pane moved by a
// fraction keeps its far edge where the page drew it.
GdkRectangle allocation_of(const PaneRect& r) {
    auto px = [](double v) { return static_cast<int>(std::lround(std::clamp(v, -1e6, 1e6))); };
    int x = px(r.x), y = px(r.y);
    return {x, y, std::max(1, px(r.x + r.w) - x), std::max(1, px(r.y + r.h) - y)};
}

// One evaluation out on the pane's page. It is answered once: by the page, or with nullopt when
// the pane is closed first.
struct EvalJob {
    std::function<void(std::optional<Result>)> done;
    void answer(std::optional<Result> r) {
        if (!done) return;
        auto d = std::move(done);
        done = nullptr;
        d(std::move(r));
    }
};

// What is still out on one webview. A webview is never disposed while WebKit still owes it an
// evaluation: a closed pane's webview with evaluations out is "retired" (hidden, its page ended)
// and destroyed once the last of them has come back.
struct Outstanding {
    std::vector<std::shared_ptr<EvalJob>> jobs;
    GObjectPtr<WebKitWebView> retired;
};

struct EvalCall {
    std::shared_ptr<EvalJob> job;
    std::shared_ptr<Outstanding> out;
};

gboolean destroy_retired_cb(gpointer data) {
    GObjectPtr<WebKitWebView> view(static_cast<WebKitWebView*>(data));
    gtk_widget_destroy(GTK_WIDGET(view.get()));
    return G_SOURCE_REMOVE;
}

void eval_done_cb(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvalCall> call(static_cast<EvalCall*>(data));
    std::erase(call->out->jobs, call->job);
    GErrorBox error;
    auto value = adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
    if (!value) {
        // A page that is torn down mid-evaluation answers with an empty result, which WebKit
        // reports as a result it cannot convert; only a thrown script error is the script's own.
        if (g_error_matches(*error.out(), WEBKIT_JAVASCRIPT_ERROR,
                            WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED))
            call->job->answer(Result::fail(error.message()));
        else
            call->job->answer(std::nullopt);
    } else {
        GCharPtr text(jsc_value_is_string(value.get()) ? jsc_value_to_string(value.get())
                                                       : jsc_value_to_json(value.get(), 0));
        call->job->answer(Result::ok(std::string(text ? text.get() : "null")));
    }
    // Not from inside the webview's own callback: once this returns, WebKit owes it nothing.
    if (call->out->jobs.empty() && call->out->retired)
        g_idle_add(destroy_retired_cb, call->out->retired.release());
}

// A retired page may still run, but goes nowhere and asks nobody.
gboolean refuse_navigation_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                              WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

} // namespace

struct PaneView::Impl {
    GObjectPtr<GtkOverlay> overlay;
    GObjectPtr<WebKitWebView> view;
    PaneRect rect;
    PaneCallbacks callbacks;
    gulong position_handler = 0;
    // Set when GTK destroyed the webview with the window around it.
    bool destroyed = false;
    std::shared_ptr<Outstanding> outstanding = std::make_shared<Outstanding>();

    ~Impl() {
        if (position_handler && g_signal_handler_is_connected(overlay.get(), position_handler))
            g_signal_handler_disconnect(overlay.get(), position_handler);
        g_signal_handlers_disconnect_by_data(view.get(), this);
        if (destroyed) return;
        if (outstanding->jobs.empty()) {
            gtk_widget_destroy(GTK_WIDGET(view.get()));
            return;
        }
        // The waiting actions are answered now. A page stuck in a script is ended rather than
        // left running unseen; its evaluations then come back and the webview goes.
        for (auto jobs = outstanding->jobs; auto& job : jobs)
            job->answer(std::nullopt);
        g_signal_connect(view.get(), "decide-policy", G_CALLBACK(refuse_navigation_cb), nullptr);
        gtk_widget_hide(GTK_WIDGET(view.get()));
        // Retired first: the evaluations may come back inside the call that ends the page.
        WebKitWebView* ending = view.get();
        outstanding->retired = std::move(view);
        webkit_web_view_terminate_web_process(ending);
    }

    static gboolean position_cb(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation,
                                gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (child != GTK_WIDGET(self->view.get())) return FALSE;
        *allocation = allocation_of(self->rect);
        return TRUE;
    }

    static void destroy_cb(GtkWidget*, gpointer data) {
        static_cast<Impl*>(data)->destroyed = true;
    }

    static gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string address = uri ? uri : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            if (self->callbacks.on_new_window) self->callbacks.on_new_window(address);
            return TRUE;
        }
        if (self->callbacks.nav_guard && !self->callbacks.nav_guard(address)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }

    // window.open from a click: loaded in the pane like a link with a target.
    static GtkWidget* create_cb(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (self->callbacks.on_new_window) self->callbacks.on_new_window(uri ? uri : "");
        return nullptr;
    }

    // load-changed speaks of the main frame only, so frame loads inside a page never show up as
    // the pane's address and every reported start is followed by its finish.
    static void load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (event == WEBKIT_LOAD_COMMITTED || !self->callbacks.on_load) return;
        const char* uri = webkit_web_view_get_uri(view);
        self->callbacks.on_load(uri ? uri : "", event == WEBKIT_LOAD_FINISHED);
    }

    static void title_cb(WebKitWebView* view, GParamSpec*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const char* title = webkit_web_view_get_title(view);
        if (self->callbacks.on_title) self->callbacks.on_title(title ? title : "");
    }

    // A dialog waiting for the person stops the page's scripts, and with them every action of the
    // reader. Dialogs are answered at once: alerts are dismissed, confirms and prompts declined,
    // and leaving a page is always allowed.
    static gboolean script_dialog_cb(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
        switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
            break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
            break;
        default:
            break;
        }
        return TRUE;
    }
};

PaneView::PaneView(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PaneView::~PaneView() = default;

std::unique_ptr<PaneView> PaneView::create(shell::Window& host, const std::string& uri,
                                           PaneRect rect, PaneCallbacks callbacks) {
    auto impl = std::make_unique<Impl>();
    impl->rect = rect;
    impl->callbacks = std::move(callbacks);
    impl->overlay.reset(GTK_OVERLAY(g_object_ref(host.overlay())));

    // A content manager of its own, left empty: no init script, no message handler.
    auto content = adopt(webkit_user_content_manager_new());
    WebKitWebContext* context = webkit_web_view_get_context(host.webview());
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content.get(), nullptr));
    impl->view.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, g_getenv("VESKAI_DEVTOOLS") != nullptr);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    Impl* self = impl.get();
    g_signal_connect(view, "destroy", G_CALLBACK(Impl::destroy_cb), self);
    g_signal_connect(view, "decide-policy", G_CALLBACK(Impl::decide_policy_cb), self);
    g_signal_connect(view, "create", G_CALLBACK(Impl::create_cb), self);
    g_signal_connect(view, "load-changed", G_CALLBACK(Impl::load_changed_cb), self);
    g_signal_connect(view, "notify::title", G_CALLBACK(Impl::title_cb), self);
    // Kept past the pane's closing: a retired page that raises a dialog must not wait on it.
    g_signal_connect(view, "script-dialog", G_CALLBACK(Impl::script_dialog_cb), nullptr);
    impl->position_handler =
        g_signal_connect(host.overlay(), "get-child-position", G_CALLBACK(Impl::position_cb), self);

    gtk_overlay_add_overlay(host.overlay(), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, uri.c_str());
    return std::unique_ptr<PaneView>(new PaneView(std::move(impl)));
}

void PaneView::navigate(const std::string& uri) {
    if (!impl_->destroyed) webkit_web_view_load_uri(impl_->view.get(), uri.c_str());
}

void PaneView::set_bounds(PaneRect rect) {
    impl_->rect = rect;
    if (!impl_->destroyed) gtk_widget_queue_resize(GTK_WIDGET(impl_->overlay.get()));
}

void PaneView::show() {
    if (!impl_->destroyed) gtk_widget_show(GTK_WIDGET(impl_->view.get()));
}

void PaneView::hide() {
    if (!impl_->destroyed) gtk_widget_hide(GTK_WIDGET(impl_->view.get()));
}

void PaneView::go(GoAction action) {
    if (impl_->destroyed) return;
    WebKitWebView* view = impl_->view.get();
    switch (action) {
    case GoAction::Back:
        webkit_web_view_go_back(view);
        break;
    case GoAction::Forward:
        webkit_web_view_go_forward(view);
        break;
    case GoAction::Reload:
        webkit_web_view_reload(view);
        break;
    case GoAction::Stop:
        webkit_web_view_stop_loading(view);
        break;
    }
}

std::optional<std::string> PaneView::uri() const {
    if (impl_->destroyed) return std::nullopt;
    const char* uri = webkit_web_view_get_uri(impl_->view.get());
    if (!uri || !*uri) return std::nullopt;
    return std::string(uri);
}

void PaneView::evaluate(const std::string& script, std::string_view world,
                        std::function<void(std::optional<Result>)> done) {
    if (impl_->destroyed) {
        done(std::nullopt);
        return;
    }
    std::string world_name(world);
    auto call = std::make_unique<EvalCall>(
        EvalCall{std::make_shared<EvalJob>(EvalJob{std::move(done)}), impl_->outstanding});
    impl_->outstanding->jobs.push_back(call->job);
    webkit_web_view_evaluate_javascript(impl_->view.get(), script.c_str(),
                                        static_cast<gssize>(script.size()), world_name.c_str(),
                                        nullptr, nullptr, eval_done_cb, call.release());
}

} // namespace vesk
