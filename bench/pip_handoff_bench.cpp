// The hand-off gap of a local WebM: from the main page's pop-out call (`pip_open` with a handoff) to the
// mini window's video playing, in the real program under X, and apart from it the mini window page's
// own part (from its navigation to playing). The video comes from the fake video host, so run it by
// hand inside the test hosts:
//   scripts/with-test-hosts scripts/with-xvfb build/bench/pip_handoff_bench
// Goal: the page's own gap at most 1 s.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/startup.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "testing/glib_pump.h"
#include "testing/web_view.h"

namespace {

using namespace std::chrono_literals;

// The fake hosts' server with the test videos; up once it printed "ready" into `ready`.
pid_t start_video_host(const std::filesystem::path& ready) {
    // The child redirects its stdout before the exec, so the Python program inherits the ready
    // file as its output.
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("ORVANE_TEST_MEDIA_DIR", ORVANE_TEST_MEDIA_DIR, 1);
        if (std::freopen(ready.c_str(), "w", stdout) == nullptr) _exit(126);
        execlp("python3", "python3", ORVANE_FAKE_PLAYER_HOSTS, static_cast<char*>(nullptr));
        // Reached only when the exec failed. _exit leaves without running the exit handlers or
        // flushing the buffers copied from the parent.
        _exit(127);
    }
    // Up to 100 looks, 100 ms apart, give the server about ten seconds. A missing file or a
    // half-written line just means another look.
    for (int i = 0; i < 100; ++i) {
        std::ifstream in(ready);
        std::string line;
        if (std::getline(in, line) && line == "ready") return pid;
        std::this_thread::sleep_for(100ms);
    }
    // The late child is stopped and reaped, so none is left behind when the caller gets -1.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return -1;
}

void BM_PipHandoffLocalWebM(benchmark::State& state) {
    if (std::getenv("ORVANE_TEST_HOSTS_CERT") == nullptr) {
        state.SkipWithError("run inside scripts/with-test-hosts");
        return;
    }
    const auto data = std::filesystem::temp_directory_path() / "orvane-pip-handoff-bench";
    std::filesystem::create_directories(data);
    // Set before the shell is built, so the program under test finds this scratch folder and not
    // the user's own data.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    const pid_t host = start_video_host(data / "host-ready");
    if (host < 0) {
        state.SkipWithError("the video host did not start");
        return;
    }
    auto app = orvane::app::build_shell(orvane::shell::BackendKind::Gtk);
    WebKitWebView* main = app->ready() ? orvane::shell::web_view_of(*app->webview("main")) : nullptr;
    if (main != nullptr) orvane::testing::start_past_welcome(main);
    // The null test comes first, so no script is run on a missing view. The wait ends once the
    // page is complete and has the IPC object that the rounds below call.
    if (main == nullptr || !orvane::testing::pump_until(
                               [&] { return orvane::testing::eval_js(main, "document.readyState === 'complete' && !!window.__ORVANE_IPC__") == "true"; }, 30s)) {
        state.SkipWithError("the shell did not start");
    } else {
        double page_ms = 0;
        for (auto _ : state) {
            const auto begun = std::chrono::steady_clock::now();
            // The script ends in 0, so it answers at once without waiting for pip_open. How that
            // call ended is left in window.__opened, which is printed if no mini window appears.
            orvane::testing::eval_js(main,
                "window.__opened = null; window.__ORVANE_IPC__.invoke('pip_open', {snapshot: {v: 1, timeIsKnown: true,"
                " source: {kind: 'file', url: 'https://media.example.com/media/clip.webm', title: 'Bench'},"
                " snapshot: {currentTime: 1, paused: false, volume: 1, muted: true, playbackRate: 1, takenAt: Date.now()}}}).then(() => window.__opened = 'ok', (e) => window.__opened = String(e)); 0");
            WebKitWebView* pip = nullptr;
            std::string page;
            const bool playing = orvane::testing::pump_until(
                [&] {
                    // The window appears some time after the call, so each poll looks for it until
                    // it is found.
                    if (pip == nullptr && app->webview("pip") != nullptr) pip = orvane::shell::web_view_of(*app->webview("pip"));
                    if (pip == nullptr) return false;
                    // The hand-off position is 1 second, so a time above 1 shows that the video
                    // has moved on and was not merely placed there. performance.now() counts from
                    // the mini page's own navigation, which makes it the page's part of the gap.
                    page = orvane::testing::eval_js(
                        pip, "(() => { const v = document.querySelector('video'); return v && !v.paused && v.currentTime > 1 ? Math.round(performance.now()) : -1; })()");
                    // Only a bare number counts: "734" ends the wait, while "-1", an empty answer
                    // or a quoted string keeps polling.
                    return page != "-1" && !page.empty() && page[0] != '"';
                },
                20s);
            if (!playing) {
                std::fprintf(stderr, "pip page: %s\n", pip ? orvane::testing::eval_js(pip, "document.body.innerText + ' ' + (document.querySelector('video')?.currentTime ?? 'no video')").c_str() : orvane::testing::eval_js(main, "window.__opened").c_str());
                state.SkipWithError("the mini window never played");
                // Leaves the loop rather than the function, so the clean-up at the end still runs.
                break;
            }
            // Taken before the window is closed, so closing it is not part of the round's time.
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
            page_ms += std::atof(page.c_str());
            orvane::testing::eval_js(main, "window.__ORVANE_IPC__.invoke('pip_close', {}); 0");
            // Without this wait the next round could find the old window still playing and end at
            // once.
            orvane::testing::pump_until([&] { return app->window("pip") == nullptr; }, 10s);
        }
        // The guard avoids a division by zero when no round was counted.
        if (state.iterations() > 0) state.counters["page_gap_ms"] = page_ms / static_cast<double>(state.iterations());
    }
    // The program goes first, while the video host and the data folder it uses still exist.
    app.reset();
    kill(host, SIGTERM);
    waitpid(host, nullptr, 0);
    std::filesystem::remove_all(data);
}
BENCHMARK(BM_PipHandoffLocalWebM)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
