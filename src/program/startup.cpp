/*
 * Assembles the program and runs its event loop. `run` builds the context, then the shell with its
 * callbacks, then the `App` that ties them together, and registers the commands before `shell.run`
 * starts. The shell calls back into `setup` for the windows, tray and shortcut, and into
 * `commands` for page requests. Command-line questions are answered separately, without a shell.
 */
#include "startup.hpp"

#include "main_window.hpp"
#include "quick.hpp"
#include "screenshot.hpp"
#include "sign_in.hpp"
#include "smoke.hpp"
#include "tray_menu.hpp"
#include "window_commands.hpp"

#include "browser/browser_commands.hpp"
#include "core/bridge_wire.hpp"
#include "core/settings.hpp"
#include "core/smoke_rules.hpp"
#include "core/usage.hpp"
#include "native/commands.hpp"
#include "native/kill_all.hpp"
#include "native/process_commands.hpp"
#include "shell/facilities.hpp"
#include "shell/main_loop.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace vesk {

extern const std::string_view kInitScript;

namespace {

// Lives on the starter's stack and is written by the builder thread; the starter reads it only
// after the join.
struct ContextJob {
    std::optional<AppContext> context;
    bool failed = false;
};

void* build_context_thread(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    // An exception leaving a thread's start routine would end the process, so it becomes a flag
    // that the starter reports.
    try {
        job->context.emplace(build_context(generated_context_data(), service_origin()));
    } catch (...) {
        job->failed = true;
    }
    return nullptr;
}

// The context is large; build it on a thread with a generous stack, as start-up waits anyway.
std::optional<AppContext> build_context_on_big_stack() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::exit(101);
    }
    // `job` is a local that the thread writes to, so this function must not go on before the
    // thread has ended.
    pthread_join(thread, nullptr);
    if (job.failed) {
        std::fprintf(stderr, "the generated application context panicked during creation\n");
        std::exit(101);
    }
    return std::move(job.context);
}

// Fills the service origin into the first placeholder only; a script without one is passed on
// unchanged.
std::string init_script() {
    std::string s(kInitScript);
    const std::string_view placeholder = "__VESK_ORIGIN__";
    if (auto p = s.find(placeholder); p != std::string::npos)
        s.replace(p, placeholder.size(), service_origin());
    return s;
}

// Shows the folder dialog on the event-loop thread and waits for the person on this pool thread.
std::optional<std::string> pick_folder_dialog() {
    // Shared because `std::function` needs copyable callables and a promise can only be moved.
    auto chosen = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = chosen->get_future();
    shell::run_on_main([chosen] {
        shell::choose_folder(nullptr, [chosen](std::optional<std::string> path) {
            chosen->set_value(std::move(path));
        });
    });
    // Blocks until the dialog answers. Called on the event-loop thread this would wait forever,
    // since that thread has to show the dialog.
    return answer.get();
}

// Runs from the shell's set-up callback. A missing shortcut is only reported, while a missing main
// window or a tray error ends the program with status 101.
void setup(App& app, const std::vector<std::string>& args) {
    shell::register_scheme_handler(app.context.identifier, app.context.product_name,
                                   shell::executable_path(), "veskai");
    if (auto error =
            shell::bind_global_shortcut("<Ctrl><Shift>space", [&app] { toggle_quick(app); }))
        std::fprintf(stderr, "quick entry shortcut unavailable: %s\n", error->c_str());
    if (smoke_mode()) start_smoke_watchdog(app.native);
    if (!create_main(app)) {
        std::fprintf(stderr, "error while running vesk AI: the main window could not be created\n");
        app.shell.quit(101);
        return;
    }
    if (auto error = make_tray(app)) {
        std::fprintf(stderr, "error while running vesk AI: %s\n", error->c_str());
        app.shell.quit(101);
        return;
    }
    // A first start finds its link in its own arguments; links of later starts come through
    // `on_second_instance`.
    if (const std::string* link = first_deep_link(args)) handle_url(app, *link);
}

} // namespace

std::optional<std::string> answer_without_starting(int argc, char** argv) {
    // Skips the program name; with `argc` 0 both iterators are equal and the list is empty.
    std::optional<Question> question =
        command_line_question(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (!question) return std::nullopt;
    // Dereferencing is sound because a failed build exits with 101 and does not return.
    return command_line_answer(*question, *build_context_on_big_stack(), VESKAI_SERVICE_ORIGIN);
}

int run(int argc, char** argv) {
    ignore_sigpipe();
    State state;
    // Never destroyed: detached terminal and server threads use it until the process is gone.
    Native& native = *new Native;
    native.app_dir = app_data_dir();
    install_exit_signals(native);

    std::optional<AppContext> context = build_context_on_big_stack();
    CommandTable commands(shell::run_blocking, shell::post_to_main);
    // Breaks a circle: the shell needs its callbacks at construction, and `App` needs the finished
    // shell. The callbacks hold this variable by reference, so it must be set before `shell.run`
    // can call them.
    App* app_ptr = nullptr;
    shell::ShellCallbacks callbacks;
    callbacks.setup = [&](const std::vector<std::string>& args) { setup(*app_ptr, args); };
    callbacks.second_instance = [&](const std::vector<std::string>& args) {
        on_second_instance(*app_ptr, args);
    };
    callbacks.exit = [&] {
        kill_all(native);
        shell::save_window_states();
    };
    // The slash after the origin matters: without it, a longer host name that merely begins with
    // the origin would pass as a bridge page.
    callbacks.bridge_page = [prefix = service_origin() + "/__vesk/"](const std::string& uri) {
        return uri.rfind(prefix, 0) == 0;
    };
    callbacks.command = [&](Request request, std::function<void(Result)> answer) {
        return commands.dispatch(std::move(request), std::move(answer));
    };
    shell::Shell shell(*context, std::move(callbacks), init_script());
    App app{shell, *context, state, native, commands};
    app_ptr = &app;
    // `native` outlives this function, but `shell` does not. Its threads therefore push through a
    // shared gate, which `push_main` keeps alive and which can be closed while they still hold it.
    auto pushes = std::make_shared<PushGate>(
        [&shell](std::vector<std::string> calls, std::function<void()> taken) {
            shell.push("main", std::move(calls), std::move(taken));
        });
    native.push_main = [pushes](std::vector<std::string> calls, std::function<void()> taken) {
        pushes->push(std::move(calls), std::move(taken));
    };

    add_window_commands(app);
    add_sign_in_command(app);
    // The folder picker blocks its caller, so the command that uses it has to run off the
    // event-loop thread.
    add_local_tool_commands(commands, native, [] { return pick_folder_dialog(); });
    add_process_commands(commands, native);
    app.close_browser_pane = add_browser_commands(commands, shell);
    add_quick_commands(app);
    add_capture_commands(app);
    int status = shell.run(argc, argv);
    // The gate's function refers to the local `shell`, so it is closed before `shell` is destroyed
    // on return.
    pushes->close();
    return status;
}

} // namespace vesk
