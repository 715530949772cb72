/*
 * Accepts MCP bridges on the developer socket and runs each one as a session. A connection passes
 * the user check, the hello, and admission to the session table before McpPeer takes over the
 * socket; when the peer is done, the entry is dropped. Sessions run on strands of their own and
 * meet in McpServerState, whose session table is guarded by sessions_mutex; the lock is released
 * before a coroutine waits. Since a session can end during a wait, code looks its id up again
 * afterwards. Starting, stopping and token rotation work through cancellation tokens.
 */
#include "devmcp/protocol/listener.h"

#include <chrono>
#include <vector>
#include <unistd.h>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/logging.h"
#include "base/race.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "base/url.h"
#include "devmcp/handler.h"
#include "devmcp/protocol/hello.h"
#include "devmcp/protocol/security.h"

namespace orvane::devmcp {
namespace {

using Socket = asio::local::stream_protocol::socket;
using Acceptor = asio::local::stream_protocol::acceptor;
// With this token an awaited operation returns its error code as the first tuple element instead
// of throwing.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view bad_token_text =
    "bad token: Developer mode was re-enabled or the client was disconnected; restart the MCP server in your agent";

std::shared_ptr<spdlog::logger> log() { return base::log::logger("orvane_mcp::server"); }

// The line is a local of this coroutine, so its bytes stay valid until the awaited write is done.
asio::awaitable<void> write_reply(Socket& socket, const HelloReply& reply) {
    std::string line = hello_reply_line(reply);
    line.push_back('\n');
    // A bridge that is already gone learns nothing either way.
    co_await asio::async_write(socket, asio::buffer(line), use_tuple);
}

// Errors are ignored because the other side may have gone first, in which case shutdown fails
// although nothing is left to do.
void close_socket(Socket& socket) {
    boost::system::error_code ignored;
    socket.shutdown(Socket::shutdown_both, ignored);
    socket.close(ignored);
}

bool is_project_root(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return false;
    // symlink_status does not follow links, so a link named .orvane that points to a folder does
    // not count. For .git existence is enough, because in a Git worktree it is a file and not a
    // folder.
    const auto orvane = std::filesystem::symlink_status(folder / ".orvane", ec);
    if (!ec && std::filesystem::is_directory(orvane)) return true;
    return std::filesystem::exists(std::filesystem::symlink_status(folder / ".git", ec));
}

// How long the session's own roots question waits for its answer. The session's tools stop waiting
// for it after the usual 5 s; an answer that comes later is still taken.
constexpr auto late_roots_wait = std::chrono::hours(24);

asio::awaitable<void> mark_no_roots_yet(std::shared_ptr<McpServerState> state, std::uint64_t id) {
    asio::steady_timer timer(co_await asio::this_coro::executor, client_roots_wait);
    co_await timer.async_wait(use_tuple);
    const std::lock_guard lock(state->sessions_mutex);
    // An unset list means "no answer yet" and an empty one "no roots". Filling in the empty list
    // makes later calls of resolve_client_roots return at once instead of asking again; a list
    // that is already there is kept.
    if (const auto it = state->sessions.find(id); it != state->sessions.end() && !it->second.roots) it->second.roots.emplace();
}

asio::awaitable<void> store_client_roots(std::shared_ptr<McpServerState> state, std::uint64_t id,
                                         std::shared_ptr<McpPeer> peer) {
    // Until the client answers, or for 5 s at most, a tool call asks the client itself; after that
    // the session has no roots until its answer comes.
    asio::co_spawn(co_await asio::this_coro::executor, mark_no_roots_yet(state, id), asio::detached);
    auto roots = co_await ask_client_roots(std::move(peer), late_roots_wait);
    const std::lock_guard lock(state->sessions_mutex);
    const auto it = state->sessions.find(id);
    if (it == state->sessions.end()) co_return;
    // An answer replaces whatever is stored, including the empty list that mark_no_roots_yet put
    // there. A failed request fills in an empty list if none is stored and otherwise changes
    // nothing.
    if (roots) {
        it->second.roots = std::move(*roots);
    } else if (!it->second.roots) {
        it->second.roots.emplace();
    }
}

// The client finished its initialisation: record it, fetch its roots, tell the host.
void session_ready(const std::shared_ptr<McpServerState>& state, std::uint64_t id, const std::shared_ptr<McpPeer>& peer,
                   const ClientDescription& client) {
    // Name and version are chosen by the client, so they are cleaned before they reach the table
    // or the host.
    const auto name = client.name ? std::optional(sanitize_client_text(*client.name, 80)) : std::nullopt;
    const auto version = client.version ? std::optional(sanitize_client_text(*client.version, 40)) : std::nullopt;
    {
        const std::lock_guard lock(state->sessions_mutex);
        const auto it = state->sessions.find(id);
        if (it == state->sessions.end()) return;
        it->second.peer = peer;
        it->second.client_name = name;
        it->second.client_version = version;
        it->second.roots_capable = client.roots_capable;
        // end_session reads this flag to decide whether the host is owed a "disconnected" event. A
        // session that ends before this point is reported neither as connected nor as gone.
        it->second.announced = true;
    }
    if (client.roots_capable) {
        asio::co_spawn(base::shared_runtime().executor(), store_client_roots(state, id, peer),
                       base::log_failure("devmcp: client roots"));
    }
    // Called after the lock is released, so a host that looks at the sessions from this callback
    // does not block on the mutex.
    state->host->on_session_change(SessionEvent{name, version, "connected", id, now_unix_ms()});
}

// Closes a session whose client has sent nothing since its hello once `limit` has passed. The
// timer is cancelled when the session ends first.
asio::awaitable<void> watch_silence(std::weak_ptr<McpPeer> weak, std::shared_ptr<asio::steady_timer> timer,
                                    std::uint64_t id, std::chrono::milliseconds limit) {
    const auto [ec] = co_await timer->async_wait(use_tuple);
    // An error here means that serve_session cancelled the timer because the session is over.
    if (ec) co_return;
    // The weak pointer keeps this wait from holding the peer alive after its session has ended.
    const auto peer = weak.lock();
    if (!peer || peer->heard_from_client()) co_return;
    log()->warn("devmcp: closed an MCP session that sent nothing after its hello{}",
                base::log::fields({{"session", std::to_string(id), false},
                                   {"silent_ms", std::to_string(limit.count()), false}}));
    peer->close();
}

// Reads the bridge's hello within 5 s and checks it against `expected_token`: why the bridge is
// refused, or nothing. Whatever came after the hello line stays in `buffer` for the MCP peer.
asio::awaitable<std::optional<std::string>> hello_refusal(Socket& socket, std::string& buffer,
                                                          const std::string& expected_token) {
    std::string line;
    {
        auto outcome = co_await base::within(std::chrono::seconds(5),
                                             read_hello_line(socket, buffer, hello_line_limit));
        // The limit covers the whole line, so a bridge that sends its hello byte by byte does not
        // gain time with each byte.
        if (!outcome) co_return std::string("no handshake within 5 s");
        auto read = std::move(*outcome);
        if (!read) co_return std::move(read.error());
        line = std::move(*read);
    }
    const auto hello = parse_hello(line);
    if (!hello) co_return std::string("malformed handshake");
    // The protocol number is checked before the token, so a bridge with another protocol hears
    // about that even when its token is wrong too.
    if (hello->orvane_dev_mcp != bridge_protocol) co_return fmt::format("unsupported bridge protocol {}", hello->orvane_dev_mcp);
    if (!constant_time_eq(hello->token, expected_token)) co_return std::string(bad_token_text);
    co_return std::nullopt;
}

asio::awaitable<void> refuse_bridge(Socket& socket, std::string reason) {
    const HelloReply reply{false, std::move(reason)};
    // The reply is awaited before the socket closes; otherwise the bridge could lose the reason
    // for the refusal.
    co_await write_reply(socket, reply);
    close_socket(socket);
}

// A place in the session table, or 0 when it is full. The cap is decided before the bridge hears
// "ok", so no bridge is accepted and then dropped.
std::uint64_t admit_session(McpServerState& state, const CancellationToken& token) {
    // Counting and inserting happen under one lock. With two separate locks, two bridges arriving
    // together could both see the last free place and exceed max_sessions.
    const std::lock_guard lock(state.sessions_mutex);
    if (state.sessions.size() >= max_sessions) return 0;
    // Adding 1 to the old counter value keeps 0 free for "full": with the counter at 0 the first
    // session gets id 1. resolve_client_roots also treats 0 as a call without a session.
    const std::uint64_t id = state.next_session_id.fetch_add(1) + 1;
    McpSessionEntry entry;
    entry.id = id;
    entry.cancel = token;
    entry.connected_at_ms = now_unix_ms();
    state.sessions.emplace(id, std::move(entry));
    return id;
}

// MCP over the accepted socket until the client goes, stays silent past the options' limit after
// its hello, or `token` is cancelled.
asio::awaitable<void> serve_session(std::shared_ptr<McpServerState> state, std::uint64_t id, CancellationToken token,
                                    Socket socket, std::string buffer, ListenerOptions options) {
    // The token may have been cancelled while the hello or the reply was still under way.
    if (token.is_cancelled()) {
        log()->warn("devmcp: MCP session failed to start{}", base::log::fields({{"error", "the MCP socket was closed"}}));
        close_socket(socket);
        co_return;
    }
    // Shared with the ready callback, and tells after serving whether the client got as far as
    // initialising.
    const auto started = std::make_shared<std::atomic<bool>>(false);
    const auto executor = socket.get_executor();
    const auto peer = std::make_shared<McpPeer>(std::move(socket), std::move(buffer), state->host->server_info());
    // The callback holds the peer weakly, since a strong pointer would keep the peer alive for as
    // long as the registration exists. Cancelling closes the peer, which is how a stop or a token
    // rotation reaches a session that is being served.
    const std::uint64_t registration = token.on_cancel([weak = std::weak_ptr(peer)] {
        if (const auto locked = weak.lock()) locked->close();
    });
    // GCC 12 destroys some temporaries of a co_await expression twice, so every argument is a
    // named object here and in the other waits of this file.
    RequestHandler handler = make_request_handler(state, id);
    // The peer is given this callback, so a strong pointer to the peer in it could form a cycle.
    std::function<void(const ClientDescription&)> on_ready = [state, id, started, weak = std::weak_ptr(peer)](
                                                                 const ClientDescription& client) {
        const auto locked = weak.lock();
        if (!locked) return;
        started->store(true);
        session_ready(state, id, locked, client);
    };
    const auto silence = std::make_shared<asio::steady_timer>(executor, options.silent_session_limit);
    asio::co_spawn(executor, watch_silence(peer, silence, id, options.silent_session_limit),
                   base::log_failure("devmcp: silent session watch"));
    co_await peer->serve(std::move(handler), std::move(on_ready));
    // Wakes watch_silence right away; without this it would sleep on until the limit although the
    // session is over.
    silence->cancel();
    token.remove(registration);
    if (!started->load()) {
        // Cancellation is tested first, because a cancelled session may also have been silent and
        // would otherwise be logged with the wrong cause.
        const char* why = token.is_cancelled()        ? "the session was cancelled before the client initialised"
                          : !peer->heard_from_client() ? "the client sent nothing after its hello"
                                                       : "the client closed the connection before it initialised";
        log()->warn("devmcp: MCP session failed to start{}", base::log::fields({{"error", why}}));
    }
    peer->close();
}

// Drops the session's entry; a session announced as connected is announced as gone.
void end_session(McpServerState& state, std::uint64_t id) {
    // The node is declared outside the locked block, so the entry taken from the table, with its
    // peer pointer and token, is destroyed after the lock is released. The host is told outside
    // the lock as well.
    decltype(state.sessions)::node_type node;
    {
        const std::lock_guard lock(state.sessions_mutex);
        node = state.sessions.extract(id);
    }
    if (node && node.mapped().announced) {
        state.host->on_session_change(SessionEvent{std::nullopt, std::nullopt, "disconnected", id, now_unix_ms()});
    }
}

// Takes one connection from hello to end. The order matters: a place in the table is taken after
// the hello has been checked, so refused bridges use none, and "ok" is written before the peer
// gets the socket, so it is the first line the bridge reads.
asio::awaitable<void> mcp_session(std::shared_ptr<McpServerState> state, CancellationToken token, Socket socket,
                                  ListenerOptions options) {
    // The hello is compared with the token of this moment; a later rotation does not change it.
    const std::string expected_token = state->token();
    std::string buffer;
    if (auto refusal = co_await hello_refusal(socket, buffer, expected_token)) {
        log()->warn("devmcp: refused a bridge{}", base::log::fields({{"error", *refusal}}));
        co_await refuse_bridge(socket, std::move(*refusal));
        co_return;
    }
    const std::uint64_t id = admit_session(*state, token);
    if (id == 0) {
        log()->warn("devmcp: too many MCP sessions, refusing another");
        std::string full(too_many_sessions_text);
        co_await refuse_bridge(socket, std::move(full));
        co_return;
    }
    const HelloReply accepted{true, std::nullopt};
    co_await write_reply(socket, accepted);
    co_await serve_session(state, id, token, std::move(socket), std::move(buffer), options);
    end_session(*state, id);
    log()->info("devmcp: MCP session ended{}", base::log::fields({{"session", std::to_string(id), false}}));
}

asio::awaitable<void> mcp_accept_loop(std::shared_ptr<McpServerState> state, std::shared_ptr<Acceptor> acceptor,
                                      CancellationToken token, ListenerOptions options) {
    // Cancelling can happen on another thread, and an acceptor must not be used from two threads
    // at once. The close is therefore posted to the acceptor's strand, where it ends the pending
    // accept.
    const std::uint64_t registration = token.on_cancel([acceptor] {
        asio::post(acceptor->get_executor(), [acceptor] {
            boost::system::error_code ignored;
            acceptor->close(ignored);
        });
    });
    while (!token.is_cancelled()) {
        // Each session runs on a strand of its own.
        const auto session_strand = asio::make_strand(base::shared_runtime().executor());
        auto [ec, accepted] = co_await acceptor->async_accept(session_strand, use_tuple);
        Socket socket(std::move(accepted));
        // Tested before the error code, because closing the acceptor on cancel makes the accept
        // fail, and that is a normal end and not worth a warning.
        if (token.is_cancelled()) break;
        if (ec) {
            log()->warn("devmcp: accept failed{}", base::log::fields({{"error", ec.message()}}));
            // A lasting error, such as running out of file descriptors, would come back at once;
            // the 200 ms pause keeps the loop from spinning and filling the log.
            asio::steady_timer pause(acceptor->get_executor(), std::chrono::milliseconds(200));
            co_await pause.async_wait(use_tuple);
            continue;
        }
        const auto same_user = peer_is_same_user(socket.native_handle(), PeerSide::Client);
        // A check that fails counts like a foreign user: a client that cannot be identified is
        // turned away before a byte of its hello is read.
        if (!same_user || !*same_user) {
            const std::string reason = same_user ? "a process of another user"
                                                 : "could not identify the client process: " + same_user.error().text();
            close_socket(socket);
            log()->warn("devmcp: refused a connection from another user{}", base::log::fields({{"peer", reason}}));
            continue;
        }
        const auto executor = socket.get_executor();
        // The child token is the one that admit_session stores and cancel_sessions cancels, so
        // sessions can be ended while this loop goes on accepting, as rotate_token needs.
        asio::co_spawn(executor, mcp_session(state, token.child(), std::move(socket), options), base::log_failure("devmcp: MCP session"));
    }
    token.remove(registration);
    boost::system::error_code ignored;
    acceptor->close(ignored);
}

// Cancel callbacks close peers and end sessions, which take the sessions lock themselves: the
// tokens are copied under the lock and cancelled after it is released.
void cancel_sessions(McpServerState& state) {
    std::vector<CancellationToken> tokens;
    {
        const std::lock_guard lock(state.sessions_mutex);
        tokens.reserve(state.sessions.size());
        for (const auto& [id, entry] : state.sessions) tokens.push_back(entry.cancel);
    }
    for (const auto& token : tokens) token.cancel();
}

}  // namespace

// Tells two cases apart: nullopt when the request brought no answer, and an empty list when the
// client answered without a usable project folder. store_client_roots depends on this, since a
// missing answer must not erase a stored list.
asio::awaitable<std::optional<std::vector<std::filesystem::path>>> ask_client_roots(std::shared_ptr<McpPeer> peer,
                                                                                   std::chrono::milliseconds limit) {
    std::string method = "roots/list";
    nlohmann::ordered_json params = nlohmann::ordered_json::object();
    const auto answer = co_await peer->request(std::move(method), std::move(params), limit);
    if (!answer) co_return std::nullopt;
    std::vector<std::filesystem::path> folders;
    if (!answer->is_object()) co_return folders;
    const auto roots = answer->find("roots");
    if (roots == answer->end() || !roots->is_array()) co_return folders;
    for (const auto& root : *roots) {
        // The cap counts usable folders and not entries: of 25 roots with 10 that are not local
        // file URIs, the other 15 are all taken.
        if (folders.size() == 20) break;
        if (!root.is_object() || !root.contains("uri") || !root["uri"].is_string()) continue;
        if (auto folder = client_root_folder(root["uri"].get_ref<const std::string&>()))
            folders.push_back(std::move(*folder));
    }
    std::vector<std::filesystem::path> kept;
    try {
        // The folders are looked up on disk, which can take long on a slow or network drive, so
        // the check goes through run_blocking and does not hold up the session's strand. If it
        // throws, the result is an empty list.
        auto keep_projects = [folders = std::move(folders)] {
            std::vector<std::filesystem::path> projects;
            for (const auto& folder : folders) {
                if (is_project_root(folder)) projects.push_back(folder);
            }
            return projects;
        };
        kept = co_await base::run_blocking(std::move(keep_projects));
    } catch (const std::exception&) {
        kept.clear();
    }
    co_return kept;
}

// For callers that need a list either way: no answer within client_roots_wait becomes an empty
// list.
asio::awaitable<std::vector<std::filesystem::path>> fetch_client_roots(std::shared_ptr<McpPeer> peer) {
    auto asking = ask_client_roots(std::move(peer), client_roots_wait);
    auto roots = co_await std::move(asking);
    co_return std::move(roots).value_or(std::vector<std::filesystem::path>{});
}

asio::awaitable<std::vector<std::filesystem::path>> resolve_client_roots(std::shared_ptr<McpServerState> state,
                                                                         std::uint64_t session_id) {
    // Id 0 is given to no session, so there is no client to ask and the cached roots are used.
    if (session_id == 0) co_return cached_client_roots(*state, 0);
    std::shared_ptr<McpPeer> peer;
    {
        const std::lock_guard lock(state->sessions_mutex);
        const auto it = state->sessions.find(session_id);
        if (it == state->sessions.end()) co_return std::vector<std::filesystem::path>{};
        // A stored empty list is an answer too and is returned without asking the client again.
        if (it->second.roots) co_return *it->second.roots;
        if (!it->second.peer || !it->second.roots_capable) co_return std::vector<std::filesystem::path>{};
        // The copied pointer keeps the peer alive if the session ends during the request. The lock
        // ends with this block, because a coroutine may resume on another thread and a std::mutex
        // has to be unlocked by the thread that locked it.
        peer = it->second.peer;
    }
    // A call that comes before the background fetch has answered asks the client itself.
    auto roots = co_await fetch_client_roots(std::move(peer));
    {
        const std::lock_guard lock(state->sessions_mutex);
        if (const auto it = state->sessions.find(session_id); it != state->sessions.end()) it->second.roots = roots;
    }
    co_return roots;
}

std::optional<std::filesystem::path> client_root_folder(std::string_view uri) {
    const auto url = base::Url::parse(uri);
    if (!url || url->scheme() != "file" || !url->hostname().empty()) return std::nullopt;
    std::string path = base::percent_decode(url->pathname());
    // The file system would read a NUL as the end of the path: a shorter folder than the one named.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return std::filesystem::path(std::move(path));
}

// Collects bytes up to the first newline, over several reads if need be. If a read brings abc, a
// newline and xyz, the result is abc and xyz stays in the buffer; the newline itself is dropped.
asio::awaitable<std::expected<std::string, std::string>> read_hello_line(Socket& socket, std::string& buffer,
                                                                         std::size_t limit) {
    std::string line;
    std::vector<char> chunk(8192);
    for (;;) {
        if (buffer.empty()) {
            const auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), use_tuple);
            if (ec == asio::error::eof || (!ec && n == 0)) co_return std::unexpected(std::string("closed before the handshake"));
            if (ec) co_return std::unexpected(ec.message());
            buffer.assign(chunk.data(), n);
        }
        const std::size_t end = buffer.find('\n');
        const std::size_t take = end == std::string::npos ? buffer.size() : end;
        line.append(buffer, 0, take);
        buffer.erase(0, end == std::string::npos ? take : take + 1);
        // Tested on every pass and not just at the newline, so a client that sends no newline
        // cannot make the line grow without end. A line of exactly the limit is accepted.
        if (line.size() > limit) co_return std::unexpected(std::string("handshake line too long"));
        if (end != std::string::npos) break;
    }
    // Checked on the whole line, because a character of several bytes may be split between two
    // reads.
    if (!base::is_valid_utf8(line)) co_return std::unexpected(std::string("handshake is not UTF-8"));
    co_return line;
}

// The order of steps matters: the folder is secured before anything is put in it, and the socket
// is claimed before the token file is written, so a start that fails to get the claim leaves the
// existing token file as it was.
TransportResult<McpListenerHandle> mcp_listener_start(std::shared_ptr<ServerHost> host, DevEndpoint endpoint,
                                                      std::optional<std::filesystem::path> audit_log_path,
                                                      ListenerOptions options) {
    if (auto secured = secure_socket_dir(endpoint); !secured) return std::unexpected(secured.error());
    auto token = new_dev_token();
    if (!token) return std::unexpected(token.error());
    auto claim = SocketClaim::create(endpoint);
    if (!claim) return std::unexpected(claim.error());
    if (auto written = write_token_file(endpoint, *token); !written) return std::unexpected(written.error());

    auto state = std::make_shared<McpServerState>(endpoint, std::move(host), std::move(audit_log_path), std::move(*token));
    CancellationToken cancel;
    const auto strand = asio::make_strand(base::shared_runtime().executor());
    auto acceptor = std::make_shared<Acceptor>(strand);
    // From here the descriptor belongs to this function. A successful assign passes it to the
    // acceptor, which closes it later; after a failed one it has to be closed by hand.
    const int fd = claim->take_listen_fd();
    boost::system::error_code ec;
    acceptor->assign(asio::local::stream_protocol(), fd, ec);
    if (ec) {
        ::close(fd);
        remove_token_file(endpoint);
        return std::unexpected(TransportError::io(ec.message()));
    }
    asio::co_spawn(strand, mcp_accept_loop(state, std::move(acceptor), cancel, options), base::log_failure("devmcp: accept loop"));
    log()->info("devmcp: MCP socket listening{}", base::log::fields({{"socket", endpoint.pipe_name}}));
    // The claim moves into the handle, so it lasts beyond this function and mcp_listener_stop can
    // release it.
    return McpListenerHandle{std::move(state), std::move(cancel), std::make_shared<SocketClaim>(std::move(*claim))};
}

// Ends accepting first, then the open sessions. The token file goes before the claim is released,
// because a listener that gets the claim next writes its own token to the same path and would lose
// it to a later removal.
void mcp_listener_stop(McpListenerHandle handle) {  // NOLINT(performance-unnecessary-value-param): stopping consumes the handle
    handle.token.cancel();
    cancel_sessions(*handle.state);
    remove_token_file(handle.state->endpoint);
    if (handle.claim) handle.claim->release();
    log()->info("devmcp: MCP socket closed");
}

// Replaces the token and ends the current sessions, while the accept loop keeps running. If making
// or writing the new token fails, the empty one stays in force and each new hello is refused until
// a later rotation succeeds.
TransportResult<void> rotate_token(McpServerState& state) {
    // The old token stops opening sessions before anything can fail; an empty token matches no hello.
    state.set_token({});
    cancel_sessions(state);
    auto token = new_dev_token();
    if (!token) return std::unexpected(token.error());
    if (auto written = write_token_file(state.endpoint, *token); !written) return std::unexpected(written.error());
    // Set after the file is written, so the server does not start to expect a token that bridges
    // have no way to read.
    state.set_token(std::move(*token));
    return {};
}

}  // namespace orvane::devmcp
