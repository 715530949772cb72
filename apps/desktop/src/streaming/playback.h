#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "ipc/arg_decoder.h"

// Which of the two windows that can play a video (the main window and the mini window) owns
// playback, and the yield handshake that moves it between them. The core decides and tells the
// pages; it never plays or pauses anything itself.
namespace orvane::streaming {

namespace base = orvane::base;

enum class Surface { Main, Pip };

std::string_view surface_name(Surface);          // "main", "pip"
std::string_view surface_log_name(Surface);      // "Main", "Pip"
std::optional<Surface> surface_for_label(std::string_view webview_label);

// How long a holder may stay silent before a repeated claim takes playback without its consent.
inline constexpr std::int64_t yield_timeout_ms = 1500;

struct YieldRequest {
    std::uint64_t generation = 0;
    std::int64_t requested_at_ms = 0;
    Surface from = Surface::Main;  // the holder, asked to yield
    Surface to = Surface::Main;    // the claimant
};

struct ClaimOutcome {
    bool granted = false;
    bool forced = false;          // granted without the holder's consent
    Surface from = Surface::Main;  // AwaitingYield: the holder; forced: the previous holder
    std::uint64_t generation = 0;  // AwaitingYield only
};
nlohmann::ordered_json claim_outcome_json(const ClaimOutcome&);
std::string claim_outcome_log(const ClaimOutcome&);

// The ownership record and its transitions. Not locked itself: PipState holds the lock. Every
// transition assigns plain values only, so none can fail half-way.
class PlaybackOwnership {
public:
    ClaimOutcome claim(Surface claimant, bool peer_alive, std::int64_t now_ms) noexcept;
    // The new owner when the confirmation matches the pending request; nothing when it is stale.
    std::optional<Surface> yielded(Surface surface, std::uint64_t generation) noexcept;
    void release(Surface surface) noexcept;
    // Settles ownership after a window was destroyed; the surface that now owns playback, if one
    // was promoted.
    std::optional<Surface> surface_gone(Surface gone) noexcept;

    std::optional<Surface> owner() const noexcept { return m_owner; }
    const std::optional<YieldRequest>& pending() const noexcept { return m_pending; }

private:
    std::optional<Surface> m_owner;
    std::optional<YieldRequest> m_pending;
    std::uint64_t m_next_generation = 0;
};

// The app-wide record of both windows, registered as managed state at set-up.
struct PipState {
    std::mutex ownership_mutex;
    PlaybackOwnership ownership;
    std::mutex handoff_mutex;
    std::optional<nlohmann::json> handoff;  // the snapshot handed between the windows
    std::atomic<double> aspect_ratio{16.0 / 9.0};
    std::atomic<std::uint64_t> resize_generation{0};
    std::atomic<bool> adjusting{false};
};

std::int64_t now_ms() noexcept;

}  // namespace orvane::streaming

namespace orvane::app {
template <>
struct ArgDecoder<streaming::Surface> {
    static constexpr ArgKind kind = ArgKind::Choice;
    static base::Result<streaming::Surface> decode(const nlohmann::json&);
};
}  // namespace orvane::app
