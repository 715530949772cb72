#include "shell/main_thread.h"

#include <atomic>
#include <thread>

#include <glib.h>

#include "shell/c_boundary.h"

namespace orvane::shell {
namespace {

std::atomic<std::thread::id> g_main_thread{};

constexpr const char* closure_name = "shell: closure on the main thread";

gboolean run_once(gpointer data) {
    at_c_boundary(closure_name, *static_cast<std::function<void()>*>(data));
    return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void set_main_thread() { g_main_thread = std::this_thread::get_id(); }

bool on_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void run_on_main(std::function<void()> fn) {
    if (on_main_thread()) {
        // The same contract as a queued closure: what fn throws is logged, never the caller's.
        at_c_boundary(closure_name, fn);
        return;
    }
    queue_on_main(std::move(fn));
}

void queue_on_main(std::function<void()> fn) {
    // Not g_main_context_invoke from another thread: while the loop is between iterations it would acquire
    // the default context and run fn on this thread. An idle source always runs on the loop's thread.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_once, new std::function<void()>(std::move(fn)), destroy);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

}  // namespace orvane::shell
