#include "devmcp/race.h"

#include <memory>

#include "base/oneshot.h"

namespace orvane::devmcp {

asio::awaitable<void> wait_cancelled(CancellationToken token) {
    auto [tx, rx] = base::oneshot<bool>();
    // The token keeps callbacks in a copyable function; the sender is shared with it and fires once.
    auto sender = std::make_shared<base::OneshotSender<bool>>(std::move(tx));
    struct Unregister {
        CancellationToken token;
        std::uint64_t id;
        ~Unregister() { token.remove(id); }
    };
    const Unregister registration{token, token.on_cancel([sender] { sender->send(true); })};
    (void)co_await rx.receive();
}

}  // namespace orvane::devmcp
