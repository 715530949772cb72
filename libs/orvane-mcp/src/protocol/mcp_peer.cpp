/*
 * Runs one client's JSON-RPC session over a socket, with one message per line. serve() loops over
 * read_line() and passes each line to dispatch(), which returns an immediate error answer, settles
 * a reply to one of our own requests, or spawns serve_request() as a separate task. Since those
 * tasks run side by side, answers can leave in a different order than the requests came. In the
 * other direction, request() parks a oneshot sender in m_pending, which handle_response() takes
 * out by id. Both directions write through send(), whose lock keeps lines whole.
 */
#include "devmcp/protocol/mcp_peer.h"

#include <algorithm>
#include <optional>
#include <span>
#include <variant>
#include <vector>
#include <poll.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "base/json.h"
#include "base/json_write.h"
#include "base/race.h"
#include "base/unicode.h"

namespace orvane::devmcp {
namespace {

// Socket and timer errors come back as tuple values instead of exceptions, so a broken connection
// or a cancelled wait does not unwind the session.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The first four values are error codes that JSON-RPC 2.0 itself defines.
constexpr int parse_error = -32700;
constexpr int invalid_request = -32600;
constexpr int invalid_params = -32602;
constexpr int internal_error = -32603;
constexpr int unsupported_version = -32022;

// Bytes asked of the socket per read.
constexpr std::size_t read_chunk = std::size_t{64} << 10;

// How often a connection that waits for its requests checks whether the client is gone entirely.
constexpr auto gone_check_interval = std::chrono::milliseconds(100);

// Envelopes have their members in byte order; a result keeps the order it was built in.
nlohmann::ordered_json error_response(const nlohmann::json& id, const RpcError& error) {
    return {{"error", {{"code", error.code}, {"message", error.message}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

nlohmann::ordered_json success_response(const nlohmann::json& id, nlohmann::ordered_json result) {
    return {{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

bool is_known_version(std::string_view version) {
    return std::ranges::find(known_protocol_versions, version) != known_protocol_versions.end();
}

// The last entry of known_protocol_versions is the one that works without initialize and describes
// the client in each request's _meta. Appending a version to that list therefore changes which one
// is treated this way.
bool takes_initialize(std::string_view version) {
    return is_known_version(version) && version != known_protocol_versions.back();
}

// A non-object, a missing key and a value of another type all give nullopt, so callers can pass
// unchecked client input.
std::optional<std::string> string_member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A name starting with a digit is not plain, so place_text() writes the member "0" as ["0"], which
// stays distinct from the array index [0].
bool is_plain_name(std::string_view key) {
    if (key.empty() || key.size() > 64 || (key.front() >= '0' && key.front() <= '9')) return false;
    return std::ranges::all_of(key, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
               c == '-';
    });
}

// "arguments.steps[2].text"; a member name that is not a plain word is quoted, and a long one cut.
std::string place_text(std::span<const base::JsonStep> place) {
    std::string out;
    for (const base::JsonStep& step : place) {
        if (const auto* index = std::get_if<std::size_t>(&step)) {
            out += fmt::format("[{}]", *index);
        } else if (const auto& name = std::get<std::string>(step); is_plain_name(name)) {
            if (!out.empty()) out.push_back('.');
            out += name;
        } else {
            out += '[' + base::write_json(nlohmann::json(std::string(base::truncate_chars(name, 64)))) + ']';
        }
        if (out.size() > 300) return std::string(base::truncate_chars(out, 300)) + "…";
    }
    return out;
}

bool is_member(const base::JsonStep& step, std::string_view name) {
    const auto* key = std::get_if<std::string>(&step);
    return key != nullptr && *key == name;
}

}  // namespace

nlohmann::json server_capabilities() {
    return {{"tools", {{"listChanged", true}}},
            {"prompts", nlohmann::json::object()},
            {"resources", {{"subscribe", true}, {"listChanged", true}}}};
}

// buffered holds bytes already taken from the connection; read_line() consumes them before it
// reads the socket.
McpPeer::McpPeer(Socket socket, std::string buffered, ServerInfo info)
    : m_socket(std::move(socket)),
      m_info(std::move(info)),
      m_in(std::move(buffered)),
      m_request_finished(m_socket.get_executor()) {
    m_heard = !m_in.empty();
}

// Gives the next line without its line feed, or nullopt once the input has ended and nothing is
// left. m_in_start marks where the unread part of m_in begins, and m_scanned counts the bytes
// after it already known to hold no line feed.
asio::awaitable<std::optional<McpPeer::InputLine>> McpPeer::read_line() {
    for (;;) {
        // The search resumes after the scanned bytes, so a long line arriving in many reads is not
        // searched from its start each time.
        if (const std::size_t end = m_in.find('\n', m_in_start + m_scanned); end != std::string::npos) {
            const std::string_view text(m_in.data() + m_in_start, end - m_in_start);
            InputLine line;
            // A line can be too long in two ways: its earlier part was already dropped, or it
            // arrived whole but over the limit. Either way the scanner gets the remaining bytes,
            // so the refusal can still carry the request's id.
            if (m_dropping_line || text.size() > max_line_bytes) {
                m_dropped_id.feed(text);
                line.too_long = true;
                line.id = m_dropped_id.id();
                m_dropped_id.reset();
                m_dropping_line = false;
            } else {
                line.text = text;
            }
            m_in_start = end + 1;
            m_scanned = 0;
            co_return line;
        }
        m_scanned = m_in.size() - m_in_start;
        if (m_dropping_line || m_scanned > max_line_bytes) {
            // Too long to be a message: what came of it is dropped as it arrives, up to its line feed.
            m_dropped_id.feed(std::string_view(m_in).substr(m_in_start));
            m_dropping_line = true;
            // Emptying the buffer on each pass keeps memory bounded however long the client's line
            // goes on.
            m_in.clear();
            m_in_start = 0;
            m_scanned = 0;
        }
        if (m_end_of_input) {
            // The stream ended; nothing more will come, so no read may wait for it (a read at the
            // end does not always complete again).
            if (m_dropping_line) {
                m_dropping_line = false;
                InputLine line{.text = {}, .too_long = true, .id = m_dropped_id.id()};
                m_dropped_id.reset();
                co_return line;
            }
            if (m_scanned == 0) co_return std::nullopt;
            // A last message without its line feed still counts.
            InputLine line{.text = m_in.substr(m_in_start), .too_long = false, .id = nullptr};
            m_in.clear();
            m_in_start = 0;
            m_scanned = 0;
            co_return line;
        }
        // Consumed bytes are removed just before a read rather than after each line, so many short
        // lines in one chunk cost a single move. m_scanned counts from m_in_start and stays valid.
        if (m_in_start > 0) {
            m_in.erase(0, m_in_start);
            m_in_start = 0;
        }
        // A long message once read leaves no large buffer behind for the rest of the session.
        if (m_in.size() < read_chunk && m_in.capacity() > 4 * read_chunk) m_in.shrink_to_fit();
        const std::size_t held = m_in.size();
        // The buffer grows by a full chunk for the read and is then cut to what arrived: with 10
        // bytes held and 50 read, it goes to 65546 and back to 60. Without the cut, the filler
        // bytes would be parsed as input.
        m_in.resize(held + read_chunk);
        const auto [ec, n] = co_await m_socket.async_read_some(asio::buffer(m_in.data() + held, read_chunk), use_tuple);
        m_in.resize(held + (ec ? 0 : n));
        // An error and an orderly end are treated alike; the loop then goes round once more to
        // hand out an unfinished last line.
        if (ec || n == 0) {
            m_end_of_input = true;
        } else {
            m_heard = true;
        }
    }
}

asio::awaitable<void> McpPeer::send(nlohmann::ordered_json message) {
    std::string line = base::write_json(message);
    line.push_back('\n');
    // The lock is held until the whole line is written, because async_write may take several
    // partial writes and another message could otherwise land between them.
    const auto guard = co_await m_write_mutex.lock();
    // A client that went away ends the session through the read side; nothing to report here.
    co_await asio::async_write(m_socket, asio::buffer(line), use_tuple);
}

// Returns without waiting for the write. The spawned task holds a reference to the peer, so the
// peer outlives the caller's interest in it; null params are left out of the message.
void McpPeer::notify(std::string method, nlohmann::ordered_json params) {
    nlohmann::ordered_json message = {{"jsonrpc", "2.0"}, {"method", std::move(method)}};
    if (!params.is_null()) message["params"] = std::move(params);
    asio::co_spawn(
        m_socket.get_executor(),
        [self = shared_from_this(), message = std::move(message)]() mutable -> asio::awaitable<void> {
            co_await self->send(std::move(message));
        },
        asio::detached);
}

// Sends a request to the client and waits for its answer. The timeout starts after the write has
// finished, so time spent queued behind other messages does not count against it.
asio::awaitable<base::Result<nlohmann::json>> McpPeer::request(std::string method, nlohmann::ordered_json params,
                                                               std::chrono::milliseconds timeout) {
    auto [tx, rx] = base::oneshot<base::Result<nlohmann::json>>();
    std::uint64_t id = 0;
    {
        const std::lock_guard lock(m_pending_mutex);
        id = ++m_next_request_id;
        // The sender must be registered before the message goes out, or a quick answer would find
        // no entry and be discarded.
        m_pending.emplace(id, std::move(tx));
    }
    nlohmann::ordered_json message = {{"id", id}, {"jsonrpc", "2.0"}, {"method", std::move(method)}};
    if (!params.is_null()) message["params"] = std::move(params);
    auto sending = send(std::move(message));
    auto written = base::await_on(m_socket.get_executor(), std::move(sending));
    co_await std::move(written);

    auto outcome = co_await base::within(timeout, rx.receive());
    {
        const std::lock_guard lock(m_pending_mutex);
        // After an answer the entry is already gone and this does nothing; after a timeout it
        // removes the entry, so a late answer is ignored by handle_response().
        m_pending.erase(id);
    }
    if (!outcome) co_return base::fail(base::ErrorCode::Unavailable, "the client did not answer in time");
    auto received = std::move(*outcome);
    // An empty value means the sender was destroyed unused, which is how fail_pending() reports
    // the end of the session.
    if (!received) co_return base::fail(base::ErrorCode::Closed, "the client went away");
    co_return std::move(*received);
}

// The work is posted to the socket's executor, so the socket and timer are not touched from the
// caller's thread. Cancelling the timer wakes a serve() that waits for requests.
void McpPeer::close() {
    asio::post(m_socket.get_executor(), [self = shared_from_this()] {
        self->m_closed = true;
        self->m_request_finished.cancel();
        boost::system::error_code ignored;
        self->m_socket.shutdown(Socket::shutdown_both, ignored);
        self->m_socket.close(ignored);
    });
}

// The message must have an id and either a result or an error; both callers see to that. Our own
// ids are unsigned counters, so a string or negative id cannot match and is dropped.
void McpPeer::handle_response(const nlohmann::json& message) {
    const auto& id = message["id"];
    if (!id.is_number_unsigned()) return;
    std::optional<base::OneshotSender<base::Result<nlohmann::json>>> sender;
    {
        const std::lock_guard lock(m_pending_mutex);
        const auto it = m_pending.find(id.get<std::uint64_t>());
        if (it == m_pending.end()) return;
        // The sender is moved out under the lock and used after it is released, so the waiting
        // request() can take the same mutex when it resumes.
        sender.emplace(std::move(it->second));
        m_pending.erase(it);
    }
    if (const auto result = message.find("result"); result != message.end()) {
        sender->send(*result);
    } else {
        const std::string text = string_member(message["error"], "message").value_or("the client answered with an error");
        sender->send(base::fail(base::ErrorCode::Unavailable, text));
    }
}

void McpPeer::mark_ready(const ClientDescription& client) {
    // The exchange lets one caller through, so on_ready runs at most once even when many stateless
    // requests each report their client.
    if (m_ready.exchange(true)) return;
    if (m_on_ready) m_on_ready(client);
}

// Answers with the requested version if it can be used with initialize, and with the fallback
// otherwise, including when the version is missing or is not a string. The client is only
// remembered here; on_ready waits for notifications/initialized.
RpcResult McpPeer::initialize(const nlohmann::json& params) {
    const std::string requested = string_member(params, "protocolVersion").value_or("");
    const std::string version = takes_initialize(requested) ? requested : std::string(fallback_protocol_version);
    m_client = ClientDescription{};
    if (params.is_object()) {
        if (const auto info = params.find("clientInfo"); info != params.end()) {
            m_client.name = string_member(*info, "name");
            m_client.version = string_member(*info, "version");
        }
        if (const auto caps = params.find("capabilities"); caps != params.end() && caps->is_object()) {
            m_client.roots_capable = caps->contains("roots");
        }
    }
    m_initialize_seen = true;
    return nlohmann::json{{"protocolVersion", version},
                          {"capabilities", server_capabilities()},
                          {"serverInfo", {{"name", m_info.name}, {"version", m_info.version}}},
                          {"instructions", m_info.instructions}};
}

// Turns one request into exactly one response, whether it comes from initialize(), a refusal,
// server/discover or the handler. An exception while producing the result becomes an internal
// error, so the client still gets an answer.
asio::awaitable<void> McpPeer::serve_request(nlohmann::json id, std::string method, nlohmann::json params,
                                             RequestHandler handler) {
    RpcResult result;
    try {
        if (method == "initialize") {
            result = initialize(params);
        } else {
            RequestContext context{.stateless = false, .meta = nullptr, .peer = shared_from_this()};
            if (params.is_object()) {
                if (const auto meta = params.find("_meta"); meta != params.end() && meta->is_object()) context.meta = *meta;
            }
            std::optional<RpcError> refusal;
            // A _meta version has three outcomes: unknown or not a string is refused, one that
            // takes initialize passes with stateless left false, and the last known one must also
            // name the client. Without this entry the request passes as a session request.
            if (context.meta.is_object() && context.meta.contains(meta_protocol_version)) {
                const auto version = string_member(context.meta, meta_protocol_version);
                if (!version || !is_known_version(*version)) {
                    refusal = RpcError{unsupported_version, "Unsupported protocol version"};
                } else if (!takes_initialize(*version)) {
                    // Indexing a missing key adds a null entry, which string_member() reads as
                    // absent, so missing client info ends in the same refusal as malformed info.
                    const auto& info = context.meta[std::string(meta_client_info)];
                    const auto name = string_member(info, "name");
                    const auto client_version = string_member(info, "version");
                    if (!name || !client_version) {
                        refusal = RpcError{invalid_params, "request _meta is missing or has malformed required fields: " +
                                                               std::string(meta_client_info)};
                    } else {
                        context.stateless = true;
                        mark_ready(ClientDescription{name, client_version, false});
                    }
                }
            }
            if (refusal) {
                result = std::unexpected(*refusal);
            } else if (method == "server/discover") {
                nlohmann::json versions = nlohmann::json::array();
                for (const auto v : known_protocol_versions) versions.push_back(v);
                result = nlohmann::json{{"supportedVersions", std::move(versions)},
                                        {"capabilities", server_capabilities()},
                                        {"serverInfo", {{"name", m_info.name}, {"version", m_info.version}}},
                                        {"instructions", m_info.instructions}};
            } else {
                // context.meta is a copy, so moving params into the handler does not empty it.
                result = co_await handler(std::move(method), std::move(params), std::move(context));
            }
        }
    } catch (const std::exception& e) {
        result = std::unexpected(RpcError{internal_error, e.what()});
    }
    nlohmann::ordered_json response =
        result ? success_response(id, std::move(*result)) : error_response(id, result.error());
    co_await send(std::move(response));
}

// Builds the answer for a line whose only parse failure so far is a lone surrogate; place is the
// path to it. Nullopt means there is nothing to send.
std::optional<nlohmann::ordered_json> McpPeer::refuse_lone_surrogate(std::string_view line,
                                                                     std::span<const base::JsonStep> place) {
    // The rest of the message, its id above all, reads with each lone surrogate taken as U+FFFD.
    const auto repaired = base::parse_json(line, {.lone_surrogates = base::LoneSurrogates::Replace});
    // An id that is not text cannot be answered by its own value.
    if (place.empty() || is_member(place.front(), "id") || !repaired || !repaired->is_object()) {
        return error_response(nullptr, {parse_error, "Parse error"});
    }
    const nlohmann::json& message = *repaired;
    const auto id = message.find("id");
    if (id == message.end()) return std::nullopt;  // a notification has nobody to tell
    if (!id->is_string() && !id->is_number_integer()) return error_response(nullptr, {invalid_request, "Invalid Request"});
    const std::string_view holds = " holds a lone surrogate escape, which is not Unicode text";
    if (!message.contains("method") && (message.contains("result") || message.contains("error"))) {
        // The request that waits for this answer learns at once why it got none.
        const std::string why = "the client's answer is not Unicode text: " + place_text(place) + std::string(holds);
        handle_response(nlohmann::json{{"id", *id}, {"error", {{"message", why}}}});
        return std::nullopt;
    }
    // The leading "params" step is dropped from the path, so a fault at params.arguments.text is
    // reported as arguments.text. If params itself is the bad string, nothing remains and the word
    // "params" is used.
    if (is_member(place.front(), "params")) {
        const std::span<const base::JsonStep> inside = place.subspan(1);
        return error_response(*id, {invalid_params, "Invalid params: " + (inside.empty() ? "params" : place_text(inside)) +
                                                        std::string(holds)});
    }
    return error_response(*id, {invalid_request, "Invalid Request: " + place_text(place) + std::string(holds)});
}

// Returns a response that serve() should send at once, or nullopt when there is nothing to say or
// a spawned task will answer later.
std::optional<nlohmann::ordered_json> McpPeer::dispatch(std::string_view line, const RequestHandler& handler) {
    // Blank lines are skipped silently; a carriage return counts as blank, so lines ending in CRLF
    // work too.
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return std::nullopt;
    auto parsed = base::parse_json(line);
    if (!parsed) {
        if (parsed.error().kind == base::JsonErrorKind::LoneSurrogate)
            return refuse_lone_surrogate(line, parsed.error().place);
        return error_response(nullptr, {parse_error, "Parse error"});
    }
    nlohmann::json& message = *parsed;
    const bool is_object = message.is_object();
    // Presence and validity of the id are kept apart: a missing id makes a notification, while
    // "id": null or 1.5 is present but invalid and gets an Invalid Request answer with a null id.
    const bool has_id = is_object && message.contains("id");
    nlohmann::json id = has_id ? message["id"] : nlohmann::json(nullptr);
    const bool valid_id = id.is_string() || id.is_number_integer();
    if (!is_object || message.value("jsonrpc", nlohmann::json()) != "2.0" || (has_id && !valid_id)) {
        return error_response(valid_id ? id : nullptr, {invalid_request, "Invalid Request"});
    }
    if (const auto method = message.find("method"); method != message.end()) {
        if (!method->is_string()) {
            if (has_id) return error_response(id, {invalid_request, "Invalid Request"});
            return std::nullopt;
        }
        nlohmann::json params = message.value("params", nlohmann::json());
        if (!has_id) {
            // Without an earlier initialize there is no client description to report, so the
            // notification is ignored.
            if (*method == "notifications/initialized" && m_initialize_seen) mark_ready(m_client);
            return std::nullopt;
        }
        if (!params.is_null() && !params.is_object()) {
            return error_response(id, {invalid_params, "Invalid params: params must be an object"});
        }
        // The task owns a reference to the peer: its pending write holds the peer's write lock, and
        // a runtime shut down mid-write destroys the task after the session has let go of the peer.
        ++m_in_flight;
        // The request is counted before its task is spawned, so serve() sees it in its limit check
        // right after dispatch() returns. The handler is copied because each task moves its own
        // away.
        asio::co_spawn(
            m_socket.get_executor(),
            [self = shared_from_this(), id = std::move(id), name = method->get<std::string>(),
             params = std::move(params), handler = handler]() mutable -> asio::awaitable<void> {
                try {
                    co_await self->serve_request(std::move(id), std::move(name), std::move(params), std::move(handler));
                } catch (const std::exception&) {
                    // The answer is lost either way; the request must still count as done.
                }
                self->request_done();
            },
            asio::detached);
        return std::nullopt;
    }
    if (has_id && (message.contains("result") || message.contains("error"))) {
        handle_response(message);
        return std::nullopt;
    }
    return error_response(id, {invalid_request, "Invalid Request"});
}

// Runs the session until the input ends, the peer is closed, or the client disappears while the
// request limit is reached. It then lets running requests finish as long as the client is there to
// read the answers.
asio::awaitable<void> McpPeer::serve(RequestHandler handler, std::function<void(const ClientDescription&)> on_ready) {
    m_on_ready = std::move(on_ready);
    const auto self = shared_from_this();
    while (auto line = co_await read_line()) {
        if (line->too_long) {
            const RpcError error{invalid_request, fmt::format("Request too large: Orvane takes MCP messages of at most {} MiB",
                                                              max_line_bytes >> 20)};
            co_await send(error_response(line->id, error));
        } else if (auto answer = dispatch(line->text, handler)) {
            co_await send(std::move(*answer));
        }
        // A client that does not read its answers is not read either until they drain.
        while (m_in_flight >= max_requests_in_flight && !client_gone()) co_await wait_for_requests();
        // What a client that is gone left unread in the socket is not served.
        if (m_in_flight >= max_requests_in_flight || m_closed) break;
    }
    // A client that only shut its sending side still reads the answers to what it sent.
    while (m_in_flight > 0 && !client_gone()) co_await wait_for_requests();
    // No more lines will be read, so no answer can arrive for requests still in m_pending.
    fail_pending();
}

// The count drops before the wake-up, so the loops in serve() see the new value when they check it
// again.
void McpPeer::request_done() {
    --m_in_flight;
    m_request_finished.cancel();
}

bool McpPeer::client_gone() {
    if (m_closed || !m_socket.is_open()) return true;
    // Both directions shut: the client closed or died. A client that shut only its sending side
    // shows read hang-up alone.
    pollfd state{m_socket.native_handle(), 0, 0};
    // poll reports hang-up and error even with no events requested, and the zero timeout makes it
    // return at once.
    return ::poll(&state, 1, 0) == 1 && (state.revents & (POLLHUP | POLLERR)) != 0;
}

asio::awaitable<void> McpPeer::wait_for_requests() {
    // Woken early by request_done() or close().
    m_request_finished.expires_after(gone_check_interval);
    // A cancelled wait and an expired one look the same here; callers loop and test their
    // condition again.
    co_await m_request_finished.async_wait(use_tuple);
}

void McpPeer::fail_pending() {
    // Requests still waiting for this client's answers learn that it is gone.
    std::map<std::uint64_t, base::OneshotSender<base::Result<nlohmann::json>>> pending;
    const std::lock_guard lock(m_pending_mutex);
    // The swapped-out senders are destroyed unused, which makes each waiting request() return
    // Closed. pending is declared before the lock, so it is destroyed after the mutex is released.
    pending.swap(m_pending);
}

}  // namespace orvane::devmcp
