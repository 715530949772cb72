#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/oneshot.h"
#include "test_records/records.h"
#include "test_runner/host.h"

namespace orvane::test_runner {

// The recorder's pace and limits; tests shrink them.
struct RecorderLimits {
    std::chrono::milliseconds interval{250};
    std::chrono::milliseconds longest{300000};
    std::uint64_t max_bytes = 209715200;
    std::chrono::milliseconds capture_limit{3000};
};

// Frames of the tab's viewport into `frames_dir` (000001.png onward) until `stop` is set, a limit is
// reached or the tab or the screenshot tool becomes unavailable. Runs beside the script as a task of
// its own; never fails: every problem ends in the returned record. `host` must outlive it.
asio::awaitable<test_records::Video> record_video_frames(RunHost& host, std::string tab,
                                                         std::filesystem::path frames_dir,
                                                         std::shared_ptr<std::atomic<bool>> stop,
                                                         RecorderLimits limits = {});

// A recording under way: its stop flag and where its record arrives. A recording that nobody holds
// any more (its run was dropped without an end) stops at the recorder's next pass.
struct Recording {
    explicit Recording(base::OneshotReceiver<test_records::Video> receiver) : done(std::move(receiver)) {}
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
    ~Recording() { stop->store(true); }

    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    base::OneshotReceiver<test_records::Video> done;
};

// Starts the recorder on the current executor. The recorder may outlive the run that started it (an
// end stops waiting for it after a while): `keep` holds what `host` needs alive until it is over.
asio::awaitable<std::shared_ptr<Recording>> start_recording(RunHost& host, std::string tab,
                                                            std::filesystem::path frames_dir,
                                                            RecorderLimits limits = {},
                                                            std::shared_ptr<void> keep = nullptr);

// Stops the recording and waits `wait` at most for its record; a recorder that does not answer in
// time is left to stop by its flag and stands as a recording without frames. Then writes
// "recording.png" into `run_dir` from the frames (blocking pool) and notes what went wrong.
asio::awaitable<test_records::Video> finish_recording(std::shared_ptr<Recording> recording,
                                                      std::filesystem::path run_dir,
                                                      std::chrono::milliseconds wait = std::chrono::seconds(10));

}  // namespace orvane::test_runner
