// From opening the mini window to the window being mapped, in the real program's shell under X
// (run by hand: scripts/with-xvfb build/bench/pip_window_bench). Goal: at most 300 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <gtk/gtk.h>

#include "app/startup.h"
#include "shell/builder.h"
#include "shell/gtk.h"
#include "streaming/pip.h"
#include "testing/glib_pump.h"

namespace {

// One Gtk shell is built up front and serves all the iterations. Each iteration opens the mini
// window, pumps the GLib loop until its widget is mapped, and reports that span itself. It then
// closes the window and pumps until the shell no longer finds "pip", so the next open does not
// meet the old one.
void BM_PipOpenToMapped(benchmark::State& state) {
    const auto data = std::filesystem::temp_directory_path() / "orvane-pip-bench";
    std::filesystem::create_directories(data);
    // Set before the shell is built, so that an XDG lookup made during startup already finds the
    // temporary folder.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    auto app = orvane::app::build_shell(orvane::shell::BackendKind::Gtk);
    if (!app->ready()) {
        state.SkipWithError("the shell did not start");
        return;
    }
    for (auto _ : state) {
        const auto begun = std::chrono::steady_clock::now();
        if (!orvane::streaming::open_pip_window(*app, 16.0 / 9.0)) {
            state.SkipWithError("the mini window did not open");
            break;
        }
        GtkWidget* widget = GTK_WIDGET(orvane::shell::gtk_window_of(*app->window("pip")));
        orvane::testing::pump_until([&] { return gtk_widget_get_mapped(widget); }, std::chrono::seconds(10));
        // Taken before the close, so tearing the window down is not counted.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
        orvane::streaming::close_pip_window(*app);
        orvane::testing::pump_until([&] { return app->window("pip") == nullptr; }, std::chrono::seconds(10));
    }
    // The shell goes first, while its data folder still exists.
    app.reset();
    std::filesystem::remove_all(data);
}
BENCHMARK(BM_PipOpenToMapped)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
