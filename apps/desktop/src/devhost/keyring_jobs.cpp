#include "devhost/keyring_jobs.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "base/logging.h"
#include "platform/secret_service.h"

namespace orvane::devhost {
namespace {

struct Worker {
    std::mutex mutex;
    std::condition_variable wake, idle;
    std::deque<KeyringJob> queue;
    bool ending = false;
    bool busy = false;
    // The job that runs is in a keyring call that shows the dialog (the store says so).
    bool may_show = false;
};

void run(Worker& w) {
    // The store says when a call of this thread shows the keyring's dialog.
    platform::listen_for_keyring_dialogs([&w](bool showing) {
        const std::lock_guard lock(w.mutex);
        w.may_show = showing;
        w.idle.notify_all();
    });
    for (;;) {
        KeyringJob job;
        {
            std::unique_lock lock(w.mutex);
            w.wake.wait(lock, [&] { return w.ending || !w.queue.empty(); });
            if (w.ending) {
                w.queue.clear();
                w.idle.notify_all();
                return;
            }
            job = std::move(w.queue.front());
            w.queue.pop_front();
            w.busy = true;
        }
        const auto log_failure = [&](const std::exception& e) {
            bool ending = false;
            {
                const std::lock_guard lock(w.mutex);
                ending = w.ending;
            }
            // Logged only while the process goes on: at its end the logger may be gone.
            if (!ending)
                base::log::logger("orvane_desktop::devmcp")->warn("devmcp: a keyring job failed: {}", e.what());
        };
        KeyringStep step;
        try {
            step = job();
        } catch (const std::exception& e) {
            log_failure(e);
        }
        std::function<void()> then;
        if (step.call) {
            try {
                then = step.call();
            } catch (const std::exception& e) {
                log_failure(e);
            }
        }
        {
            const std::lock_guard lock(w.mutex);
            w.may_show = false;
            if (w.ending) {
                // The end did not wait for a call that may show a dialog: what follows it is dropped.
                w.busy = false;
                w.idle.notify_all();
                return;
            }
        }
        try {
            if (then) then();
        } catch (const std::exception& e) {
            log_failure(e);
        }
        const std::lock_guard lock(w.mutex);
        w.busy = false;
        w.idle.notify_all();
    }
}

void end_at_exit() { (void)end_keyring_jobs(); }

Worker& worker() {
    // Never destroyed: a call waiting on the user at exit must find it when it returns.
    static Worker* const w = [] {
        auto* made = new Worker;
        std::thread([made] { run(*made); }).detach();
        std::atexit(end_at_exit);
        return made;
    }();
    return *w;
}

}  // namespace

void post_keyring_job(KeyringJob job) {
    Worker& w = worker();
    {
        const std::lock_guard lock(w.mutex);
        if (w.ending) return;
        w.queue.push_back(std::move(job));
    }
    w.wake.notify_one();
}

bool end_keyring_jobs(std::chrono::milliseconds limit) {
    Worker& w = worker();
    std::unique_lock lock(w.mutex);
    w.ending = true;
    w.queue.clear();
    w.wake.notify_all();
    return w.idle.wait_for(lock, limit, [&] { return !w.busy || w.may_show; }) && !w.busy;
}

bool keyring_jobs_idle(std::chrono::milliseconds limit) {
    Worker& w = worker();
    std::unique_lock lock(w.mutex);
    return w.idle.wait_for(lock, limit, [&] { return w.ending || (!w.busy && w.queue.empty()); });
}

}  // namespace orvane::devhost
