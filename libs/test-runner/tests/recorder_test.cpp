#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "base/files.h"
#include "fake_host.h"
#include "png_fixture.h"
#include "test_runner/recorder.h"
#include "testing/runtime_task.h"
#include "testing/temp_dir.h"

namespace orvane::test_runner {
namespace {

using fakes::FakeHost;
using fakes::FakeTab;
using orvane::testing::run_on_runtime;

// The recorder on a short clock: 10 ms frames, and the time and size limits the case sets.
class RecorderTest : public ::testing::Test {
protected:
    RecorderTest() {
        host.tabs["t1"] = FakeTab{.id = "t1", .url = "http://127.0.0.1/", .title = "Shop"};
        host.png = fixtures::png(fixtures::Image{});
        std::filesystem::create_directories(temp.path() / "frames");
    }
    test_records::Video record(RecorderLimits limits, std::chrono::milliseconds stop_after) {
        auto stop = std::make_shared<std::atomic<bool>>(false);
        std::thread stopper([stop, stop_after] {
            std::this_thread::sleep_for(stop_after);
            stop->store(true);
        });
        auto video = run_on_runtime(record_video_frames(host, "t1", temp.path() / "frames", stop, limits));
        stopper.join();
        return video;
    }

    orvane::testing::TempDir temp;
    FakeHost host;
    RecorderLimits fast{.interval = std::chrono::milliseconds(10)};
};

TEST_F(RecorderTest, LimitsAndNumbering) {
    // The time limit: truncated, every frame numbered in order without gaps.
    auto timed = record(RecorderLimits{.interval = std::chrono::milliseconds(10), .longest = std::chrono::milliseconds(400)},
                        std::chrono::seconds(5));
    EXPECT_TRUE(timed.truncated);
    EXPECT_EQ(timed.fps, 4u);
    ASSERT_GE(timed.frames.size(), 2u);
    for (std::size_t i = 0; i < timed.frames.size(); ++i) {
        EXPECT_EQ(timed.frames[i].file, fmt::format("frames/{:06}.png", i + 1));
        EXPECT_TRUE(std::filesystem::exists(temp.path() / timed.frames[i].file));
    }
    EXPECT_EQ(timed.bytes, timed.frames.size() * host.png.size());
    EXPECT_TRUE(timed.notes.empty());

    // The size limit ends it after the frame that went over.
    auto sized = record(RecorderLimits{.interval = std::chrono::milliseconds(10), .max_bytes = host.png.size() * 2},
                        std::chrono::seconds(5));
    EXPECT_TRUE(sized.truncated);
    EXPECT_EQ(sized.frames.size(), 3u);

    // Failed captures cost frames, not the recording; the stop flag ends it without a note.
    host.capture_error = "the view is not drawn";
    auto failing = record(fast, std::chrono::milliseconds(100));
    EXPECT_TRUE(failing.frames.empty());
    EXPECT_FALSE(failing.truncated);
    EXPECT_TRUE(failing.notes.empty());
    EXPECT_EQ(failing.bytes, 0u);
}

TEST_F(RecorderTest, ALostTabEndsTheRecordingWithANote) {
    // Closed once the recorder is back for its second check, so the first frame is on disk however
    // loaded the machine is.
    std::thread closer([this] {
        for (int i = 0; i < 500 && host.tab_checks.load() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::lock_guard lock(host.mutex);
        host.tabs.clear();
    });
    auto video = record(fast, std::chrono::seconds(5));
    closer.join();
    EXPECT_FALSE(video.truncated);
    EXPECT_EQ(video.notes,
              std::vector<std::string>{"recording stopped: the tab or the screenshot tool group became unavailable"});
    EXPECT_FALSE(video.frames.empty());
}

TEST_F(RecorderTest, FinishBuildsTheAnimation) {
    auto finished = run_on_runtime([this]() -> asio::awaitable<test_records::Video> {
        auto recording = co_await start_recording(host, "t1", temp.path() / "frames", fast);
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(80));
        co_await timer.async_wait(asio::use_awaitable);
        co_return co_await finish_recording(recording, temp.path());
    }());
    ASSERT_FALSE(finished.frames.empty());
    EXPECT_EQ(finished.file, "recording.png");
    EXPECT_TRUE(finished.notes.empty());
    const auto bytes = base::read_file(temp.path() / "recording.png");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_NE(bytes->find("acTL"), std::string::npos);

    // A recorder that never answers stands as a recording without frames; the host it was given stays
    // alive until it stops by its flag.
    auto slow = std::make_shared<FakeHost>();
    slow->tabs = host.tabs;
    slow->capture_delay = std::chrono::seconds(2);
    auto late = run_on_runtime([this, slow]() -> asio::awaitable<test_records::Video> {
        auto recording = co_await start_recording(*slow, "t1", temp.path() / "late", fast, slow);
        co_return co_await finish_recording(recording, temp.path(), std::chrono::milliseconds(50));
    }());
    EXPECT_TRUE(late.frames.empty());
    EXPECT_EQ(late.notes, (std::vector<std::string>{"the recording did not finish in time", "no frames were recorded"}));
    std::weak_ptr<FakeHost> left = slow;
    slow.reset();
    EXPECT_FALSE(left.expired());  // still held by the recorder
    for (int i = 0; i < 300 && !left.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(left.expired());
}

}  // namespace
}  // namespace orvane::test_runner
