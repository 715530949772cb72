/*
 * Records a tab as numbered PNG frames and joins them into one animated picture when the test
 * ends. start_recording launches record_video_frames as a separate task and returns a Recording
 * that holds its stop flag and the receiving end of its result. finish_recording sets the flag,
 * waits a limited time for the Video and builds recording.png from the frames. Problems on the way
 * become notes in the Video and do not fail the test.
 */
#include "test_runner/recorder.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/files.h"
#include "base/logging.h"
#include "base/race.h"
#include "base/runtime.h"
#include "internal.h"
#include "test_runner/apng.h"

namespace orvane::test_runner {

using test_records::Video;

namespace {

constexpr std::string_view unavailable_note = "recording stopped: the tab or the screenshot tool group became unavailable";
// Used for a frame without a usable successor: the last one, or one followed by an earlier
// timestamp.
constexpr std::uint64_t fallback_delay_ms = 250;

// Zero padding makes the file names sort in recording order: 7 becomes "000007".
std::string frame_number(std::size_t n) { return fmt::format("{:06}", n); }

}  // namespace

asio::awaitable<Video> record_video_frames(RunHost& host, std::string tab, std::filesystem::path frames_dir,
                                           std::shared_ptr<std::atomic<bool>> stop, RecorderLimits limits) {
    Video video;
    const auto started = std::chrono::steady_clock::now();
    auto tick = started;
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
        // The flag is read once a round, so a stop takes effect after the current capture, write
        // and sleep; the wait given to finish_recording has to cover that.
        if (stop->load()) break;
        // The size is checked before a capture, so the last frame may go over the limit: at 99 of
        // 100 bytes a frame of 5 is still kept, and the next round ends with truncated set.
        if (std::chrono::steady_clock::now() - started > limits.longest || video.bytes > limits.max_bytes) {
            video.truncated = true;
            break;
        }
        // Settings and tab access are checked again before each frame, so withdrawing either ends
        // the recording. Frames already taken are kept.
        const RunSettings settings = host.settings();
        const auto allowed = co_await host.check_tool_on_tab("screenshot", tab);
        if (!allowed || !settings.tests || !settings.script) {
            video.notes.emplace_back(unavailable_note);
            break;
        }
        auto capture = host.capture_png(tab, false);
        // A capture that fails or takes longer than capture_limit costs one frame and the loop
        // carries on.
        if (auto raced = co_await base::within(limits.capture_limit, std::move(capture))) {
            if (auto png = std::move(*raced)) {
                // Numbering follows the recorded frames: a frame that could not be written gives its
                // number to the next one.
                const std::string number = frame_number(video.frames.size() + 1);
                // The size is added before the picture is moved into the write job. A frame whose
                // write then fails still counts towards max_bytes.
                video.bytes += png->size();
                auto write = [path = frames_dir / (number + ".png"), png = std::move(*png)] {
                    return base::write_file_atomic(path, png);
                };
                try {
                    if (auto written = co_await base::run_blocking(std::move(write)); written) {
                        video.frames.push_back(test_records::Frame{.file = "frames/" + number + ".png",
                                                                   .ts = host.now_unix_ms()});
                    }
                } catch (const std::exception&) {
                    // dropped like a failed write
                }
            }
        }
        // A slow capture never causes a burst of catch-up frames.
        tick = std::max(tick + limits.interval, std::chrono::steady_clock::now());
        // If the round took longer than the interval, tick is already now and the timer fires at
        // once. With a 500 ms interval, a round of 1200 ms is followed by one immediate frame, and
        // later ticks count from there.
        asio::steady_timer sleep(executor, tick);
        co_await sleep.async_wait(asio::use_awaitable);
    }
    video.durationMs = detail::elapsed_ms(started);
    co_return video;
}

asio::awaitable<std::shared_ptr<Recording>> start_recording(RunHost& host, std::string tab,
                                                            std::filesystem::path frames_dir, RecorderLimits limits,
                                                            std::shared_ptr<void> keep) {
    auto [sender, receiver] = base::oneshot<Video>();
    auto recording = std::make_shared<Recording>(std::move(receiver));
    // The lambda captures nothing and takes all it needs as parameters, which live in the
    // coroutine's frame; captures would be gone once this function returns. The host is passed by
    // reference and must outlive the task, while keep is held until the result has been sent.
    auto task = [](RunHost& host, std::string tab, std::filesystem::path dir, std::shared_ptr<std::atomic<bool>> stop,
                   RecorderLimits limits, base::OneshotSender<Video> done,
                   std::shared_ptr<void> keep) -> asio::awaitable<void> {
        done.send(co_await record_video_frames(host, std::move(tab), std::move(dir), std::move(stop), limits));
        keep.reset();
    };
    asio::co_spawn(co_await asio::this_coro::executor,
                   task(host, std::move(tab), std::move(frames_dir), recording->stop, limits, std::move(sender),
                        std::move(keep)),
                   base::log_failure("video recording of a test run"));
    co_return recording;
}

asio::awaitable<Video> finish_recording(std::shared_ptr<Recording> recording, std::filesystem::path run_dir,
                                        std::chrono::milliseconds wait) {
    recording->stop->store(true);
    Video video;
    auto received = recording->done.receive();
    auto raced = co_await base::within(wait, std::move(received));
    // A timeout and a missing result are treated alike: the Video stays empty, so it gets this
    // note and the one about no frames.
    if (raced && *raced) {
        video = std::move(**raced);
    } else {
        video.notes.emplace_back("the recording did not finish in time");
    }
    if (video.frames.empty()) {
        video.notes.emplace_back("no frames were recorded");
        co_return video;
    }
    std::vector<FrameFile> list;
    // Each frame is shown until the next one was stored. Timestamps 1000, 1250 and 1600 give
    // delays of 250 and 350, and the last frame gets the fallback of 250.
    for (std::size_t i = 0; i < video.frames.size(); ++i) {
        std::uint64_t delay = fallback_delay_ms;
        if (i + 1 < video.frames.size() && video.frames[i + 1].ts >= video.frames[i].ts) {
            delay = static_cast<std::uint64_t>(video.frames[i + 1].ts - video.frames[i].ts);
        }
        // Frame names are relative, such as "frames/000001.png", so run_dir must be the parent of
        // the folder given to start_recording.
        list.push_back(FrameFile{.path = run_dir / video.frames[i].file, .delayMs = delay});
    }
    try {
        auto job = [list = std::move(list), output = run_dir / "recording.png"] { return write_apng(list, output); };
        auto written = co_await base::run_blocking(std::move(job));
        if (written) {
            video.file = "recording.png";
            // The result is the number of frames left out. A failed build sets no video.file, but
            // the frames stay listed.
            if (*written > 0) video.notes.push_back(fmt::format("{} frames skipped (different size)", *written));
        } else {
            video.notes.push_back("could not build the animation: " + written.error().message);
        }
    } catch (const std::exception& e) {
        video.notes.push_back(std::string("could not build the animation: ") + e.what());
    }
    co_return video;
}

}  // namespace orvane::test_runner
