/*
 * Serves small HTML pages on a loopback port, each wrapping one video provider's player in a
 * frame, for the app to embed. The first request for the base address makes a token, binds a port
 * and starts the listener; later requests get the same address while that listener runs. Each
 * accepted connection gets its own strand, a deadline and a place among the waiting heads, then
 * has one request head parsed and one answer written. A request must name this host and port,
 * carry the token and give a valid video id, or it gets the fixed not-found answer. Where the
 * provider has a time API, the page also carries a script that passes messages between the app
 * window and the player.
 */
#include "streaming/embed_server.h"

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <openssl/sha.h>

#include "base/encoding.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "platform/random.h"

namespace orvane::streaming {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

std::shared_ptr<spdlog::logger> log() { return base::log::logger("orvane_desktop::streaming::embed"); }

// The origins the shell serves the main UI under: its own scheme and that origin's http form.
constexpr std::string_view app_origins = "orvane://localhost http://orvane.localhost";

// The reader checks this before each read, so a head may pass it by one buffer: with 8191 bytes
// held it reads up to 1024 more, 9215 at most, and then stops.
constexpr std::size_t head_limit = 8191;

// Relays messages between the parent window and the player frame, checking source and origin on
// both sides and copying only listed commands and fields. Replies go to the parent only after an
// accepted message has set appOrigin. Until the player reports ready, it is prompted every 250 ms,
// at most 40 times, so for about ten seconds. For Vimeo, `wanted` collects events asked for early
// and `registered` those already sent, so none is registered twice. The page's policy admits this
// script by a hash of its exact bytes, which relay_script_hash computes from this same text.
constexpr std::string_view relay_script_text = R"JS((function () {
  "use strict";
  var relay = document.getElementById("orvane-relay");
  var frame = document.getElementById("orvane-player");
  if (!relay || !frame) return;
  var playerOrigin = relay.getAttribute("data-player-origin");
  var originList = relay.getAttribute("data-app-origins");
  var appOrigins = (originList === null ? "" : originList).split(" ");
  var vimeo = relay.getAttribute("data-protocol") === "vimeo";
  var appOrigin = null, ready = false, poll = null, wanted = [], registered = [];
  var YT_COMMANDS = ["playVideo", "pauseVideo", "stopVideo", "seekTo", "mute", "unMute", "setVolume", "setPlaybackRate"];
  var YT_INFO = ["currentTime", "duration", "playerState", "volume", "muted", "playbackRate"];
  var V_METHODS = ["addEventListener", "removeEventListener", "play", "pause", "setCurrentTime", "getCurrentTime",
    "getDuration", "getPaused", "setVolume", "getVolume", "setPlaybackRate", "ping"];
  var V_EVENTS = ["ready", "loaded", "play", "pause", "ended", "seeked", "timeupdate", "volumechange"];
  var V_DATA = ["seconds", "duration", "percent", "volume", "playbackRate"];
  function has(list, value) { return list.indexOf(value) >= 0; }
  function scalar(v) { return typeof v === "number" || typeof v === "boolean"; }
  function toPlayer(msg) {
    try { frame.contentWindow.postMessage(vimeo ? msg : JSON.stringify(msg), playerOrigin); } catch (e) {}
  }
  function toApp(msg) {
    if (appOrigin === null) return;
    try { window.parent.postMessage(msg, appOrigin); } catch (e) {}
  }
  function stopPoll() { if (poll !== null) { clearInterval(poll); poll = null; } }
  function startPoll(send) {
    var ticks = 0;
    poll = setInterval(function () {
      if (ready || ticks >= 40) { stopPoll(); return; }
      ticks += 1;
      send();
    }, 250);
  }
  function ytApp(msg, origin) {
    if (msg.orvane === "subscribe") {
      appOrigin = origin;
      toApp({ orvane: "subscribed" });
      if (ready) toApp({ orvane: "ready" });
      else if (poll === null) startPoll(function () { toPlayer({ event: "listening", id: 1, channel: "widget" }); });
    } else if (msg.orvane === "cmd") {
      if (typeof msg.func !== "string" || !has(YT_COMMANDS, msg.func)) return;
      var args = Array.isArray(msg.args) ? msg.args : [];
      if (args.length > 2) return;
      for (var i = 0; i < args.length; i += 1) if (!scalar(args[i])) return;
      toPlayer({ event: "command", func: msg.func, args: args, id: 1, channel: "widget" });
    }
  }
  function ytPlayer(msg) {
    if (msg.event === "onReady" || msg.event === "initialDelivery") {
      if (!ready) { ready = true; stopPoll(); toApp({ orvane: "ready" }); }
    } else if (msg.event === "infoDelivery" && msg.info !== null && typeof msg.info === "object") {
      var out = { orvane: "info" }, copied = 0;
      YT_INFO.forEach(function (k) { if (scalar(msg.info[k])) { out[k] = msg.info[k]; copied += 1; } });
      if (copied > 0) toApp(out);
    }
  }
  function register() {
    wanted.forEach(function (ev) {
      if (!has(registered, ev)) { registered.push(ev); toPlayer({ method: "addEventListener", value: ev }); }
    });
  }
  function becomeReady() { if (ready) return; ready = true; stopPoll(); register(); }
  function drop(list, value) { var i = list.indexOf(value); if (i >= 0) list.splice(i, 1); }
  function vimeoApp(msg, origin) {
    if (typeof msg.method !== "string" || !has(V_METHODS, msg.method)) return;
    appOrigin = origin;
    if (msg.method === "addEventListener") {
      if (!has(V_EVENTS, msg.value)) return;
      if (!has(wanted, msg.value)) wanted.push(msg.value);
      if (ready) register();
      else if (poll === null) startPoll(function () { toPlayer({ method: "ping" }); });
    } else if (msg.method === "removeEventListener") {
      if (!has(V_EVENTS, msg.value)) return;
      drop(registered, msg.value);
      drop(wanted, msg.value);
      toPlayer({ method: "removeEventListener", value: msg.value });
    } else if (typeof msg.value === "number") {
      toPlayer({ method: msg.method, value: msg.value });
    } else if (msg.value === undefined || msg.value === null) {
      toPlayer({ method: msg.method });
    }
  }
  function vimeoPlayer(msg) {
    if (typeof msg.event === "string" && has(V_EVENTS, msg.event)) {
      if (msg.event === "ready") becomeReady();
      var out = { event: msg.event };
      if (msg.data !== null && typeof msg.data === "object") {
        var data = {}, copied = 0;
        V_DATA.forEach(function (k) { if (typeof msg.data[k] === "number") { data[k] = msg.data[k]; copied += 1; } });
        if (copied > 0) out.data = data;
      }
      toApp(out);
    } else if (msg.method === "ping") {
      becomeReady();
    } else if (typeof msg.method === "string" && has(V_METHODS, msg.method) && scalar(msg.value)) {
      toApp({ method: msg.method, value: msg.value });
    }
  }
  window.addEventListener("message", function (e) {
    var msg = e.data;
    if (e.source === frame.contentWindow) {
      if (e.origin !== playerOrigin) return;
      if (typeof msg === "string") { try { msg = JSON.parse(msg); } catch (x) { return; } }
      if (msg === null || typeof msg !== "object" || Array.isArray(msg)) return;
      if (vimeo) vimeoPlayer(msg); else ytPlayer(msg);
    } else if (e.source === window.parent) {
      if (!has(appOrigins, e.origin)) return;
      if (msg === null || typeof msg !== "object" || Array.isArray(msg)) return;
      if (vimeo) vimeoApp(msg, e.origin); else ytApp(msg, e.origin);
    }
  });
})();
)JS";

// Shortens the view from both ends without copying, so the result points into the caller's text
// and lives no longer than it. A view of nothing but white space becomes empty.
std::string_view trim(std::string_view s) {
    const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

// Looks at every byte so the time taken says nothing about how much of the token was right.
bool same_token(std::string_view a, std::string_view b) {
    // Views of different length can't match, and the loop below needs equal lengths to index both.
    if (a.size() != b.size()) return false;
    // Collects the differing bits of every pair; a bit once set is never cleared, so zero at the
    // end means that all bytes were equal.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Reads the optional start time, a 't' and one to six digits: "t90" gives 90, while "t", "90" and
// "t1m" give nothing.
std::optional<std::uint32_t> parse_start_segment(std::string_view piece) {
    if (!piece.starts_with('t') || piece.size() < 2 || piece.size() > 7) return std::nullopt;
    // Six digits reach 999999 at most, so the sum can't overflow 32 bits. That rests on the length
    // check above; a longer limit would need an overflow check here.
    std::uint32_t value = 0;
    for (const char c : piece.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

// One accepted connection. Its socket, its time-out and the coroutine that serves it all run on the
// connection's own strand, so the time-out can never close the socket under a read on another worker.
struct Connection {
    // The timer takes its executor from the stored socket, which puts its handler on the same
    // strand.
    explicit Connection(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}

    // On the strand. Ends a connection still waiting for its head; the socket is closed exactly once.
    void drop_waiting() {
        // Both the deadline and a full table can ask for the drop, and either may come after the
        // head has arrived. The flags turn the late or second call into nothing.
        if (head_read || closed) return;
        closed = true;
        boost::system::error_code ignored;
        // Closing makes the pending read finish with an error, which is how the serving coroutine
        // learns that it was dropped.
        socket.close(ignored);
    }

    // Must stay declared before the timer, because members are built in this order and the timer's
    // constructor asks the socket for its executor.
    tcp::socket socket;
    asio::steady_timer timer;
    // Plain bools are enough for this flag and the next, since both are read and written on the
    // connection's strand only.
    bool head_read = false;
    bool closed = false;
};

// The connections that have not sent their head yet, oldest first. A full table drops its oldest to
// let the newest in: a real request sends its head at once, an idle one only holds a descriptor.
// Thread-safe; each drop runs on the dropped connection's strand.
class WaitingHeads {
public:
    // The limit must be at least one, as a full table is assumed to have an oldest entry to drop.
    explicit WaitingHeads(std::size_t limit) : m_limit(limit) {}

    // Enters a connection and returns the id that remove() later needs. With a limit of 2 and ids
    // 0 and 1 waiting, the next call drops 0 and leaves 1 and 2.
    std::uint64_t add(const std::shared_ptr<Connection>& connection) {
        // Declared outside the locked block so that the drop can be posted after the mutex is
        // released.
        std::shared_ptr<Connection> oldest;
        std::uint64_t id = 0;
        {
            const std::lock_guard lock(m_mutex);
            id = m_next++;
            if (m_waiting.size() >= m_limit) {
                // The pointer is null when that connection has already ended; its entry is erased
                // all the same to make room.
                oldest = m_waiting.begin()->second.lock();
                m_waiting.erase(m_waiting.begin());
            }
            // Stored as a weak pointer, so a place in the table doesn't keep a finished connection
            // and its descriptor alive.
            m_waiting.emplace(id, connection);
        }
        if (oldest) {
            auto drop = [oldest] { oldest->drop_waiting(); };
            // Posted, not called, because this runs on the listener and not on the dropped
            // connection's strand. The captured shared pointer keeps the connection alive until
            // the drop has run.
            asio::post(oldest->socket.get_executor(), std::move(drop));
        }
        return id;
    }

    // Erasing an id that a full table already pushed out does nothing, so the serving coroutine
    // can call this without checking.
    void remove(std::uint64_t id) {
        const std::lock_guard lock(m_mutex);
        m_waiting.erase(id);
    }

private:
    std::mutex m_mutex;
    std::size_t m_limit;
    std::uint64_t m_next = 0;
    // Ids only grow, so the map's key order is the order of arrival and begin() is the oldest
    // entry.
    std::map<std::uint64_t, std::weak_ptr<Connection>> m_waiting;
};

// Reads the head; nothing when the connection was dropped before it arrived or the read failed.
asio::awaitable<std::optional<std::string>> read_request_head(tcp::socket& socket) {
    std::string head;
    std::array<char, 1024> buffer{};
    // The whole text is searched after each read, so a blank line split across two reads is still
    // found.
    while (head.size() <= head_limit && head.find("\r\n\r\n") == std::string::npos) {
        boost::system::error_code ec;
        const std::size_t n = co_await socket.async_read_some(asio::buffer(buffer),
                                                              asio::redirect_error(asio::use_awaitable, ec));
        // A peer that closes its sending side ends the head; what arrived so far is still returned
        // and parsed.
        if (ec == asio::error::eof) break;
        // Any other error, including the close made by drop_waiting, gives no head at all, so no
        // answer is attempted.
        if (ec) co_return std::nullopt;
        head.append(buffer.data(), n);
    }
    co_return base::decode_utf8_lossy(head);
}

// Runs on the connection's strand (it is spawned there); `slot` is its place among the waiting heads.
asio::awaitable<void> serve_video_embed_request(std::shared_ptr<Connection> connection,
                                                std::shared_ptr<WaitingHeads> waiting, std::uint64_t slot,
                                                std::string token, std::uint16_t port,
                                                std::chrono::milliseconds head_deadline) {
    // The reference stays valid because the coroutine holds the shared pointer for as long as it
    // runs.
    tcp::socket& socket = connection->socket;
    boost::system::error_code peer_ec;
    // Read at the start, while the connection is fresh, since the address may no longer be
    // available once a failure has to be logged.
    const auto peer = socket.remote_endpoint(peer_ec);
    connection->timer.expires_after(head_deadline);
    // The handler holds a weak pointer, so a pending deadline doesn't keep the connection alive.
    auto on_deadline = [weak = std::weak_ptr(connection)](const boost::system::error_code& ec) {
        // An error here means the timer was cancelled, as happens once the head has been read.
        if (ec) return;
        if (const auto alive = weak.lock()) alive->drop_waiting();
    };
    connection->timer.async_wait(std::move(on_deadline));
    const auto head = co_await read_request_head(socket);
    // Set before the cancel because an expiry already queued can't be taken back; it then runs,
    // finds the flag and leaves the socket open for the answer.
    connection->head_read = true;
    connection->timer.cancel();
    // Gives up the place at once, so a connection that is being answered no longer counts towards
    // the limit or gets dropped as the oldest.
    waiting->remove(slot);
    if (!head) co_return;
    std::string answer;
    // A request that fails any check gets one and the same answer, so the peer can't tell a wrong
    // token from an unknown provider or a bad id.
    if (const auto request = parse_embed_request(*head, token, port)) {
        log()->info("video embed wrapper served{}",
                    base::log::fields({{"provider", std::string(request->video.provider().slug)},
                                       {"id", quarn::video_id_path(request->video)}}));
        answer = render_embed_wrapper_page(*request, port);
    } else {
        log()->debug("video embed request refused");
        answer = std::string(embed_not_found);
    }
    boost::system::error_code ec;
    co_await asio::async_write(socket, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
    // Ends the sending side after the whole answer is written, so the peer sees the end of the
    // response. The socket itself closes when the last owner of the connection lets go.
    if (!ec) socket.shutdown(tcp::socket::shutdown_send, ec);
    // Covers a failed write and a failed shutdown alike, since both leave their error in the same
    // variable.
    if (ec) {
        const std::string peer_text = peer_ec ? std::string("unknown") : peer.address().to_string() + ":" + std::to_string(peer.port());
        log()->debug("video embed connection dropped{}", base::log::fields({{"peer", peer_text}, {"error", ec.message()}}));
    }
}

// A full descriptor table or a peer that gave up before the accept passes; neither ends the server.
bool accept_can_recover(const boost::system::error_code& ec) {
    // The first code is this process's own descriptor limit, and ENFILE is the system-wide one,
    // which is compared by its raw system value.
    return ec == asio::error::no_descriptors || ec == asio::error::connection_aborted ||
           ec == boost::system::error_code(ENFILE, boost::system::system_category());
}

// Accepts connections until an error it can't recover from. Each is served by a coroutine of its
// own, so a slow peer doesn't hold up the next accept.
asio::awaitable<void> run_video_embed_listener(tcp::acceptor acceptor, std::string token, std::uint16_t port,
                                               EmbedLimits limits, std::shared_ptr<std::atomic<bool>> running) {
    const auto executor = co_await asio::this_coro::executor;
    const auto waiting = std::make_shared<WaitingHeads>(limits.max_waiting_heads);
    for (;;) {
        boost::system::error_code ec;
        // A new strand for every socket: the work of one connection is serialised while different
        // connections can run in parallel.
        tcp::socket socket(asio::make_strand(executor));
        co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) {
            auto connection = std::make_shared<Connection>(std::move(socket));
            // Taken here, in accept order, so the oldest connection is the one a full table drops.
            const std::uint64_t slot = waiting->add(connection);
            // Taken before the spawn, because the connection pointer is moved into the coroutine's
            // arguments and the order in which arguments are evaluated isn't fixed.
            const auto strand = connection->socket.get_executor();
            asio::co_spawn(strand,
                           serve_video_embed_request(std::move(connection), waiting, slot, token, port,
                                                     limits.head_deadline),
                           base::log_failure("video embed connection"));
            continue;
        }
        if (accept_can_recover(ec)) {
            // Without the pause, an accept that keeps failing for want of descriptors would spin;
            // 100 ms gives other connections time to end.
            asio::steady_timer pause(executor, std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        log()->warn("video embed listener stopped accepting{}", base::log::fields({{"error", ec.message()}}));
        // Tells base_url() that the stored address is dead, so the next call there starts a new
        // listener.
        running->store(false);
        co_return;
    }
}

}  // namespace

// Accepts "GET /embed/", then the provider, the token, the id parts and an optional start such as
// "t90", each separated by a slash. Anything else gives nothing. The checks run from the request
// line through the host and the token to the id, and the first failure ends them.
std::optional<EmbedRequest> parse_embed_request(std::string_view head, std::string_view token, std::uint16_t port) {
    std::vector<std::string_view> lines;
    // The text after the last line break is pushed too, even when empty, so `lines` has at least
    // one entry and front() below is valid.
    for (std::size_t start = 0;;) {
        const std::size_t end = head.find("\r\n", start);
        lines.push_back(head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 2;
    }
    const std::string_view request_line = lines.front();
    const std::size_t space = request_line.find(' ');
    if (space == std::string_view::npos || request_line.substr(0, space) != "GET") return std::nullopt;
    std::string_view target = request_line.substr(space + 1);
    // Cuts off the HTTP version. When no second space exists, find gives npos and the target stays
    // whole.
    target = target.substr(0, target.find(' '));

    // The host must match to the letter, port included, so "localhost" with the right port is
    // refused, as is a page that reaches this port under another name.
    const std::string wanted_host = "127.0.0.1:" + std::to_string(port);
    bool host_ok = false;
    // Starts at 1 to skip the request line. The first Host line decides and the loop ends there; a
    // request without one is refused.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t colon = lines[i].find(':');
        if (colon == std::string_view::npos) continue;
        if (base::to_ascii_lower(trim(lines[i].substr(0, colon))) != "host") continue;
        host_ok = trim(lines[i].substr(colon + 1)) == wanted_host;
        break;
    }
    if (!host_ok) return std::nullopt;

    constexpr std::string_view prefix = "/embed/";
    if (!target.starts_with(prefix)) return std::nullopt;
    std::vector<std::string_view> pieces;
    const std::string_view rest = target.substr(prefix.size());
    // Empty pieces are kept, so a trailing slash counts as one more piece. It then has to pass as
    // a start time, which an empty text can't, or it makes the count wrong.
    for (std::size_t start = 0;;) {
        const std::size_t slash = rest.find('/', start);
        pieces.push_back(rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // The size check comes first because pieces[1] must exist. The token is compared before the
    // provider is looked up, so nothing about providers shows without it.
    if (pieces.size() < 2 || !same_token(pieces[1], token)) return std::nullopt;
    const quarn::EmbedProvider* provider = quarn::provider_by_slug(pieces[0]);
    if (provider == nullptr) return std::nullopt;
    const std::size_t wanted = provider->id_parts.size();
    // What remains after the provider and the token. For a provider with one id part, three pieces
    // leave 1, an id alone, and four leave 2, an id and a start.
    const std::size_t given = pieces.size() - 2;
    std::optional<std::uint32_t> start;
    if (given == wanted + 1) {
        start = parse_start_segment(pieces.back());
        if (!start) return std::nullopt;
    } else if (given != wanted) {
        return std::nullopt;
    }
    // Copies just the id parts and leaves out a trailing start piece, because the end is counted
    // from `wanted` and not from the end of the list.
    std::vector<std::string> parts(pieces.begin() + 2, pieces.begin() + 2 + static_cast<std::ptrdiff_t>(wanted));
    auto video = quarn::validate_id_parts(provider->slug, std::move(parts));
    if (!video) return std::nullopt;
    return EmbedRequest{std::move(*video), start};
}

// Prepares text for a quoted HTML attribute. It works in one pass over the input, so the
// ampersands it writes itself are not escaped a second time.
std::string escape_html_attribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&#39;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string_view relay_script() { return relay_script_text; }

// Computes the policy's source expression for the inline script on the first call and keeps it;
// the initialisation of a local static is thread-safe, so parallel connections can ask for it.
const std::string& relay_script_hash() {
    static const std::string hash = [] {
        std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
        SHA256(reinterpret_cast<const unsigned char*>(relay_script_text.data()), relay_script_text.size(), digest.data());
        return "sha256-" + base::base64_encode(digest);
    }();
    return hash;
}

// Builds the complete response, status line and headers included. The body is finished first
// because its size goes into a header.
std::string render_embed_wrapper_page(const EmbedRequest& request, std::uint16_t port) {
    const quarn::EmbedProvider& provider = request.video.provider();
    quarn::EmbedOptions options;
    options.start = request.start;
    // Tells the player which page embeds it. This must be the address the page is served from,
    // port included, so it can't be a constant.
    options.origin = "http://127.0.0.1:" + std::to_string(port);
    options.parent = "127.0.0.1";
    options.autoplay = true;
    options.enable_js_api = true;
    const std::string player = quarn::build_embed_url(request.video, options);
    const std::string frame_origin = quarn::frame_origin_for(request.video);
    // Without a time API there is nothing to pass on, so both the script and its permission in the
    // policy are left out.
    const bool relay = provider.time_api != quarn::TimeApi::None;

    std::string body = "<!doctype html>\n";
    body += "<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Orvane video</title>\n";
    body += "<style>html,body{margin:0;height:100%;background:#000;overflow:hidden}iframe{display:block;width:100%;height:100%;border:0}</style>\n";
    body += "</head><body>\n";
    body += "<iframe id=\"orvane-player\" src=\"" + escape_html_attribute(player) + "\"\n";
    body += " referrerpolicy=\"origin\"\n";
    body += " allow=\"" + escape_html_attribute(provider.allow) + "\"\n";
    body += " allowfullscreen></iframe>\n";
    if (relay) {
        // The relay script reads its settings from these attributes, so the element has to come
        // before the script, which looks it up as soon as it runs. Keeping the values out of the
        // script text leaves its hash the same for every video.
        body += "<div id=\"orvane-relay\" hidden data-player-origin=\"" + escape_html_attribute(frame_origin) + "\" data-app-origins=\"" +
                escape_html_attribute(app_origins) + "\" data-protocol=\"" +
                (provider.time_api == quarn::TimeApi::Vimeo ? "vimeo" : "youtube") + "\"></div>\n";
        // Nothing may be added between the tags and the text, not even a line break: the browser
        // hashes every byte there and would refuse the script.
        body += "<script>" + std::string(relay_script_text) + "</script>\n";
    }
    body += "</body></html>\n";

    // Everything is refused unless listed: the player's origin may be framed and the inline style
    // above applied. Without the script entry below, no script runs in this page.
    std::string csp = "default-src 'none'; frame-src " + frame_origin + "; style-src 'unsafe-inline';";
    if (relay) csp += " script-src '" + relay_script_hash() + "';";
    csp += " form-action 'none'; base-uri 'none'";

    std::string out = "HTTP/1.1 200 OK\r\n";
    out += "Content-Type: text/html; charset=utf-8\r\n";
    // body.size() counts bytes, which is what this header needs, also when the text holds
    // characters longer than one byte.
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    out += "X-Content-Type-Options: nosniff\r\n";
    out += "Referrer-Policy: origin\r\n";
    out += "Content-Security-Policy: " + csp + "\r\n";
    // Matches the server, which reads one head per connection and then ends it.
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

// The provider stays as a literal "{provider}" for the caller to replace; the id parts are
// appended after the token. The order must match parse_embed_request, which takes the first piece
// as provider and the second as token.
std::string format_embed_base_url(std::uint16_t port, std::string_view token) {
    return "http://127.0.0.1:" + std::to_string(port) + "/embed/{provider}/" + std::string(token);
}

// Returns the base address, starting the listener when none is running. The mutex is held
// throughout, so of several first callers one starts it and the others get its address. A failure
// leaves nothing running, and the next call tries again.
base::Result<std::string> EmbedServer::base_url() {
    const std::lock_guard lock(m_mutex);
    // An address alone is not enough: after the listener has stopped, m_base still holds the old
    // port, and the flag is what rules it out.
    if (m_base && m_running && m_running->load()) return *m_base;
    // The token is made once and kept over a restart of the listener, so a new address then
    // differs in its port at most. It is stored only on success, so a failed attempt is repeated
    // later.
    if (m_token.empty()) {
        auto token = platform::random_hex(16);
        if (!token) return std::unexpected(base::Error{base::ErrorCode::Io, "could not generate a token for the video player"});
        m_token = std::move(*token);
    }
    auto& runtime = base::shared_runtime();
    tcp::acceptor acceptor(runtime.executor());
    boost::system::error_code ec;
    // Port 0 lets the system pick a free port, and the loopback address keeps the server off the
    // network's interfaces.
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol(), ec);
    // Each step runs only when the ones before it succeeded, so the error reported below is that
    // of the first step that failed.
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(base::Error{base::ErrorCode::Io, "could not bind a loopback port for the video player: " + ec.message()});
    // The chosen port is known only after binding, and both the address and the Host check depend
    // on it.
    const auto local = acceptor.local_endpoint(ec);
    if (ec) return std::unexpected(base::Error{base::ErrorCode::Io, "could not read the video player's port: " + ec.message()});
    const std::uint16_t port = local.port();
    m_base = format_embed_base_url(port, m_token);
    // A fresh flag for each listener, shared with its coroutine, so the state of an earlier one
    // can't affect this one.
    m_running = std::make_shared<std::atomic<bool>>(true);
    log()->info("video embed origin listening{}", base::log::fields({{"port", std::to_string(port), false},
                                                                     {"providers", std::to_string(quarn::embed_providers().size()), false}}));
    // The socket is already listening, so a client that connects before this coroutine first runs
    // waits in the system's queue and isn't refused.
    asio::co_spawn(runtime.executor(),
                   run_video_embed_listener(std::move(acceptor), m_token, port, m_limits, m_running),
                   base::log_failure("video embed listener"));
    return *m_base;
}

// One server for the process, built on first use, so that callers share its port and token.
EmbedServer& embed_server() {
    static EmbedServer server;
    return server;
}

}  // namespace orvane::streaming
