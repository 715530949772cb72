#pragma once
#include <string>
#include <string_view>

namespace orvane::agent_runtime {

// The one error of the browser agent's commands and turn. text() is the command's error answer:
// the code, ": " and the detail (fixed sentences for the codes without one). Two codes narrow a
// failure for the UI: `network` is an llm_error where the provider was not reached or did not answer
// (in time, or with any status at all), `no_keyring` a keychain_unavailable where no keyring runs at all.
struct BrowserTurnError {
    enum class Code {
        no_byok_key,
        keychain_unavailable,
        no_keyring,
        model_without_tools,
        limit_reached,
        stopped,
        busy,
        invalid_input,
        llm_error,
        network
    };
    Code code = Code::llm_error;
    std::string detail;

    std::string_view code_text() const;
    std::string text() const;
    bool operator==(const BrowserTurnError&) const = default;

    static BrowserTurnError invalid_input(std::string detail) { return {Code::invalid_input, std::move(detail)}; }
    static BrowserTurnError llm_error(std::string detail) { return {Code::llm_error, std::move(detail)}; }
    static BrowserTurnError limit_reached(std::string detail) { return {Code::limit_reached, std::move(detail)}; }
    static BrowserTurnError stopped() { return {Code::stopped, {}}; }
    static BrowserTurnError busy() { return {Code::busy, {}}; }
};

}  // namespace orvane::agent_runtime
