#include "streaming/embed_commands.h"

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

base::Result<void> register_embed_commands(app::Dispatcher& d) {
    TRY(d.add("video_embed_base", &video_embed_base));
    TRY(d.add("video_embed_providers", &video_embed_providers));
    return {};
}

}  // namespace orvane::streaming
