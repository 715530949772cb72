/*
 * Drives libcurl's multi interface from Boost.Asio, so that many transfers share one multi handle.
 * Transfer::run hands its easy handle to the Engine; libcurl then names the sockets and the
 * timeout to wait for, and each event goes back into it through act. act also collects finished
 * transfers and resumes their waiting coroutines with the CURLcode. The Engine's working state is
 * touched on one strand and so needs no lock; other threads get in by posting through add and
 * cancel.
 */
#include "multi.h"

#include <memory>
#include <unordered_map>

#include <boost/asio/async_result.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/curl_global.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "base/runtime_detail.h"

namespace orvane::net::detail {
namespace asio = boost::asio;
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::logger("orvane_net"); }

// One socket libcurl asked us to watch. The descriptor does not own the fd: libcurl closes it, after
// telling us to stop watching (CURL_POLL_REMOVE), when we release it.
struct Watch {
    // Binding the descriptor to the strand makes its wait handlers run there, never alongside
    // other work on the multi handle.
    explicit Watch(const asio::strand<asio::io_context::executor_type>& strand, curl_socket_t fd) : descriptor(strand, fd), fd(fd) {}
    asio::posix::stream_descriptor descriptor;
    curl_socket_t fd;
    int wanted = 0;  // CURL_POLL_IN / OUT / INOUT
    // Set while a wait for reading is pending, so arm does not start a second one; writing does
    // the same for the other direction.
    bool reading = false;
    bool writing = false;
    // Tells handlers already queued to do nothing: once released, the fd number may belong to
    // another socket.
    bool closed = false;
};

}  // namespace

// The process's multi handle. Everything that touches it runs on one strand of the shared runtime.
class Engine {
public:
    static Engine& instance() {
        // Transfers are started by tasks all over the program without a handle on a client; the multi
        // handle is shared like the runtime it runs on (created after it, so destroyed before it).
        static Engine engine;
        return engine;
    }

    // done is completed here if the transfer cannot start; otherwise it waits in m_active for
    // finish.
    void add(std::shared_ptr<Transfer> transfer, base::detail::ParkedHandler<CURLcode> done) {
        asio::post(m_strand, [this, transfer = std::move(transfer), done = std::move(done)]() mutable {
            CURL* easy = transfer->easy();
            // A cancel that ran first found nothing in m_active and left only this flag.
            if (transfer->m_cancel_requested) {
                done.complete(CURLE_ABORTED_BY_CALLBACK);
                return;
            }
            const CURLMcode rc = curl_multi_add_handle(m_multi, easy);
            if (rc != CURLM_OK) {
                log()->warn("curl_multi_add_handle: {}", curl_multi_strerror(rc));
                done.complete(CURLE_FAILED_INIT);
                return;
            }
            // Recording after the add is in time, because act runs on the same strand and cannot
            // start before this handler ends.
            m_active.emplace(easy, Active{std::move(transfer), std::move(done)});
        });
    }

    void cancel(std::shared_ptr<Transfer> transfer) {
        asio::post(m_strand, [this, transfer = std::move(transfer)] {
            // Remembered for an add still on its way (a cancel can overtake it) and for later hops.
            transfer->m_cancel_requested = true;
            CURL* easy = transfer->easy();
            const auto it = m_active.find(easy);
            // Not added yet or already finished; a repeated cancel ends here too.
            if (it == m_active.end()) return;
            // Must come before finish, which may drop the last reference and so clean up the easy
            // handle.
            curl_multi_remove_handle(m_multi, easy);
            finish(it, CURLE_ABORTED_BY_CALLBACK);
        });
    }

private:
    // Holding the transfer keeps its easy handle alive while libcurl works with it.
    struct Active {
        std::shared_ptr<Transfer> transfer;
        base::detail::ParkedHandler<CURLcode> done;
    };
    using ActiveMap = std::unordered_map<CURL*, Active>;

    // m_timer is built from m_strand, so m_strand must stay declared before it.
    Engine() : m_strand(asio::make_strand(base::shared_runtime().executor())), m_timer(m_strand) {
        base::ensure_curl_global();
        m_multi = curl_multi_init();
        // These two callbacks are how libcurl asks to be woken; without them nothing would call
        // act and transfers would stall.
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    }

    ~Engine() {
        // Static destruction reaches this before the runtime: stop its workers first, or a task still
        // running at exit (a plugin's event stream, say) posts to this strand while it is torn down.
        base::shared_runtime().shutdown();
        // The descriptors give up their fds before the cleanup below, because libcurl closes them
        // and a descriptor would close them again.
        for (auto& [fd, watch] : m_watches) {
            watch->closed = true;
            boost::system::error_code ignored;
            watch->descriptor.cancel(ignored);
            watch->descriptor.release();
        }
        for (auto& [easy, active] : m_active) curl_multi_remove_handle(m_multi, easy);
        curl_multi_cleanup(m_multi);
    }

    // The handle must already be out of the multi handle. The entry is erased before completion,
    // so the map is consistent whatever the handler starts, and the local copy keeps the transfer
    // alive until then.
    void finish(ActiveMap::iterator it, CURLcode code) {
        Active active = std::move(it->second);
        m_active.erase(it);
        active.done.complete(code);
    }

    // libcurl calls this from inside its own functions, so it may only set up waits: calling act
    // from here would re-enter the multi handle. No exception may pass through C, hence -1 for
    // failure.
    static int on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) noexcept {
        try {
            static_cast<Engine*>(self)->watch(fd, what);
        } catch (const std::exception& e) {
            log()->error("watching a socket failed: {}", e.what());
            return -1;
        } catch (...) {
            return -1;
        }
        return 0;
    }

    static int on_timer(CURLM*, long timeout_ms, void* self) noexcept {
        try {
            static_cast<Engine*>(self)->set_timer(timeout_ms);
        } catch (...) {
            return -1;
        }
        return 0;
    }

    void watch(curl_socket_t fd, int what) {
        if (what == CURL_POLL_REMOVE) {
            const auto it = m_watches.find(fd);
            if (it == m_watches.end()) return;
            // A copy, so the Watch survives the erase.
            const auto w = it->second;
            m_watches.erase(it);
            w->closed = true;
            boost::system::error_code ignored;
            w->descriptor.cancel(ignored);
            w->descriptor.release();
            return;
        }
        auto& slot = m_watches[fd];
        if (!slot) slot = std::make_shared<Watch>(m_strand, fd);
        // Replaces the earlier wish. A pending wait for a direction no longer wanted still fires
        // once, but arm does not renew it.
        slot->wanted = what;
        arm(slot);
    }

    // Each wait fires once, so ready calls this again after every event. CURL_POLL_INOUT has both
    // bits set and starts two waits. The handlers share ownership of the Watch, which may be
    // removed while they are pending.
    void arm(const std::shared_ptr<Watch>& w) {
        if (w->closed) return;
        if ((w->wanted & CURL_POLL_IN) != 0 && !w->reading) {
            w->reading = true;
            w->descriptor.async_wait(asio::posix::stream_descriptor::wait_read, [this, w](const boost::system::error_code& ec) {
                w->reading = false;
                ready(w, ec, CURL_CSELECT_IN);
            });
        }
        if ((w->wanted & CURL_POLL_OUT) != 0 && !w->writing) {
            w->writing = true;
            w->descriptor.async_wait(asio::posix::stream_descriptor::wait_write, [this, w](const boost::system::error_code& ec) {
                w->writing = false;
                ready(w, ec, CURL_CSELECT_OUT);
            });
        }
    }

    void ready(const std::shared_ptr<Watch>& w, const boost::system::error_code& ec, int direction) {
        if (w->closed || ec == asio::error::operation_aborted) return;
        // A failed wait is passed on as a socket error, leaving libcurl to end the transfer
        // concerned.
        act(w->fd, ec ? CURL_CSELECT_ERR : direction);
        // act may have made libcurl drop this socket; arm then sees closed and does nothing.
        arm(w);
    }

    void set_timer(long timeout_ms) {
        m_timer.cancel();
        // A negative value means that libcurl wants no timer. Zero still goes through the timer,
        // so act runs later and not inside libcurl's callback.
        if (timeout_ms < 0) return;
        m_timer.expires_after(std::chrono::milliseconds(timeout_ms));
        m_timer.async_wait([this](const boost::system::error_code& ec) {
            if (!ec) act(CURL_SOCKET_TIMEOUT, 0);
        });
    }

    void act(curl_socket_t fd, int mask) {
        int running = 0;
        curl_multi_socket_action(m_multi, fd, mask, &running);
        int left = 0;
        // One action can finish several transfers, including ones on other sockets, so the queue
        // is emptied each time.
        while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* easy = msg->easy_handle;
            // Read before the handle is removed, because removing it invalidates msg.
            const CURLcode code = msg->data.result;
            curl_multi_remove_handle(m_multi, easy);
            if (const auto it = m_active.find(easy); it != m_active.end()) finish(it, code);
        }
    }

    asio::strand<asio::io_context::executor_type> m_strand;
    asio::steady_timer m_timer;
    CURLM* m_multi = nullptr;
    std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> m_watches;
    ActiveMap m_active;
};

// libcurl's global setup has to come before the first handle. m_easy stays null if creation fails,
// which fetch checks before use.
Transfer::Transfer() {
    base::ensure_curl_global();
    m_easy = curl_easy_init();
}

Transfer::~Transfer() {
    if (m_easy != nullptr) curl_easy_cleanup(m_easy);
}

// Works from any thread and may be repeated. shared_from_this requires the Transfer to be owned by
// a shared_ptr.
void Transfer::cancel() { Engine::instance().cancel(shared_from_this()); }

namespace {

struct StartTransfer {
    std::shared_ptr<Transfer> transfer;
    template <typename Handler>
    void operator()(Handler handler) const {
        // Registered first because the next line moves the handler away. A cancellation arriving
        // before the add is not lost, as the engine remembers it.
        base::detail::on_cancellation(handler, [t = transfer] { t->cancel(); });
        Engine::instance().add(transfer, base::detail::ParkedHandler<CURLcode>(std::move(handler)));
    }
};

}  // namespace

// Not a coroutine itself: the operation is handed straight to the awaiting one.
asio::awaitable<CURLcode> Transfer::run() {
    // The transfer starts when the result is awaited, not when run() is called; until then
    // StartTransfer keeps it alive.
    return asio::async_initiate<const asio::use_awaitable_t<>, void(CURLcode)>(StartTransfer{shared_from_this()}, asio::use_awaitable);
}

}  // namespace orvane::net::detail
