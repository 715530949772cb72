#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "quarn/video.h"

// The loopback video-embed server: a wrapper page on 127.0.0.1 that frames a provider's player with the
// loopback origin as its embedding origin and, for players with a position API, relays that API
// between the player frame and the app page. Pages are only served to requests that carry the
// process's token, which only `video_embed_base` hands out.
namespace orvane::streaming {

namespace base = orvane::base;

struct EmbedRequest {
    quarn::VideoRef video;
    std::optional<std::uint32_t> start;
};

// The exact refusal: no body, and nothing that says why.
inline constexpr std::string_view embed_not_found =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";

// The request head as read (at most a little over 8 KiB), checked byte for byte: GET only, the Host
// line naming 127.0.0.1 and the port, the token, a known provider, valid id parts, an optional
// "/t<seconds>" start. Pure; any thread.
std::optional<EmbedRequest> parse_embed_request(std::string_view head, std::string_view token, std::uint16_t port);

// The whole HTTP answer (status line, headers, wrapper page) for an accepted request.
std::string render_embed_wrapper_page(const EmbedRequest& request, std::uint16_t port);

std::string escape_html_attribute(std::string_view text);
std::string_view relay_script();
// "sha256-" + base64 of the relay script's SHA-256, for the page's script-src.
const std::string& relay_script_hash();

// "http://127.0.0.1:<port>/embed/{provider}/<token>"
std::string format_embed_base_url(std::uint16_t port, std::string_view token);

// How long a connection may take to send its head, and how many may be waiting for theirs at once
// (a full table drops its oldest connection).
struct EmbedLimits {
    std::chrono::milliseconds head_deadline{5000};
    std::size_t max_waiting_heads = 128;
};

// The program runs one server (embed_server()); its token is fixed for the process. `base_url` starts the listener on
// its first successful call and answers the same address afterwards. A start that fails is reported and tried again at
// the next call; a listener that stops for good is started again the same way. Thread-safe.
class EmbedServer {
public:
    explicit EmbedServer(EmbedLimits limits = {}) : m_limits(limits) {}
    base::Result<std::string> base_url();

private:
    const EmbedLimits m_limits;
    std::mutex m_mutex;
    std::string m_token;
    std::optional<std::string> m_base;
    std::shared_ptr<std::atomic<bool>> m_running;  // cleared when the listener stops for good
};

// The process's server: the token is per process and several windows share one origin.
EmbedServer& embed_server();

}  // namespace orvane::streaming
