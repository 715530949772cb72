// Streaming surfaces in the real program under X, with the fake Netflix page at its own host, so run
// it by hand inside the test hosts:
//   scripts/with-test-hosts scripts/with-xvfb build/bench/streaming_window_bench
// - Mount to the first painted frame: from the main page's `streaming_app_mount` to the surface's
//   first contentful paint (goal: at most 1.5 s).
// - Report to event: from the surface page sending a media report to the main page's
//   "streaming:nowplaying" listener running (goal: at most 30 ms). The report changes its title each
//   time, so none is held back as a position-only update, and they come 150 ms apart, as the core
//   drops a surface's reports that follow one another closer than 100 ms.
// Both ends are read from the pages' own clocks (time origin plus high-resolution time), which share
// the system clock across processes.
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
using orvane::testing::eval_js;
using orvane::testing::pump_until;

constexpr const char* surface_label = "orvane-tab-streaming-app-netflix";
// The mount call as the streaming panel makes it, stamped with the main page's clock.
constexpr const char* mount_script =
    "window.__mountAt = performance.timeOrigin + performance.now(); window.__mounted = null;"
    " window.__ORVANE_IPC__.invoke('streaming_app_mount', {serviceId: 'netflix', x: 40, y: 80, w: 800, h: 450})"
    ".then((id) => window.__mounted = id, (e) => window.__mounted = 'error: ' + e); 0";
// The surface's first contentful paint on the page's clock, or -1 while it has none.
constexpr const char* painted_script =
    "(() => { const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');"
    " return p ? performance.timeOrigin + p.startTime : -1; })()";

// The fake hosts' server (the services' pages and the test videos); up once it printed "ready".
pid_t start_fake_hosts(const std::filesystem::path& ready) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("ORVANE_TEST_MEDIA_DIR", ORVANE_TEST_MEDIA_DIR, 1);
        if (std::freopen(ready.c_str(), "w", stdout) == nullptr) _exit(126);
        execlp("python3", "python3", ORVANE_FAKE_PLAYER_HOSTS, static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 100; ++i) {
        std::ifstream in(ready);
        std::string line;
        if (std::getline(in, line) && line == "ready") return pid;
        std::this_thread::sleep_for(100ms);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return -1;
}

// The program with its main page ready and the fake hosts up, for one benchmark.
struct Program {
    std::filesystem::path data;
    pid_t hosts = -1;
    std::unique_ptr<orvane::shell::App> app;
    WebKitWebView* main = nullptr;
    std::string error;

    explicit Program(const char* name) : data(std::filesystem::temp_directory_path() / name) {
        if (std::getenv("ORVANE_TEST_HOSTS_CERT") == nullptr) {
            error = "run inside scripts/with-test-hosts";
            return;
        }
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data / "orvane");
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("XDG_CONFIG_HOME", data.c_str(), 1);
        std::ofstream(data / "orvane" / "whats-new.json") << R"({"last_seen_version":null,"whats_new_enabled":false})";
        hosts = start_fake_hosts(data / "hosts-ready");
        if (hosts < 0) {
            error = "the fake hosts did not start";
            return;
        }
        app = orvane::app::build_shell(orvane::shell::BackendKind::Gtk);
        main = app->ready() ? orvane::shell::web_view_of(*app->webview("main")) : nullptr;
        if (main != nullptr) orvane::testing::start_past_welcome(main);
        if (main == nullptr ||
            !pump_until(
                [&] {
                    return eval_js(main, "!!document.querySelector('.orvane-topbar') && !!window.__ORVANE_IPC__") ==
                           "true";
                },
                30s)) {
            error = "the shell did not start";
        }
    }
    ~Program() {
        app.reset();
        if (hosts > 0) {
            kill(hosts, SIGTERM);
            waitpid(hosts, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(data, ec);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    WebKitWebView* surface() const {
        orvane::shell::Webview* view = app->webview(surface_label);
        return view != nullptr ? orvane::shell::web_view_of(*view) : nullptr;
    }
    bool mount() {
        eval_js(main, mount_script);
        return pump_until([&] { return eval_js(main, "window.__mounted") == "\"streaming-app-netflix\""; }, 20s);
    }
    // The surface's first contentful paint, in ms on the shared clock; negative when none came.
    double first_paint() {
        double painted = -1;
        pump_until(
            [&] {
                if (surface() == nullptr) return false;
                painted = std::atof(eval_js(surface(), painted_script).c_str());
                return painted > 0;
            },
            20s);
        return painted;
    }
    bool close() {
        eval_js(main, "window.__ORVANE_IPC__.invoke('browser_tab_close', {tabId: 'streaming-app-netflix'}); 0");
        return pump_until([&] { return surface() == nullptr; }, 10s);
    }
};

void BM_MountToFirstPaint(benchmark::State& state) {
    Program program("orvane-streaming-mount-bench");
    if (!program.error.empty()) {
        state.SkipWithError(program.error.c_str());
        return;
    }
    for (auto _ : state) {
        if (!program.mount()) {
            state.SkipWithError(("the surface did not mount: " + eval_js(program.main, "window.__mounted")).c_str());
            break;
        }
        const double painted = program.first_paint();
        if (painted < 0) {
            state.SkipWithError("the surface never painted");
            break;
        }
        const double mounted = std::atof(eval_js(program.main, "window.__mountAt").c_str());
        state.SetIterationTime((painted - mounted) / 1000.0);
        if (!program.close()) {
            state.SkipWithError("the surface did not close");
            break;
        }
    }
}
BENCHMARK(BM_MountToFirstPaint)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ReportToNowPlayingEvent(benchmark::State& state) {
    Program program("orvane-streaming-report-bench");
    if (!program.error.empty()) {
        state.SkipWithError(program.error.c_str());
        return;
    }
    if (!program.mount() || program.first_paint() < 0) {
        state.SkipWithError("the surface did not mount");
        return;
    }
    // The main page stamps each event as its listener runs.
    eval_js(program.main,
            "window.__np = null; window.__ORVANE_IPC__.listen('streaming:nowplaying', (e) => {"
            " window.__np = {title: e.payload.title, at: performance.timeOrigin + performance.now()}; }); 0");
    pump_until([] { return false; }, 300ms);
    int i = 0;
    for (auto _ : state) {
        // The core takes one report per surface every 100 ms and drops those in between.
        pump_until([] { return false; }, 150ms);
        const std::string title = "Episode " + std::to_string(++i);
        // Sent from the page's world as the probe sends it; the relay beside the bridge takes it.
        const std::string report =
            "(() => { const at = performance.timeOrigin + performance.now(); window.dispatchEvent(new CustomEvent("
            "'orvane-media-report', {detail: JSON.stringify({has: true, title: '" +
            title +
            "', artist: '', artwork: null, playing: true, muted: false, position: 1, duration: 2400, live: false,"
            " hasVideo: true})})); return at; })()";
        // A report of the probe's own just before can make the core drop this one: send it again then,
        // and time the send that got through.
        double sent = 0, arrived = -1;
        for (int attempt = 0; attempt < 5 && arrived < 0; ++attempt) {
            if (attempt > 0) pump_until([] { return false; }, 150ms);
            sent = std::atof(eval_js(program.surface(), report).c_str());
            pump_until(
                [&] {
                    arrived = std::atof(eval_js(program.main, "window.__np && window.__np.title === '" + title +
                                                                  "' ? window.__np.at : -1")
                                            .c_str());
                    return arrived > 0;
                },
                500ms);
        }
        if (arrived < 0) {
            state.SkipWithError("no streaming:nowplaying event came");
            break;
        }
        state.SetIterationTime((arrived - sent) / 1000.0);
    }
}
BENCHMARK(BM_ReportToNowPlayingEvent)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
