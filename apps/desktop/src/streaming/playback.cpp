/*
 * Decides which of two surfaces holds playback. A claim is granted at once when playback is free,
 * already the claimant's, or held by a peer that is not alive. Otherwise it leaves one pending
 * request, settled by a matching yield, by a repeated claim after the timeout, or by a window's
 * end. No timer runs here: time comes in as an argument, so a forced grant needs a second claim.
 */
#include "streaming/playback.h"

#include <array>
#include <chrono>

namespace orvane::streaming {

std::string_view surface_name(Surface s) { return s == Surface::Main ? "main" : "pip"; }
std::string_view surface_log_name(Surface s) { return s == Surface::Main ? "Main" : "Pip"; }

std::optional<Surface> surface_for_label(std::string_view label) {
    if (label == "main") return Surface::Main;
    if (label == "pip") return Surface::Pip;
    return std::nullopt;
}

nlohmann::ordered_json claim_outcome_json(const ClaimOutcome& outcome) {
    nlohmann::ordered_json out;
    // A forced grant writes the same JSON as a free one; `forced` stays in the struct.
    if (outcome.granted) {
        out["status"] = "granted";
        return out;
    }
    out["status"] = "awaiting_yield";
    out["from"] = surface_name(outcome.from);
    out["generation"] = outcome.generation;
    return out;
}

std::string claim_outcome_log(const ClaimOutcome& outcome) {
    if (outcome.granted) return "Granted";
    return "AwaitingYield { from: " + std::string(surface_log_name(outcome.from)) + ", generation: " + std::to_string(outcome.generation) + " }";
}

namespace {
Surface other(Surface s) { return s == Surface::Main ? Surface::Pip : Surface::Main; }
}  // namespace

ClaimOutcome PlaybackOwnership::claim(Surface claimant, bool peer_alive, std::int64_t now) noexcept {
    const Surface holder = other(claimant);
    // The holder keeps playback, but a request from the other surface stays pending with its
    // timeout still running.
    if (m_owner == claimant) {
        if (m_pending && m_pending->to == claimant) m_pending.reset();
        return ClaimOutcome{true, false, claimant, 0};
    }
    if (!m_owner || !peer_alive) {
        m_owner = claimant;
        m_pending.reset();
        return ClaimOutcome{true, false, claimant, 0};
    }
    if (m_pending && m_pending->from == holder && m_pending->to == claimant) {
        // The floor of 0 covers a clock that was set back. Asked at 10000 ms, a repeat at 11000
        // still waits under the old generation, and one at 11500 takes over.
        const std::int64_t elapsed = std::max<std::int64_t>(0, now - m_pending->requested_at_ms);
        if (elapsed >= yield_timeout_ms) {
            m_owner = claimant;
            m_pending.reset();
            return ClaimOutcome{true, true, holder, 0};
        }
        return ClaimOutcome{false, false, holder, m_pending->generation};
    }
    m_pending = YieldRequest{m_next_generation, now, holder, claimant};
    ++m_next_generation;
    return ClaimOutcome{false, false, holder, m_pending->generation};
}

std::optional<Surface> PlaybackOwnership::yielded(Surface surface, std::uint64_t generation) noexcept {
    // Surface and generation must both match, so a late answer to an earlier request cannot settle
    // a newer one.
    if (!m_pending || m_pending->from != surface || m_pending->generation != generation) return std::nullopt;
    m_owner = m_pending->to;
    m_pending.reset();
    return m_owner;
}

void PlaybackOwnership::release(Surface surface) noexcept {
    if (m_owner == surface) m_owner.reset();
    // A request that asks this surface to yield stays, so `yielded` can still promote the other
    // one.
    if (m_pending && m_pending->to == surface) m_pending.reset();
}

std::optional<Surface> PlaybackOwnership::surface_gone(Surface gone) noexcept {
    std::optional<Surface> promoted;
    if (m_pending) {
        if (m_pending->from == gone) {
            m_owner = m_pending->to;
            promoted = m_pending->to;
            m_pending.reset();
        } else if (m_pending->to == gone) {
            m_pending.reset();
        }
    }
    // An owner promoted above is the surface that remains, so neither branch touches it. With no
    // request pending, losing Pip gives playback to Main, while losing Main leaves no owner.
    if (gone == Surface::Pip && m_owner == Surface::Pip) {
        m_owner = Surface::Main;
        promoted = Surface::Main;
    } else if (gone == Surface::Main && m_owner == Surface::Main) {
        m_owner.reset();
        promoted.reset();
    }
    return promoted;
}

std::int64_t now_ms() noexcept {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace orvane::streaming

namespace orvane::app {

base::Result<streaming::Surface> ArgDecoder<streaming::Surface>::decode(const nlohmann::json& value) {
    static constexpr std::array<std::string_view, 2> names = {"main", "pip"};
    const ChoiceValue choice = TRY(decode_choice(value, names, "enum Surface"));
    return choice.name == "main" ? streaming::Surface::Main : streaming::Surface::Pip;
}

}  // namespace orvane::app
