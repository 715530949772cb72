/*
 * Keeps one plugin's state current in the broker for as long as its task runs. The run loop loads
 * the token once, then reads the state, resolves its covers and stores it, and after that either
 * sleeps until the next poll or follows the plugin's event stream. In follow_stream the HTTP
 * callbacks parse the body into StreamShared under its mutex, and the reader takes the waiting
 * events out and handles them on the task's strand. Failures lead to a growing wait before the
 * next round. The broker is held weakly, and m_control is asked again after waits, because either
 * may end the task in the meantime.
 */
#include <algorithm>
#include <deque>
#include <exception>
#include <limits>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/json.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "platform/errors.h"
#include "plugins/broker.h"
#include "plugins/client.h"
#include "plugins/sse_parser.h"

namespace orvane::plugins {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view log_target = "orvane_plugins::events";
constexpr std::chrono::seconds stream_head_limit{10};
// 1 << 20 is 1,048,576 bytes, the limit handed to the parser; passing it ends the stream as
// Refused.
constexpr std::size_t stream_parser_limit = std::size_t{1} << 20;

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::ranges::find(list, value) != list.end();
}

// One state read: an object is the state; any other value means none.
asio::awaitable<PluginResult<std::optional<nlohmann::json>>> read_state(PluginHandle handle, std::shared_ptr<const PluginManifest> manifest,
                                                                        std::string token) {
    // The first request gets copies, so that handle and token are still whole if the fallback
    // below needs them.
    PluginHandle first_handle = handle;
    std::string first_token = token;
    std::string state_path = "/kivo/v1/state";
    std::vector<std::pair<std::string, std::string>> no_query;
    std::optional<nlohmann::json> no_body;
    auto read = co_await plugin_request_json(std::move(first_handle), std::move(state_path), false, std::move(no_query),
                                             std::move(no_body), std::move(first_token));
    // A 404 means the plugin has no fixed state path, so the manifest's own "playback.state"
    // action is tried. Other failures go straight to the caller. A plugin without that action, or
    // with one that needs POST, counts as having no state, which is not an error.
    if (!read && read.error().kind == PluginErrorKind::PluginReply && read.error().reply->status == 404) {
        const auto resolved = resolve_action(*manifest, "playback.state");
        if (!resolved || resolved->post) co_return std::optional<nlohmann::json>{};
        std::string path = resolved->path;
        std::vector<std::pair<std::string, std::string>> fallback_query;
        std::optional<nlohmann::json> fallback_body;
        auto fallback = co_await plugin_request_json(std::move(handle), std::move(path), false, std::move(fallback_query),
                                                     std::move(fallback_body), std::move(token));
        read = std::move(fallback);
    }
    if (!read) co_return std::unexpected(read.error());
    if (!read->is_object()) co_return std::optional<nlohmann::json>{};
    co_return std::optional<nlohmann::json>(std::move(*read));
}

// What the open stream and its reader share. The body arrives on the HTTP client's strand, where it
// is parsed at once; what waits for the task is only the newest event of each kind, so a plugin that
// sends faster than the task (and the UI behind it) can follow costs one event each, not a backlog.
// The task is woken through its own strand by cancelling its wait timer.
struct StreamShared {
    StreamShared(const asio::any_io_executor& strand, std::string state_event)
        : strand(strand),
          wake(std::make_shared<asio::steady_timer>(strand)),
          state_event(std::move(state_event)),
          parser(stream_parser_limit) {}

    // Under the mutex.
    void notify() {
        // One posted cancel is enough until the reader has looked. The reader clears the flag
        // under the same mutex before it reads the shared fields, so a change made after that look
        // posts a new wake.
        if (notified) return;
        notified = true;
        // The lambda holds the timer itself, so it remains valid even if the stream's shared state
        // is gone by the time the post runs.
        asio::post(strand, [timer = wake] { timer->cancel(); });
    }

    // Under the mutex: only the newest state or queue matters; one "ready" is as good as many.
    void queue_event(SseEvent event) {
        // A newer state goes to the back and does not take the old one's place: with ready, state
        // A and queue waiting, state B leaves ready, queue, state B.
        const bool replaces = event.event == state_event || event.event == "queue";
        if (!replaces && event.event != "ready" && event.event != "bye") return;  // ignored anyway
        if (event.event == "ready" &&
            std::ranges::any_of(pending, [](const SseEvent& e) { return e.event == "ready"; }))
            return;
        if (replaces) std::erase_if(pending, [&](const SseEvent& e) { return e.event == event.event; });
        if (event.event == "bye") said_bye = true;
        pending.push_back(std::move(event));
    }

    asio::any_io_executor strand;
    std::shared_ptr<asio::steady_timer> wake;
    const std::string state_event;
    asio::cancellation_signal fetch_signal;  // strand only
    std::mutex mutex;
    SseParser parser;  // fed by the sink only
    std::deque<SseEvent> pending;
    std::uint64_t arrivals = 0;  // body pieces so far, comments and keep-alives included
    std::optional<SseError> refused;
    bool said_bye = false;
    bool notified = false;
    bool head = false;
    std::optional<long> error_status;  // a reply outside 2xx whose body is still coming
    bool done = false;  // strand only for the signal; under the mutex for the reader
    std::optional<net::Result> result;
};

// Owns a share of the state, so it outlives a reader that leaves first. The result is stored
// before done is set, under one lock, so whoever sees done can read the result.
asio::awaitable<void> fetch_into(std::shared_ptr<StreamShared> shared, net::Request request) {
    auto result = co_await net::fetch(std::move(request));
    const std::lock_guard lock(shared->mutex);
    shared->result = std::move(result);
    shared->done = true;
    shared->notify();
}

// Ends the request when the reader leaves, however it leaves.
struct StreamCloser {
    std::shared_ptr<StreamShared> shared;
    ~StreamCloser() {
        // The signal may be used only on the strand, and the destructor may run elsewhere, hence
        // the post. The captured pointer keeps the signal alive until then.
        asio::post(shared->strand, [s = shared] {
            bool done = false;
            {
                const std::lock_guard lock(s->mutex);
                done = s->done;
            }
            // Emitted with the mutex released, so that code resumed by the cancellation can take
            // it.
            if (!done) s->fetch_signal.emit(asio::cancellation_type::terminal);
        });
    }
};

std::string sse_error_text(const SseError& e) {
    if (e.kind == SseErrorKind::InvalidUtf8) return "the event stream is not valid UTF-8";
    return "an event is larger than " + std::to_string(e.limit) + " bytes";
}

// Refused: the stream broke the format or its size limit; it backs off as if it had never said "ready".
enum class StreamEnd { Backoff, Refused, Stop };

// last is the previous wait, none meaning that the next one is the first. outage_start is when the
// present run of failures began, and decides when the plugin is reported unreachable.
struct Backoff {
    std::optional<milliseconds> last;
    std::optional<Clock::time_point> outage_start;
    void reset() {
        last.reset();
        outage_start.reset();
    }
};

class EventTask {
public:
    EventTask(std::string id, std::vector<std::string> scopes, std::shared_ptr<const PluginManifest> manifest, std::weak_ptr<Broker> broker,
              std::uint64_t task_id, std::uint16_t port, std::shared_ptr<EventTaskControl> control)
        : m_id(std::move(id)), m_scopes(std::move(scopes)), m_manifest(std::move(manifest)), m_broker(std::move(broker)),
          m_task(task_id), m_port(port), m_control(std::move(control)) {}

    asio::awaitable<void> run();

private:
    // Asked after each wait in the task, since an abort can arrive while it is suspended; without
    // the check an ended task could still write to the broker.
    bool stopped() const { return m_control->aborted(); }
    asio::awaitable<StreamEnd> follow_stream(const RealtimeDef& sse);
    // A state or queue event: its covers resolved, then stored or published. True: stop.
    asio::awaitable<bool> handle_event_data(SseEvent event);

    std::string m_id;
    std::vector<std::string> m_scopes;
    std::shared_ptr<const PluginManifest> m_manifest;
    std::weak_ptr<Broker> m_broker;
    // Handed to the broker together with state and status changes, to say which task they come
    // from.
    std::uint64_t m_task;
    std::uint16_t m_port;
    std::shared_ptr<EventTaskControl> m_control;
    // Loaded once in run and kept for the whole task; a rejected token ends the task, it is not
    // read again.
    std::string m_token;
    Backoff m_backoff;
    // A copy taken at the start of each round, so a changed setting takes effect with the next
    // round and not within an open stream.
    BrokerConfig m_config;
    std::shared_ptr<TaskClock> m_clock;
};

asio::awaitable<void> EventTask::run() {
    const TypeContract& contract = contract_for(declared_category(*m_manifest));
    const bool scope_missing = !contract.state_scope.empty() && !contains(m_scopes, contract.state_scope);
    std::shared_ptr<TokenStore> tokens;
    {
        const auto broker = m_broker.lock();
        if (!broker || stopped()) co_return;
        m_clock = broker->task_clock();
        tokens = broker->token_store();
        // With no event to follow, or without the scope for reading state, there is nothing for
        // the task to do: the plugin is shown as connected and no request is made.
        if (contract.event_name.empty() || scope_missing) {
            broker->set_plugin_status(m_id, PluginStatus::Connected, TaskGuard::CurrentTask, m_task, std::nullopt);
            co_return;
        }
    }

    // Starts out as an error, so that an exception from the blocking read leaves a storage failure
    // behind and takes the same path as a store that reports one.
    PluginResult<std::optional<std::string>> token = std::unexpected(PluginError::storage("the credential store did not answer"));
    try {
        // The job runs off the strand, so it gets its own copies of the store pointer and the id
        // and does not touch the task.
        auto get_job = [tokens, id = m_id] { return tokens->get(id); };
        token = co_await base::run_blocking(std::move(get_job));
    } catch (const std::exception&) {
    }
    if (stopped()) co_return;
    {
        // Three outcomes are told apart: the store failed, the store works but holds no token, or
        // there is a token. The first two set a status and end the task.
        const auto broker = m_broker.lock();
        if (!broker) co_return;
        if (!token) {
            // A locked keyring says so, and how to unlock it; any other failure is the keychain's.
            const bool locked = base::has_code(token.error(), platform::errors::keyring_locked);
            broker->set_plugin_status(m_id, PluginStatus::Unreachable, TaskGuard::CurrentTask, m_task,
                                      locked ? std::string(platform::errors::keyring_locked_message)
                                             : std::string("the keychain is unavailable"));
            co_return;
        }
        if (!*token) {
            broker->set_plugin_status(m_id, PluginStatus::Unauthorized, TaskGuard::CurrentTask, m_task,
                                      "no token in the keychain; reconnect it");
            co_return;
        }
    }
    m_token = std::move(**token);

    // The first "sse" entry decides between following a stream and polling. The iterator stays
    // valid because the task holds the manifest, which is const.
    const auto sse = std::ranges::find_if(m_manifest->realtime, [](const RealtimeDef& r) { return r.transport == "sse"; });
    for (;;) {
        if (stopped()) co_return;
        {
            const auto broker = m_broker.lock();
            if (!broker) co_return;
            m_config = broker->config();
            broker->note_plugin_call(m_id);
        }
        PluginHandle handle{m_id, m_port};
        auto manifest = m_manifest;
        std::string token_copy = m_token;
        auto outcome = co_await read_state(std::move(handle), std::move(manifest), std::move(token_copy));
        if (stopped()) co_return;
        // The outer test is for a read that succeeded, the inner one for a plugin that has a state
        // at all. Covers are resolved with the broker held, so it lives until they are done.
        if (outcome && *outcome) {
            // Covers are resolved before anything else sees the state.
            const auto broker = m_broker.lock();
            if (!broker) co_return;
            auto resolved = broker->resolve_covers(std::move(**outcome), m_id, m_port, m_token);
            **outcome = co_await std::move(resolved);
            if (stopped()) co_return;
        }

        bool to_stream = false;
        {
            const auto broker = m_broker.lock();
            if (!broker) co_return;
            if (outcome) {
                if (*outcome) broker->set_plugin_state(m_id, std::move(**outcome), TaskGuard::CurrentTask, m_task);
                if (sse == m_manifest->realtime.end()) {
                    broker->set_plugin_status(m_id, PluginStatus::Connected, TaskGuard::CurrentTask, m_task,
                                              std::nullopt);
                    // When polling, a good read is the proof of health and ends the outage. With a
                    // stream, the plugin's "ready" event does that instead, so the branch below
                    // leaves status and back-off alone.
                    m_backoff.reset();
                } else {
                    to_stream = true;
                }
            } else if (outcome.error().kind == PluginErrorKind::TokenInvalid) {
                broker->mark_token_rejected(m_id);
                co_return;
            } else {
                // A failed read does not rule out the stream: when there is one it is still tried,
                // otherwise the round goes on to the back-off.
                to_stream = sse != m_manifest->realtime.end();
            }
        }
        if (outcome && !to_stream) {
            co_await m_clock->sleep(std::chrono::duration_cast<milliseconds>(m_config.poll_interval));
            continue;
        }
        if (to_stream) {
            const RealtimeDef& entry = *sse;
            // Saved because a "ready" event resets m_backoff while the stream runs.
            const Backoff before = m_backoff;
            const auto opened = m_clock->now();
            const StreamEnd end = co_await follow_stream(entry);
            if (end == StreamEnd::Stop || stopped()) co_return;
            // Its "ready" cleared the back-off, but a stream that is refused each time, or that ends
            // soon after it opens, must not be reopened every second for ever. One that stayed open
            // longer than the longest wait was healthy, and its successor starts again at the first.
            if (end == StreamEnd::Refused) m_backoff = before;
            else if (m_clock->now() - opened < m_config.reconnect_max) m_backoff.last = before.last;
        }

        // Back-off: 1, 2, 4, 8, 16, 30, 30 s; a run of failures this long marks the plugin unreachable.
        const auto now = m_clock->now();
        // Set only at the first failure of a run, so the comparison below measures the whole run
        // and not the latest wait.
        if (!m_backoff.outage_start) m_backoff.outage_start = now;
        // This only reports; the loop goes on trying, and a later success sets the plugin to
        // connected again.
        if (now - *m_backoff.outage_start >= m_config.unreachable_after) {
            const auto broker = m_broker.lock();
            if (!broker) co_return;
            broker->set_plugin_status(m_id, PluginStatus::Unreachable, TaskGuard::CurrentTask, m_task, std::nullopt);
        }
        const milliseconds wait = next_backoff(m_backoff.last, std::chrono::duration_cast<milliseconds>(m_config.reconnect_initial),
                                               std::chrono::duration_cast<milliseconds>(m_config.reconnect_max));
        m_backoff.last = wait;
        co_await m_clock->sleep(wait);
    }
}

asio::awaitable<StreamEnd> EventTask::follow_stream(const RealtimeDef& sse) {
    {
        const auto broker = m_broker.lock();
        if (!broker) co_return StreamEnd::Stop;
        broker->note_plugin_call(m_id);
    }
    const PluginHandle handle{m_id, m_port};
    const std::string path = sse.endpoint.empty() ? std::string("/kivo/v1/events") : sse.endpoint;
    // Logged at debug level only, since a plugin that is not up yet leads here on every retry.
    const auto did_not_open = [&](const PluginError& e) {
        base::log::logger(log_target)
            ->debug("plugins: stream did not open{}", base::log::fields({{"id", m_id}, {"error", e.message}}));
        return StreamEnd::Backoff;
    };
    auto url = plugin_url(handle, path);
    if (!url) co_return did_not_open(url.error());
    // Checked before the request is built, because that request carries the token.
    if (auto peer = check_plugin_peer(handle); !peer) co_return did_not_open(peer.error());

    const auto strand = co_await asio::this_coro::executor;
    auto shared = std::make_shared<StreamShared>(strand,
                                                 std::string(contract_for(declared_category(*m_manifest)).event_name));
    // Declared before the fetch is started, so that every return from here on ends the request.
    const StreamCloser closer{shared};
    net::Request request = plugin_request(std::move(*url));
    request.headers.emplace_back("Accept", "text/event-stream");
    request.headers.emplace_back("Cache-Control", "no-cache");
    request.headers.emplace_back("Authorization", "Bearer " + m_token);
    // The waiting is limited here instead: ten seconds for the head, then stream_idle_timeout
    // between pieces of the body.
    request.timeout = milliseconds(0);
    // The stream itself is bounded by the parser and the coalescing above; a refusal by its cap.
    request.max_body_bytes = std::numeric_limits<std::size_t>::max();
    request.max_error_body_bytes = error_reply_cap;
    // The callbacks hold the shared state weakly, so the request does not keep it alive through
    // them; once it is gone they do nothing, and the sink returns false.
    request.on_head = [weak = std::weak_ptr(shared)](const net::Response&) {
        const auto s = weak.lock();
        if (!s) return;
        const std::lock_guard lock(s->mutex);
        s->head = true;
        s->notify();
    };
    // Only the status is noted and head stays false, so the loop below goes on waiting for the
    // refusal's body, which may say more than the status.
    request.on_error_head = [weak = std::weak_ptr(shared)](const net::Response& head) {
        const auto s = weak.lock();
        if (!s) return;
        const std::lock_guard lock(s->mutex);
        s->error_status = head.status;
        s->notify();
    };
    request.sink = [weak = std::weak_ptr(shared)](std::string_view piece) {
        const auto s = weak.lock();
        if (!s) return false;
        const std::lock_guard lock(s->mutex);
        s->head = true;
        // Counted before the piece is parsed, so a keep-alive comment that yields no event still
        // moves the idle deadline.
        ++s->arrivals;
        s->notify();
        if (s->refused || s->said_bye) return false;
        // The parser keeps its state between calls, so an event may be split over several pieces.
        auto parsed = s->parser.feed(piece);
        if (auto* error = std::get_if<SseError>(&parsed)) {
            s->refused = *error;
            return false;  // ends the request
        }
        for (auto& event : std::get<std::vector<SseEvent>>(parsed)) s->queue_event(std::move(event));
        return true;
    };
    auto fetch_task = fetch_into(shared, std::move(request));
    // The slot ties the request to fetch_signal, which is how StreamCloser reaches it.
    asio::co_spawn(strand, std::move(fetch_task), asio::bind_cancellation_slot(shared->fetch_signal.slot(), asio::detached));

    // Until the reply's head arrives, at most 10 s; a refusal's body must be in by then too, or the
    // refusal is read from its status alone.
    const auto head_deadline = Clock::now() + stream_head_limit;
    // Returns both when the deadline passes and when notify cancels the timer. The error code that
    // tells them apart is dropped on purpose: callers look at the shared fields and the clock
    // again.
    const auto wait_until = [&](Clock::time_point deadline) -> asio::awaitable<void> {
        shared->wake->expires_at(deadline);
        boost::system::error_code ec;
        co_await shared->wake->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    };
    std::optional<long> refused_status;
    for (;;) {
        {
            const std::lock_guard lock(shared->mutex);
            shared->notified = false;
            if (shared->head || shared->done) break;
            refused_status = shared->error_status;
        }
        // Tested after the flags, so a head that arrived just in time still counts even if the
        // task wakes late.
        if (Clock::now() >= head_deadline) {
            if (!refused_status) co_return did_not_open(PluginError::unreachable(m_id, "timed out"));
            break;
        }
        co_await wait_until(head_deadline);
        if (stopped()) co_return StreamEnd::Stop;
    }
    // A rejected token stops the task, since trying again with the same token cannot help; other
    // refusals are retried after a back-off.
    const auto refusal = [&](const PluginError& e) {
        if (e.kind == PluginErrorKind::TokenInvalid) {
            if (const auto broker = m_broker.lock()) broker->mark_token_rejected(m_id);
            return StreamEnd::Stop;
        }
        return did_not_open(e);
    };
    {
        std::unique_lock lock(shared->mutex);
        // The loop ended at the deadline with a status but no finished body, so refused_status is
        // set here. The flags are read again because the body may have arrived since the loop let
        // go of the mutex; the finished result is then used instead.
        if (!shared->head && !shared->done) {
            // A refusal whose body did not finish in time: its status decides, as with an unreadable body.
            const long status = *refused_status;
            // Released first, because refusal calls into the broker, which should not happen under
            // the stream's mutex.
            lock.unlock();
            co_return refusal(plugin_error_from_reply(handle, net::Response{status, {}, {}, {}, {}}));
        }
        // A stream that has a head and is already done skips this block, so that events it
        // delivered are still handled below.
        if (!shared->head && shared->done) {
            net::Result result = std::move(*shared->result);
            lock.unlock();
            if (!result) {
                // A refusal too long to read is read as one without a body.
                if (result.error().kind == net::ErrorKind::TooLarge && result.error().status != 0)
                    co_return refusal(
                        plugin_error_from_reply(handle, net::Response{result.error().status, {}, {}, {}, {}}));
                co_return did_not_open(classify_request_error(handle, result.error()));
            }
            if (result->status < 200 || result->status > 299)
                co_return refusal(plugin_error_from_reply(handle, *result));
            co_return StreamEnd::Backoff;  // an empty stream ended at once
        }
    }

    // Starts at zero, so pieces that came in before this loop count as new on the first pass.
    std::uint64_t seen_arrivals = 0;
    auto idle_deadline = Clock::now() + m_config.stream_idle_timeout;
    for (;;) {
        std::deque<SseEvent> events;
        bool done = false;
        std::optional<SseError> refused;
        {
            const std::lock_guard lock(shared->mutex);
            shared->notified = false;
            // The swap empties pending at once and frees the mutex, so the sink can go on queueing
            // while the events taken here wait for their covers.
            events.swap(shared->pending);
            done = shared->done;
            refused = shared->refused;
            if (shared->arrivals != seen_arrivals) {
                seen_arrivals = shared->arrivals;
                idle_deadline = Clock::now() + m_config.stream_idle_timeout;  // a fresh idle deadline after every piece
            }
        }
        for (auto& event : events) {
            if (event.event == "ready") {
                m_backoff.reset();
                const auto broker = m_broker.lock();
                if (!broker) co_return StreamEnd::Stop;
                // If the broker does not take the status, the stream is given up and the next
                // round begins after a back-off.
                if (!broker->set_plugin_status(m_id, PluginStatus::Connected, TaskGuard::CurrentTask, m_task,
                                               std::nullopt))
                    co_return StreamEnd::Backoff;
                continue;
            }
            // The plugin announced its own end: the state is cleared, the status becomes Absent,
            // and Stop ends the task without a reconnect. Events that were queued ahead of the
            // "bye" have been handled by now.
            if (event.event == "bye") {
                const auto broker = m_broker.lock();
                if (!broker) co_return StreamEnd::Stop;
                broker->set_plugin_state(m_id, std::nullopt, TaskGuard::CurrentTask, m_task);
                broker->set_plugin_status(m_id, PluginStatus::Absent, TaskGuard::CurrentTask, m_task, std::nullopt);
                broker->forget_event_task(m_id, m_task);
                co_return StreamEnd::Stop;
            }
            auto handled = handle_event_data(std::move(event));
            const bool stop = co_await std::move(handled);
            if (stop || stopped()) co_return StreamEnd::Stop;
        }
        // Looked at after the events, so those parsed before the stream broke its format are still
        // delivered.
        if (refused) {
            base::log::logger(log_target)
                ->warn("plugins: event stream closed{}",
                       base::log::fields({{"id", m_id}, {"error", sse_error_text(*refused)}}));
            co_return StreamEnd::Refused;
        }
        // While events were being handled the task may have been suspended, and a wake posted then
        // found no one waiting. Looking again before sleeping keeps what arrived in that time from
        // lying unseen until the idle deadline.
        if (!events.empty()) continue;
        // done was read under the same lock that emptied pending, so with no events taken nothing
        // more can follow.
        if (done) co_return StreamEnd::Backoff;
        if (Clock::now() >= idle_deadline) co_return StreamEnd::Backoff;  // idle too long
        co_await wait_until(idle_deadline);
        if (stopped()) co_return StreamEnd::Stop;
    }
}

asio::awaitable<bool> EventTask::handle_event_data(SseEvent event) {
    const std::string_view state_event = contract_for(declared_category(*m_manifest)).event_name;
    const bool is_state = event.event == state_event;
    if (!is_state && event.event != "queue") co_return false;
    // Data that is not a JSON object is dropped and the stream stays open, so one bad event costs
    // only itself.
    auto value = base::parse_json(event.data);
    if (!value || !value->is_object()) co_return false;
    const auto broker = m_broker.lock();
    if (!broker) co_return true;
    auto resolved = broker->resolve_covers(std::move(*value), m_id, m_port, m_token);
    nlohmann::json document = co_await std::move(resolved);
    // Resolving covers can take a while; if the task was stopped meanwhile, its document must not
    // be written.
    if (stopped()) co_return true;
    if (is_state) broker->set_plugin_state(m_id, std::move(document), TaskGuard::CurrentTask, m_task);
    else broker->publish_queue(m_id, std::move(document), m_task);
    co_return false;
}

}  // namespace

// With first 1 s and cap 30 s, a last wait of 16 s doubles to 32 s and is cut to 30 s, where it
// stays. A first wait above the cap is cut as well.
milliseconds next_backoff(std::optional<milliseconds> last, milliseconds first, milliseconds cap) {
    if (!last) return std::min(first, cap);
    return std::min(*last * 2, cap);
}

asio::awaitable<void> run_plugin_event_stream(std::string id, std::vector<std::string> scopes, std::shared_ptr<const PluginManifest> manifest,
                                              std::weak_ptr<Broker> broker, std::uint64_t task_id, std::uint16_t port,
                                              std::shared_ptr<EventTaskControl> control) {
    // The task object lives in this coroutine's frame, so it stays valid across the suspensions of
    // run, which uses it through this.
    EventTask task(std::move(id), std::move(scopes), std::move(manifest), std::move(broker), task_id, port, std::move(control));
    co_await task.run();
}

}  // namespace orvane::plugins
