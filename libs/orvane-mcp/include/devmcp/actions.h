#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "devmcp/tool_host.h"
#include "devmcp/tools.h"

namespace orvane::devmcp {

// ---- Settling after an action ----

// How a settle decides, fed one page reading after another. Both the action tools and the capture
// feed's settle watch use this one core.
struct SettleWatch {
    std::string initial_url;
    std::string initial_doc;
    std::optional<std::string> latest_url;
    std::optional<std::string> latest_doc;
    std::uint64_t change_window_ms = 0;
    std::uint64_t deadline_ms = 0;  // never below change_window_ms
    std::int64_t quiet_ms = 0;
    bool changed = false;  // a sign of a reaction was seen
};

struct SettleSample {
    std::optional<std::string> url;
    std::optional<std::string> doc;
    std::optional<std::string> ready_state;
    std::uint64_t elapsed_ms = 0;
    std::int64_t idle_ms = INT64_MAX;
    std::uint32_t inflight = 0;
    std::optional<bool> busy;  // the engine's "still loading"; absent when it gave no page information
};

struct SettleOutcome {
    std::string url;
    std::uint64_t elapsed_ms = 0;
    bool navigated = false;
    bool new_document = false;
    bool settled = false;
    bool operator==(const SettleOutcome&) const = default;
};

SettleWatch settle_watch_new(std::string initial_url, std::string initial_doc, std::uint64_t change_window_ms,
                             std::uint64_t deadline_ms, std::int64_t quiet_ms);
// Keep waiting (nullopt) or the outcome.
std::optional<SettleOutcome> settle_watch_step(SettleWatch& watch, const SettleSample& sample);

// One reading of the tab for a settle that started at `start`.
asio::awaitable<SettleSample> page_state_after_action(TabPages& pages, CaptureSource& capture, std::string tab_id,
                                                      std::chrono::steady_clock::time_point start, bool drain_first);
// Polls every 80 ms until the watch decides. Never fails.
asio::awaitable<SettleOutcome> settle_after_action(TabPages& pages, CaptureSource& capture, std::string tab_id, PageMark before,
                                                   std::uint64_t min_ms, std::uint64_t max_ms, std::int64_t quiet_ms);

// After native input: whether the page saw the trusted event named by `flag` ("trustedMouseDown",
// "trustedKeyDown"). Only a probe that saw it, or a tab that moved on to another document or address,
// counts; a probe that cannot be read, or a "loading" that may only mean the state was unreadable, is
// no confirmation.
asio::awaitable<bool> trusted_input_check(TabPages& pages, std::string tab_id, PageMark before, std::string flag);

// ---- Arguments and result fields shared by the action tools ----

enum class InputMode { automatic, native, synthetic };
std::expected<InputMode, std::string> parse_input_mode(const nlohmann::json& args);
std::optional<std::string> check_ref(std::string_view ref);
std::expected<nlohmann::json, std::string> check_locator(const nlohmann::json& locator);
std::expected<nlohmann::json, std::string> locator_from_args(const nlohmann::json& args);
// {"ref": …} or {"locator": …}; {} when neither is given and none is required.
std::expected<nlohmann::json, std::string> parse_locator_target(const nlohmann::json& args, bool required);
PageMark page_mark_of(const nlohmann::ordered_json& answer);
// "timeoutMs" of the verify tools: a non-negative integer capped at 30000, else 0.
std::uint64_t verify_timeout_ms(const nlohmann::json& args);
// Byte-wise: a substring without "*"; with "*", a glob over the whole text.
bool matches_wildcard(std::string_view text, std::string_view pattern);

struct InputUsed {
    bool native = false;
    bool on_screen = true;
};
void add_input_fields(nlohmann::json& result, InputUsed input, const std::optional<std::string>& note);
void stale_refs_notice(nlohmann::json& result, const SettleOutcome& outcome);

// ---- Typing ----

// What credential typing adds to the type routine; the type tool sets none of it.
struct CredentialGuard {
    bool secret = false;       // only a sensitive field may receive it, and it is never typed twice
    bool hide_length = false;  // "typed" is true instead of the length
    std::optional<std::string> origin;  // the origin the tab must still be on
};
asio::awaitable<ToolOutcome> type_text(ToolCall& call, CredentialGuard guard);

}  // namespace orvane::devmcp
