#include "streaming/embed_commands.h"

#include <chrono>

#include "base/url.h"
#include "net/http.h"
#include "quarn/video.h"
#include "streaming/embed_server.h"

namespace orvane::streaming {

asio::awaitable<CommandResult> video_embed_base() {
    // Binding a loopback port does not block; the mutex only makes concurrent first calls share one start.
    auto base_url = embed_server().base_url();
    if (!base_url) co_return app::command_error(base_url.error().message);
    co_return nlohmann::ordered_json(std::move(*base_url));
}

CommandResult video_embed_providers() { return quarn::video_embed_providers_json(); }

// g++ 12 at -O2 inlines asio's coroutine frame allocation (aligned_alloc) and the frame's class
// operator delete (free) into this coroutine and reports the pair as mismatched; they match. The
// check stays on everywhere else.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<CommandResult> video_source_probe(std::string url) {
    const auto failed = [](std::string_view failure, std::string message) {
        return nlohmann::ordered_json{{"reached", false}, {"failure", failure}, {"message", std::move(message)}};
    };
    const auto parsed = base::Url::parse(url);
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) {
        co_return failed("invalid", "not an http or https address");
    }
    // The same request the engine's media loader starts with; redirects are followed as it does.
    net::Request request;
    request.url = std::move(url);
    request.headers = {{"Range", "bytes=0-0"}};
    request.timeout = std::chrono::seconds(8);
    request.connect_timeout = std::chrono::seconds(5);
    request.max_body_bytes = std::size_t{64} * 1024;
    request.max_error_body_bytes = std::size_t{16} * 1024;
    request.max_redirects = 5;
    request.sink = [](std::string_view) { return false; };
    std::optional<net::Response> head;
    request.on_head = [&head](const net::Response& r) { head = r; };
    auto answer = co_await net::fetch(std::move(request));
    if (!answer && head) answer = std::move(*head);  // the sink ended it on purpose after the head
    if (!answer && answer.error().status > 0) {
        net::Response cut;
        cut.status = answer.error().status;
        answer = std::move(cut);
    }
    if (!answer) {
        const auto& e = answer.error();
        switch (e.kind) {
        case net::ErrorKind::Timeout: co_return failed("timeout", e.message);
        case net::ErrorKind::InvalidUrl: co_return failed("invalid", e.message);
        case net::ErrorKind::Connect: co_return failed("refused", e.message);
        // Anything else, a name that does not resolve among them, is not a server that said no.
        default: co_return failed("unreachable", e.message);
        }
    }
    nlohmann::ordered_json out{{"reached", true}, {"status", answer->status}};
    if (auto type = answer->header("content-type")) out["contentType"] = std::move(*type);
    // Whether the page's own script may read the stream (an HLS playlist) turns on this header alone.
    if (auto allow = answer->header("access-control-allow-origin")) out["allowOrigin"] = std::move(*allow);
    co_return out;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

base::Result<void> register_embed_commands(app::Dispatcher& d) {
    TRY(d.add("video_embed_base", &video_embed_base));
    TRY(d.add("video_source_probe", &video_source_probe));
    TRY(d.add("video_embed_providers", &video_embed_providers));
    return {};
}

}  // namespace orvane::streaming
