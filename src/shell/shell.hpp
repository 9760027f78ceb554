// The webview-window shell: one GtkApplication with single-instance hand-over, labelled windows
// with webviews, the page bridge's IPC with its permission check, and the local origin.
#pragma once

#include "window.hpp"

#include "core/command_table.hpp"
#include "core/context.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::shell {

struct ShellCallbacks {
    // Runs once on the event-loop thread when it is ready, with this launch's arguments.
    std::function<void(const std::vector<std::string>& args)> setup;
    // A later launch handed over its arguments.
    std::function<void(const std::vector<std::string>& args)> second_instance;
    // The event loop is about to end.
    std::function<void()> exit;
    // A page request that passed the permission check; answers exactly once, or returns false
    // when the command is unknown.
    std::function<bool(Request request, std::function<void(Result)> answer)> command;
    // True for the addresses of the app's own pages, where the init script sets up the bridge;
    // answers and pushes go to no other page.
    std::function<bool(const std::string& uri)> bridge_page;
};

class Shell {
  public:
    Shell(const AppContext& context, ShellCallbacks callbacks, std::string init_script);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Registers with the session (a second launch hands over and returns 0) and runs the loop.
    int run(int argc, char** argv);
    void quit(int status);

    // Event-loop thread only.
    Window* create_window(WindowOptions options);
    Window* window(std::string_view label) const;
    void destroy_window(std::string_view label);
    const std::vector<std::string>& args() const { return args_; }
    GtkApplication* application() const { return app_; }
    WebKitWebContext* web_context() const { return web_context_; }

    // Any thread: evaluates a script in the labelled window's webview, dropped when it is gone.
    void eval(std::string label, std::string script);
    // Any thread: hands calls of `__veskNative` entries (see push_script) to the labelled
    // window's page as one push; `settled` runs on the event-loop thread once the page has taken
    // them in, or the page or window is gone.
    void push(std::string label, std::vector<std::string> calls, std::function<void()> settled);

  private:
    struct Instance;
    static int command_line_cb(GApplication*, GApplicationCommandLine*, gpointer);
    static void shutdown_cb(GApplication*, gpointer);
    static void bridge_message_cb(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
    void on_bridge_message(Window* window, std::string_view raw);
    bool hand_over_without_bus(const std::vector<std::string>& args);
    void start();
    bool shows_bridge_page(Window* w) const;

    const AppContext& context_;
    ShellCallbacks callbacks_;
    std::string init_script_;
    std::string bridge_key_;
    GtkApplication* app_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    std::vector<std::string> args_;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    std::unique_ptr<Instance> instance_;
    int exit_status_ = 0;
    bool started_ = false;
};

} // namespace vesk::shell
