/*
 * Carries MCP traffic between an agent's stdin and stdout and the browser's Unix socket.
 * connect_bridge reads the token, connects, checks who owns the other end and only then lets
 * client_handshake send the token; relay_stdio_pipe copies bytes both ways until one direction
 * ends. serve_error_replies instead answers the requests on stdin with one fixed error text.
 * Blocking reads and writes of the standard streams run on the two threads of StdStreams, and
 * coroutines wait for their results.
 */
#include "devmcp/bridge.h"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "base/json_write.h"
#include "base/race.h"
#include "base/runtime_detail.h"
#include "base/unicode.h"
#include "devmcp/protocol/hello.h"
#include "devmcp/protocol/security.h"

namespace orvane::devmcp {
namespace {

// Makes an awaited operation return its error code in a tuple instead of throwing, so end of file
// and broken pipes are handled as ordinary branches.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view enable_hint =
    "Open Orvane → Settings → Developer and turn on \"Let AI agents control shared tabs (MCP)\".";

}  // namespace

// One detached thread running blocking jobs in order.
struct StdStreams::Worker {
    // Guards jobs; held only to queue or take a job, never while one runs.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::move_only_function<void()>> jobs;

    static std::shared_ptr<Worker> start() {
        auto worker = std::make_shared<Worker>();
        // The thread holds its own shared_ptr, so the queue outlives the StdStreams that started
        // it. The loop has no exit: a read blocked on stdin could not be interrupted, so the
        // thread is detached and lasts until the process ends.
        std::thread([worker] {
            for (;;) {
                std::move_only_function<void()> job;
                {
                    std::unique_lock lock(worker->mutex);
                    worker->wake.wait(lock, [&] { return !worker->jobs.empty(); });
                    job = std::move(worker->jobs.front());
                    worker->jobs.pop_front();
                }
                // Runs without the lock, so push can queue more work while this job blocks.
                job();
            }
        }).detach();
        return worker;
    }

    void push(std::move_only_function<void()> job) {
        {
            const std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }

    // Runs `f` on the thread and resumes the awaiting coroutine with its value. A cancelled wait
    // resumes at once with `on_cancel`; the job still finishes and its value is dropped.
    template <typename R, typename F>
    asio::awaitable<R> run(F f, R on_cancel) {
        return asio::async_initiate<const asio::use_awaitable_t<>, void(R)>(
            [this, on_cancel](auto handler, F f) {
                // Shared by the job and the cancellation callback. Whichever takes the waiter out
                // first completes it and the other finds it empty, so the coroutine is resumed
                // once.
                struct Slot {
                    std::mutex mutex;
                    base::detail::ParkedHandler<R> waiter;
                };
                auto slot = std::make_shared<Slot>();
                // Registered while the handler is still whole; the block below moves it into the
                // slot.
                base::detail::on_cancellation(handler, [slot, on_cancel] {
                    decltype(slot->waiter) waiter;
                    {
                        const std::lock_guard lock(slot->mutex);
                        waiter = std::move(slot->waiter);
                    }
                    // Completed after the lock is released, so whatever the resumed code does
                    // cannot meet a held slot mutex.
                    if (waiter) waiter.complete(on_cancel);
                });
                {
                    const std::lock_guard lock(slot->mutex);
                    slot->waiter = decltype(slot->waiter)(std::move(handler));
                }
                // Queued last because the worker may start the job at once. If the waiter were not
                // parked yet, the job would find the slot empty, drop the value and leave the
                // coroutine waiting.
                push([slot, f = std::move(f)]() mutable {
                    R value = f();
                    decltype(slot->waiter) waiter;
                    {
                        const std::lock_guard lock(slot->mutex);
                        waiter = std::move(slot->waiter);
                    }
                    if (waiter) waiter.complete(std::move(value));
                });
            },
            asio::use_awaitable, std::move(f));
    }
};

// Two workers, because a read may block on stdin for as long as the agent is silent and would hold
// up every write queued behind it.
StdStreams::StdStreams() : m_reader(Worker::start()), m_writer(Worker::start()) {}

// Three outcomes: bytes with error 0, empty bytes with error 0 at end of input, or empty bytes
// with an errno. Callers must therefore test both fields before using the bytes.
asio::awaitable<StdStreams::Read> StdStreams::read_stdin() {
    return m_reader->run<Read>(
            [] {
                std::array<char, 8192> buffer{};
                for (;;) {
                    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0) return Read{{}, errno};
                    return Read{std::string(buffer.data(), static_cast<std::size_t>(n)), 0};
                }
            },
        Read{{}, ECANCELED});
}

// Gives 0 once all the bytes are out, otherwise an errno. One write may take only part of them:
// for 10 bytes of which 4 are taken, the loop goes round again with the remaining 6.
asio::awaitable<int> StdStreams::write_stdout(std::string bytes) {
    return m_writer->run<int>(
            [bytes = std::move(bytes)] {
                std::string_view rest = bytes;
                while (!rest.empty()) {
                    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0) return errno;
                    // A write that takes nothing counts as a failure.
                    if (n == 0) return EIO;
                    rest.remove_prefix(static_cast<std::size_t>(n));
                }
                return 0;
            },
        ECANCELED);
}

// An authentication failure becomes Refused, so text() shows the reason as a refusal; other
// transport errors keep their own wording.
BridgeError BridgeError::from(TransportError error) {
    if (error.kind == TransportError::Kind::AuthenticationFailed) return refused(std::move(error.detail));
    return BridgeError{Kind::Transport, {}, std::move(error)};
}

std::string BridgeError::text() const {
    switch (kind) {
    case Kind::NotRunning:
        return fmt::format("Orvane is not running, or Developer mode (MCP) is off. {}", enable_hint);
    case Kind::SocketUnanswered:
        return fmt::format(
            "Orvane's MCP socket exists but nothing answers (Orvane quit without cleaning up, or is restarting). Start "
            "Orvane and enable Developer mode. {}",
            enable_hint);
    case Kind::Refused:
        return "Orvane refused this connection: " + reason;
    case Kind::Transport:
        return transport.text();
    case Kind::SessionClosed:
        return "Orvane closed the MCP session (Developer mode turned off, the client was disconnected, or Orvane quit)";
    }
    return {};
}

// Returns nothing when the file cannot be read or is not UTF-8, which connect_bridge reports as
// NotRunning. Surrounding white space is cut, so a trailing newline in the file does not become
// part of the token.
std::optional<std::string> read_token_file(const DevEndpoint& endpoint) {
    auto text = base::read_file(endpoint.token_path);
    if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
    return std::string(base::trim_white_space(*text));
}

// Sends one hello line and expects one reply line. Success leaves the socket placed just after the
// reply's newline, ready for the relay.
asio::awaitable<TransportResult<void>> client_handshake(LocalSocket& socket, std::string_view token) {
    std::string hello = hello_line(token);
    hello.push_back('\n');
    if (const auto [ec, n] = co_await asio::async_write(socket, asio::buffer(hello), use_tuple); ec) {
        co_return std::unexpected(TransportError::io_errno(ec.value()));
    }

    const auto read_reply = [&socket]() -> asio::awaitable<TransportResult<std::string>> {
        std::string line;
        for (;;) {
            char byte = 0;
            // Reads a single byte at a time on purpose: a larger read could swallow the first MCP
            // bytes that follow the newline, and relay_stdio_pipe would never see them.
            const auto [ec, n] = co_await socket.async_read_some(asio::buffer(&byte, 1), use_tuple);
            if (ec == asio::error::eof || (!ec && n == 0)) {
                co_return std::unexpected(TransportError::io("Orvane closed the connection during the handshake"));
            }
            if (ec) co_return std::unexpected(TransportError::io_errno(ec.value()));
            if (byte == '\n') co_return line;
            line.push_back(byte);
            // Bounds what a peer that never sends a newline can make this side store.
            if (line.size() > hello_line_limit) co_return std::unexpected(TransportError::io("handshake reply too long"));
        }
    };
    // An empty outcome means the five seconds ran out; a filled one still holds either the line or
    // a transport error, hence the two checks.
    auto outcome = co_await base::within(std::chrono::seconds(5), read_reply());
    if (!outcome) co_return std::unexpected(TransportError::auth_failed("Orvane did not answer the handshake"));
    auto line = std::move(*outcome);
    if (!line) co_return std::unexpected(line.error());
    const auto reply = parse_hello_reply(*line);
    if (!reply) co_return std::unexpected(TransportError::auth_failed("malformed handshake reply"));
    if (!reply->ok) co_return std::unexpected(TransportError::auth_failed(hello_refusal_reason(*reply)));
    co_return TransportResult<void>{};
}

// The returned socket is connected, belongs to a process of the same user and has passed the
// handshake. The token is read first, so without a token file no socket is opened at all.
asio::awaitable<std::expected<LocalSocket, BridgeError>> connect_bridge(const DevEndpoint& endpoint) {
    using Result = std::expected<LocalSocket, BridgeError>;
    const auto token = read_token_file(endpoint);
    if (!token) co_return std::unexpected(BridgeError::of(BridgeError::Kind::NotRunning));
    // Checked before the endpoint is built, because Asio's local endpoint throws on a path that
    // does not fit.
    if (endpoint.pipe_name.size() > max_socket_path_bytes) {
        co_return std::unexpected(BridgeError::from(TransportError{TransportError::Kind::SocketPathTooLong, endpoint.pipe_name}));
    }

    const auto executor = co_await asio::this_coro::executor;
    LocalSocket socket(executor);
    const asio::local::stream_protocol::endpoint target(endpoint.pipe_name);
    for (int retries = 0;; ++retries) {
        boost::system::error_code ec;
        // Each attempt starts with a fresh descriptor; on the first pass there is nothing to close
        // and the error code is ignored.
        socket.close(ec);
        socket.open(target.protocol(), ec);
        if (!ec) socket.non_blocking(true, ec);
        if (ec) co_return std::unexpected(BridgeError::from(TransportError::io_errno(ec.value())));
        // A non-blocking connect to a Unix socket connects at once or fails. Asio's own connect
        // would take EAGAIN (a full listen backlog) for "in progress" and then report a socket
        // that never connected as connected.
        int err = 0;
        while (::connect(socket.native_handle(), target.data(), static_cast<socklen_t>(target.size())) != 0) {
            err = errno;
            if (err != EINTR) break;
        }
        if (err == 0) break;
        if (err == ENOENT || err == ENOTDIR) co_return std::unexpected(BridgeError::of(BridgeError::Kind::NotRunning));
        // A full backlog, or a socket left behind while Orvane restarts, may answer a moment later.
        if (err == EAGAIN || err == ECONNREFUSED) {
            // Gives up at the 41st failed attempt, after 40 pauses of 50 ms, so about two seconds.
            if (retries == 40) co_return std::unexpected(BridgeError::of(BridgeError::Kind::SocketUnanswered));
            asio::steady_timer pause(executor, std::chrono::milliseconds(50));
            co_await pause.async_wait(use_tuple);
            continue;
        }
        co_return std::unexpected(BridgeError::from(TransportError::io_errno(err)));
    }

    // Must stay ahead of the handshake: the token goes out only when the peer's user is known and
    // is the same. An owner that cannot be determined counts as a failure, not as a match.
    const auto same_user = peer_is_same_user(socket.native_handle(), PeerSide::Server);
    if (!same_user) {
        co_return std::unexpected(BridgeError::from(TransportError::message(
            fmt::format("could not identify the process serving {} ({}); not sending the token", endpoint.pipe_name,
                        same_user.error().text()))));
    }
    if (!*same_user) {
        co_return std::unexpected(BridgeError::from(TransportError::message(
            fmt::format("{} is served by a process of another user; not sending the token", endpoint.pipe_name))));
    }
    if (auto accepted = co_await client_handshake(socket, *token); !accepted) {
        co_return std::unexpected(BridgeError::from(std::move(accepted.error())));
    }
    co_return Result(std::move(socket));
}

// Runs both copy directions at once and tells which one finished first. The socket is closed in
// either case, so it cannot be used again after the call.
asio::awaitable<RelayEnd> relay_stdio_pipe(LocalSocket& socket, StdStreams& streams) {
    const auto agent_to_browser = [&]() -> asio::awaitable<void> {
        for (;;) {
            const auto read = co_await streams.read_stdin();
            if (read.error != 0 || read.bytes.empty()) break;
            if (const auto [ec, n] = co_await asio::async_write(socket, asio::buffer(read.bytes), use_tuple); ec) break;
        }
        boost::system::error_code ignored;
        // Only the sending half is shut, which lets the browser see the end of the agent's input.
        socket.shutdown(LocalSocket::shutdown_send, ignored);
    };
    const auto browser_to_agent = [&]() -> asio::awaitable<void> {
        std::vector<char> buffer(8192);
        for (;;) {
            const auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), use_tuple);
            if (ec || n == 0) break;
            std::string bytes(buffer.data(), n);
            if (co_await streams.write_stdout(std::move(bytes)) != 0) break;
        }
    };
    const auto ended = co_await base::race(agent_to_browser(), browser_to_agent());
    boost::system::error_code ignored;
    socket.close(ignored);
    // Index 0 is the first argument of race, so the order of the two calls above decides the
    // meaning.
    co_return ended.index() == 0 ? RelayEnd::AgentInput : RelayEnd::Pipe;
}

// Builds a JSON-RPC error carrying the request's own id, so the client can match it: a line with
// "id":7 gets a reply with "id":7. Text that does not parse, values that are not objects and
// messages without an id, such as notifications, get no reply.
std::optional<std::string> error_reply_for(std::string_view line, std::string_view text) {
    const auto value = base::parse_json(line);
    if (!value || !value->is_object()) return std::nullopt;
    const auto id = value->find("id");
    if (id == value->end()) return std::nullopt;
    const nlohmann::json reply = {{"error", {{"code", -32000}, {"message", text}}}, {"id", *id}, {"jsonrpc", "2.0"}};
    return base::write_json(reply) + "\n";
}

// Ends quietly when the input is used up, when stdout fails or when a line is not UTF-8.
asio::awaitable<void> serve_error_replies(std::string text, StdStreams& streams) {
    std::string pending;
    bool input_ended = false;
    for (;;) {
        std::size_t end = pending.find('\n');
        // Reads until a whole line is buffered. A chunk may hold several lines or part of one, so
        // pending carries the rest over to the next round.
        while (end == std::string::npos && !input_ended) {
            const auto read = co_await streams.read_stdin();
            if (read.error != 0 || read.bytes.empty()) {
                input_ended = true;
            } else {
                pending += read.bytes;
            }
            end = pending.find('\n');
        }
        if (end == std::string::npos && pending.empty()) co_return;
        // Takes the last line even without a newline. With "a\nb" pending at end of input, the
        // first round takes "a" and leaves "b", the second takes "b" and empties pending, and the
        // third returns.
        std::string line = end == std::string::npos ? std::exchange(pending, {}) : pending.substr(0, end);
        pending.erase(0, end == std::string::npos ? 0 : end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!base::is_valid_utf8(line)) co_return;
        if (const auto reply = error_reply_for(line, text)) {
            if (co_await streams.write_stdout(*reply) != 0) co_return;
        }
    }
}

}  // namespace orvane::devmcp
