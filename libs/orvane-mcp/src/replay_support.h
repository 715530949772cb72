// What the saved-test tools, the replays and the collection runs share inside the library.
#pragma once
#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/runtime.h"
#include "devmcp/tool_host.h"

namespace orvane::devmcp::detail {

// Runs blocking work on the blocking pool, a crashed or cancelled task answering its own text.
template <typename F>
boost::asio::awaitable<std::expected<std::invoke_result_t<F&>, std::string>> blocking(F f) {
    try {
        co_return co_await base::run_blocking(std::move(f));
    } catch (const std::exception& e) {
        co_return std::unexpected(std::string(e.what()));
    }
}

// A replay's place in the host's table of running tests: released on every way out unless the run
// took it over (keep) or it was released early (release).
class ReplayHold {
public:
    ReplayHold(ToolHost& host, std::string run_id) : m_host(host), m_run_id(std::move(run_id)) {}
    ReplayHold(const ReplayHold&) = delete;
    ReplayHold& operator=(const ReplayHold&) = delete;
    ~ReplayHold() { release(); }
    void keep() noexcept { m_held = false; }
    void release() {
        if (m_held) m_host.test_runs().release_replay(m_run_id);
        m_held = false;
    }

private:
    ToolHost& m_host;
    std::string m_run_id;
    bool m_held = true;
};

}  // namespace orvane::devmcp::detail
