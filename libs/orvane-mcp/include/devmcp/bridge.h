#pragma once
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "devmcp/protocol/endpoint.h"

namespace orvane::devmcp {
namespace asio = boost::asio;

// Why the bridge could not run or stopped.
struct BridgeError {
    enum class Kind { NotRunning, SocketUnanswered, Refused, Transport, SessionClosed };
    Kind kind = Kind::NotRunning;
    std::string reason;        // Refused
    TransportError transport;  // Transport

    static BridgeError of(Kind kind) { return BridgeError{kind, {}, {}}; }
    static BridgeError refused(std::string reason) { return BridgeError{Kind::Refused, std::move(reason), {}}; }
    static BridgeError from(TransportError error);  // AuthenticationFailed becomes Refused

    std::string text() const;
};

// Blocking standard-stream work for the bridge: a read of standard input or a write of standard
// output runs on a thread of its own, so a waiting read never stops the other relay direction.
// The threads are detached: a read that never returns cannot keep the program from ending.
class StdStreams {
public:
    StdStreams();
    struct Read {
        std::string bytes;  // empty at the end of input
        int error = 0;
    };
    // One read of up to 8192 bytes; cancelling the wait drops what it later reads.
    asio::awaitable<Read> read_stdin();
    // Writes all bytes; 0 or an errno value.
    asio::awaitable<int> write_stdout(std::string bytes);

private:
    struct Worker;
    std::shared_ptr<Worker> m_reader;
    std::shared_ptr<Worker> m_writer;
};

using LocalSocket = asio::local::stream_protocol::socket;

// The token file's text, trimmed; nullopt when it cannot be read as UTF-8 text.
std::optional<std::string> read_token_file(const DevEndpoint&);

// Token, connect (retrying a busy or refusing socket 40 times, 50 ms apart), same-user check of the
// server, hello and reply. The outcome is a socket the browser accepted or the reason it is not.
asio::awaitable<std::expected<LocalSocket, BridgeError>> connect_bridge(const DevEndpoint&);

// Writes the hello and reads the reply (one byte per read, so nothing after its line feed is taken)
// within 5 seconds of the write.
asio::awaitable<TransportResult<void>> client_handshake(LocalSocket&, std::string_view token);

enum class RelayEnd { AgentInput, Pipe };

// Copies bytes both ways until one side ends; the first side to end decides the outcome.
asio::awaitable<RelayEnd> relay_stdio_pipe(LocalSocket&, StdStreams&);

// Answers every request read from standard input with a -32000 error carrying `text`, until the input
// ends, a line is not UTF-8 or a write fails.
asio::awaitable<void> serve_error_replies(std::string text, StdStreams&);

// The reply for one line of failure mode, or nullopt when the line gets none.
std::optional<std::string> error_reply_for(std::string_view line, std::string_view text);

}  // namespace orvane::devmcp
