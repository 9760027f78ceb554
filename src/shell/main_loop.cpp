#include "main_loop.hpp"

#include <glib.h>

#include <memory>

namespace vesk::shell {
namespace {

using Task = std::function<void()>;

gboolean run_task_cb(gpointer data) {
    (*static_cast<Task*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_task_cb(gpointer data) {
    delete static_cast<Task*>(data);
}

void pool_cb(gpointer data, gpointer) {
    std::unique_ptr<Task> task(static_cast<Task*>(data));
    (*task)();
}

GThreadPool* blocking_pool() {
    // Non-exclusive and unbounded: every blocking wait gets a thread, so one slow dialog or child
    // process never holds up another deferred command.
    static GThreadPool* pool = g_thread_pool_new(pool_cb, nullptr, -1, FALSE, nullptr);
    return pool;
}

} // namespace

void run_on_main(Task task) {
    // The GLib source owns the task and frees it through delete_task_cb.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task_cb, new Task(std::move(task)),
                               delete_task_cb);
}

void post_to_main(Task task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task_cb, new Task(std::move(task)), delete_task_cb);
}

void run_blocking(Task task) {
    // The pool owns the task even when it answers FALSE: a thread it could not start leaves the
    // task queued for a running one, so freeing it here would leave the queue a dangling pointer.
    g_thread_pool_push(blocking_pool(), new Task(std::move(task)), nullptr);
}

} // namespace vesk::shell
