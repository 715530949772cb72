#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::shell {

class App;

// The page that made a call. The labels are the names the program gave its windows and webviews;
// the URL is the page's current address, which the authority judges origins by.
struct Caller {
    std::string webview_label;
    std::string window_label;
    std::string url;
    bool local = false;  // the page was served from the application's own origin
    App* app = nullptr;  // lives as long as the program
    // Expires when the app is destroyed: tests build several apps in one process, and a command
    // still running then must not reach a freed one.
    std::weak_ptr<void> app_alive;
};

// A page always sends one JSON value; raw bytes come only from the shell's own channels.
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// The permissions that admitted a call. No application command reads them; the shell's own
// modules read the scopes (the opener's URL scope, for one).
struct Grants {
    std::vector<std::string> permissions;
    // The command scopes of the admitting grants, then the global scopes of the command's module.
    std::vector<nlohmann::json> allowed_scopes;
    std::vector<nlohmann::json> denied_scopes;
};

// A complete JSON value as text, written by the program itself (never text from outside): a reply
// too large to build as a tree first is written straight to its text and sent as it stands.
struct JsonText {
    std::string text;
};

// Takes exactly one success or error value. Sending twice is ignored; a reply dropped without
// sending answers the page with an error, so a page never waits forever. Safe from any thread.
class Reply {
public:
    // Values keep the member order they were built with, so answers read as their callers declare them.
    using Sink = std::function<void(bool ok, nlohmann::ordered_json value)>;
    // Where a success written as text goes; without one, the text is read into a value for `Sink`.
    using TextSink = std::function<void(JsonText value)>;
    // `dropped_error` is what the page gets when the reply is destroyed without sending.
    explicit Reply(Sink sink, std::string dropped_error = "the command ended without a reply", TextSink text_sink = {});
    Reply(Reply&&) noexcept;
    Reply& operator=(Reply&&) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    void ok(nlohmann::ordered_json value);
    void err(nlohmann::ordered_json value);
    // A success whose value the program wrote as JSON text.
    void ok(JsonText value);
    bool sent() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The answer to a call that no one takes: an error object whose `error` code ("unknown_command") the
// page branches on, and a sentence that names the command as its `message`.
nlohmann::ordered_json unknown_command_error(std::string_view name);

// What the shell hands the program's invoke handler once the authority has admitted a call.
struct CommandCall {
    std::string name;
    Payload payload;
    Caller caller;
    Reply reply;
    Grants grants;
};

// Returns true when it took the call (and has replied or started the task that will); false
// declines it, and the shell answers "Command <name> not found".
using InvokeHandler = std::function<bool(CommandCall&)>;

}  // namespace orvane::shell
