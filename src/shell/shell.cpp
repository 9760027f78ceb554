#include "shell.hpp"

#include "facilities.hpp"
#include "gobj.hpp"
#include "local_scheme.hpp"
#include "main_loop.hpp"

#include "core/bridge_wire.hpp"
#include "core/random.hpp"
#include "core/repeated_key.hpp"
#include "core/settings.hpp"

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace vesk::shell {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
        text.replace(p, from.size(), to);
}

struct BridgeBinding {
    Shell* shell;
    std::string label;
};

void free_binding(gpointer data, GClosure*) {
    delete static_cast<BridgeBinding*>(data);
}

} // namespace

// Single instance when no session bus exists: a Unix socket in the application folder.
struct Shell::Instance {
    std::string path;
    int fd = -1;
    guint source = 0;
    ~Instance() {
        if (source) g_source_remove(source);
        if (fd >= 0) {
            close(fd);
            unlink(path.c_str());
        }
    }
};

Shell::Shell(const AppContext& context, ShellCallbacks callbacks, std::string init_script)
    : context_(context), callbacks_(std::move(callbacks)), init_script_(std::move(init_script)),
      bridge_key_(random_hex(32)) {
    replace_all(init_script_, "__VESK_KEY__", bridge_key_);
}

Shell::~Shell() {
    windows_.clear();
    if (web_context_) g_object_unref(web_context_);
    if (app_) g_object_unref(app_);
}

int Shell::run(int argc, char** argv) {
    for (int i = 0; i < argc; ++i)
        args_.emplace_back(argv[i]);
    // Windows carry the application id as their name and class (X11 WM_CLASS; on Wayland the
    // app id), which is what the installed launcher names in StartupWMClass. GTK sets the class
    // from the program name as it starts, so it is set again once GTK has started.
    g_set_prgname(context_.identifier.c_str());
    app_ = gtk_application_new(context_.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(app_, "startup", G_CALLBACK(+[](GApplication*, gpointer data) {
                         gdk_set_program_class(
                             static_cast<Shell*>(data)->context_.identifier.c_str());
                     }),
                     this);
    g_signal_connect(app_, "command-line", G_CALLBACK(command_line_cb), this);
    g_signal_connect(app_, "shutdown", G_CALLBACK(shutdown_cb), this);
    // Activation over the bus (a notification clicked, a desktop's "open" request) brings the
    // app forward like a second launch without arguments.
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                         auto* self = static_cast<Shell*>(data);
                         if (self->started_ && self->callbacks_.second_instance)
                             self->callbacks_.second_instance({});
                     }),
                     this);

    GErrorBox error;
    if (!g_application_register(G_APPLICATION(app_), nullptr, error.out())) {
        std::fprintf(stderr, "error while starting vesk AI: %s\n", error.message().c_str());
        return 101;
    }
    if (!g_application_get_is_remote(G_APPLICATION(app_)) &&
        !g_application_get_dbus_connection(G_APPLICATION(app_))) {
        // Without a bus GApplication would make every launch a primary instance.
        if (hand_over_without_bus(args_)) return 0;
    }
    int status = g_application_run(G_APPLICATION(app_), argc, argv);
    return status != 0 ? status : exit_status_;
}

void Shell::quit(int status) {
    exit_status_ = status;
    if (app_) g_application_quit(G_APPLICATION(app_));
}

int Shell::command_line_cb(GApplication*, GApplicationCommandLine* cmdline, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    if (!g_application_command_line_get_is_remote(cmdline) && !self->started_) {
        self->start();
    } else if (self->callbacks_.second_instance) {
        self->callbacks_.second_instance(args);
    }
    return 0;
}

void Shell::start() {
    started_ = true;
    g_application_hold(G_APPLICATION(app_)); // hidden windows must not end the program

    std::filesystem::path data = app_data_dir();
    GCharPtr cache(
        g_build_filename(g_get_user_cache_dir(), std::string(kIdentifier).c_str(), nullptr));
    auto manager =
        adopt(webkit_website_data_manager_new("base-data-directory", (data / "webkit").c_str(),
                                              "base-cache-directory", cache.get(), nullptr));
    web_context_ = webkit_web_context_new_with_website_data_manager(manager.get());
    register_local_scheme(web_context_, context_);
    handle_downloads(web_context_, G_APPLICATION(app_));

    auto icon = adopt(gdk_pixbuf_new_from_data(context_.window_icon_rgba.data(), GDK_COLORSPACE_RGB,
                                               TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr));
    gtk_window_set_default_icon(icon.get());

    // The set-up hook runs once the event loop turns.
    post_to_main([this] {
        if (callbacks_.setup) callbacks_.setup(args_);
    });
}

void Shell::shutdown_cb(GApplication*, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (self->callbacks_.exit) self->callbacks_.exit();
    self->windows_.clear();
    self->instance_.reset();
}

bool Shell::hand_over_without_bus(const std::vector<std::string>& args) {
    std::filesystem::path dir = app_data_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    auto inst = std::make_unique<Instance>();
    inst->path = (dir / "instance.sock").string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (inst->path.size() >= sizeof addr.sun_path) return false;
    std::strcpy(addr.sun_path, inst->path.c_str());

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string payload = Json(args).dump(-1, ' ', false, Json::error_handler_t::replace);
        bool sent =
            write(fd, payload.data(), payload.size()) == static_cast<ssize_t>(payload.size());
        close(fd);
        if (sent) return true;
    } else {
        int err = errno;
        close(fd);
        if (err != ECONNREFUSED && err != ENOENT) return false; // leave a live instance's socket be
    }
    unlink(inst->path.c_str()); // a socket left by a run that crashed
    inst->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (inst->fd < 0 || bind(inst->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(inst->fd, 8) != 0)
        return false; // go on as a normal instance
    inst->source = g_unix_fd_add(
        inst->fd, G_IO_IN,
        [](gint listen_fd, GIOCondition, gpointer data) -> gboolean {
            auto* self = static_cast<Shell*>(data);
            int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return G_SOURCE_CONTINUE;
            timeval limit{1, 0}; // a peer that connects and says nothing must not hold the loop
            setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            // The peer is our own launch writing a short array and closing; bound the read.
            std::string text;
            char buf[4096];
            ssize_t n;
            while (text.size() < (1 << 20) && (n = read(c, buf, sizeof buf)) > 0)
                text.append(buf, n);
            close(c);
            Json j = Json::parse(text, nullptr, false);
            if (j.is_array() && self->callbacks_.second_instance) {
                std::vector<std::string> args;
                for (auto& a : j)
                    if (a.is_string()) args.push_back(a.get<std::string>());
                self->callbacks_.second_instance(args);
            }
            return G_SOURCE_CONTINUE;
        },
        this);
    instance_ = std::move(inst);
    return false;
}

Window* Shell::create_window(WindowOptions options) {
    if (windows_.count(options.label)) return nullptr;
    auto content = adopt(webkit_user_content_manager_new());
    std::string label = options.label;
    bool bridge = options.bridge;
    if (bridge) {
        auto script =
            webkit_user_script_new(init_script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);
        // Requests come in without a reply: answers go back as scripts (see bridge_wire.hpp).
        webkit_user_content_manager_register_script_message_handler(content.get(), "vesk");
        g_signal_connect_data(content.get(), "script-message-received::vesk",
                              G_CALLBACK(bridge_message_cb), new BridgeBinding{this, label},
                              free_binding, GConnectFlags(0));
    }
    std::unique_ptr<Window> window(new Window(std::move(options), web_context_, content.get()));
    gtk_application_add_window(app_, window->gtk_window());
    Window* raw = window.get();
    windows_.emplace(label, std::move(window));
    return raw;
}

Window* Shell::window(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

void Shell::destroy_window(std::string_view label) {
    auto it = windows_.find(label);
    if (it != windows_.end()) windows_.erase(it);
}

void Shell::eval(std::string label, std::string script) {
    run_on_main([this, label = std::move(label), script = std::move(script)] {
        if (Window* w = window(label)) w->evaluate(script);
    });
}

void Shell::push(std::string label, std::vector<std::string> calls, std::function<void()> settled) {
    run_on_main([this, label = std::move(label), calls = std::move(calls),
                 settled = std::move(settled)]() mutable {
        Window* w = window(label);
        if (w && shows_bridge_page(w))
            w->push([&](std::uint64_t token) { return push_script(bridge_key_, token, calls); },
                    std::move(settled));
        else if (settled)
            settled(); // no page would take it in or report it
    });
}

bool Shell::shows_bridge_page(Window* w) const {
    return callbacks_.bridge_page && callbacks_.bridge_page(w->uri());
}

void Shell::bridge_message_cb(WebKitUserContentManager*, WebKitJavascriptResult* message,
                              gpointer data) {
    auto* binding = static_cast<BridgeBinding*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(message);
    GCharPtr raw(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
    if (!raw) return;
    if (Window* w = binding->shell->window(binding->label))
        binding->shell->on_bridge_message(w, raw.get());
}

void Shell::on_bridge_message(Window* window, std::string_view raw) {
    // Only the top-level app page's init script holds the key: frames and other pages cannot
    // forge a request even though WebKit lets every frame post to the handler, and are answered
    // nothing.
    Json message = Json::parse(raw, nullptr, false);
    if (auto token = read_bridge_settled(message, bridge_key_)) return window->settle(*token);
    auto request = read_bridge_request(message, bridge_key_);
    if (!request) return;
    // Answers may come from any thread and long after the request; each is a script for the
    // asking window's page, so no JavaScript value is ever made or kept on this side.
    // An answer goes only to the page that asked: never to a later page of the window.
    auto answer = [this, label = window->label(), page = window->page(),
                   id = request->id](const Result& r) {
        std::string script = answer_script(bridge_key_, id, r);
        run_on_main([this, label, page, script = std::move(script)] {
            Window* w = this->window(label);
            if (w && w->page() == page) w->evaluate(script);
        });
    };
    const std::string& cmd = request->cmd;
    // The reader kept only the last of repeated keys; an option record must not name one twice.
    if (auto key = repeated_key(raw))
        return answer(
            Result::fail("invalid args for command `" + cmd + "`: duplicate field `" + *key + "`"));
    Caller caller{window->uri(), window->label(), window->label()};
    if (!context_.permissions.allows(cmd, caller))
        return answer(Result::fail("vesk AI: command " + cmd + " not allowed on this page"));
    Request call{cmd, std::move(request->args), window->label()};
    bool handled = callbacks_.command && callbacks_.command(std::move(call), answer);
    if (!handled) answer(Result::fail("vesk AI: command " + cmd + " not found"));
}

} // namespace vesk::shell
