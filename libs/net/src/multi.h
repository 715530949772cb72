// Internal: libcurl's multi interface driven by the shared runtime's sockets and timers.
#pragma once
#include <curl/curl.h>

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace orvane::net::detail {

// One easy handle's run through the multi handle. The caller sets the handle up (its callbacks
// included), then awaits run(); the handle is removed from the multi handle before run() returns.
// A cancelled await removes it at once and answers CURLE_ABORTED_BY_CALLBACK.
class Transfer : public std::enable_shared_from_this<Transfer> {
public:
    Transfer();
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* easy() const { return m_easy; }
    boost::asio::awaitable<CURLcode> run();
    // Ends the running await (or the next one) with CURLE_ABORTED_BY_CALLBACK. Any thread.
    void cancel();

private:
    friend class Engine;
    CURL* m_easy = nullptr;
    bool m_cancel_requested = false;  // on the engine's strand only
};

}  // namespace orvane::net::detail
