/*
 * Starts a headless Chromium and lets coroutines await its replies over two pipes. call() turns a
 * label into a session id, and send() files a pending entry under a new id and queues the message.
 * The writer thread empties the queue; the reader thread splits the input at NUL bytes, wakes the
 * caller whose id matches and passes navigation events to hooks. m_mutex guards the tabs,
 * sessions, hooks and pending calls, m_write_mutex the queue; the two are not held together. A tab
 * must be opened before its label can be called.
 */
#include "engine/chromium_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/json.h"
#include "base/json_write.h"
#include "base/logging.h"

extern char** environ;

namespace orvane::engine {

namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::logger("orvane_desktop::devmcp::engine"); }

// Keeps the pipe's own descriptors clear of 3 and 4, where the browser expects its ends.
int move_high(int fd) {
    // Takes the lowest free descriptor from 10 up. Without the move, a pipe end that happened to
    // sit on 3 would be overwritten in the child when the other pipe is duplicated onto 3.
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return high;
}

// Reads errno, so call it directly after the failing function.
std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// The id of a reply that is not JSON, when it starts the way the browser writes replies.
std::optional<std::int64_t> leading_id(std::string_view text) {
    // Lets a broken message still fail its own caller: text starting {"id":42, gives 42 even if
    // the rest cannot be parsed.
    constexpr std::string_view prefix = R"({"id":)";
    if (!text.starts_with(prefix)) return std::nullopt;
    std::int64_t id = 0;
    std::size_t i = prefix.size();
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    // The bound prevents overflow: id is below 2^53, about 9.0e15, before each step, so ten times
    // that plus a digit still fits in 64 bits.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && id < (std::int64_t{1} << 53); ++i) id = id * 10 + (text[i] - '0');
    return id;
}

}  // namespace

base::Result<std::shared_ptr<ChromiumPipe>> ChromiumPipe::launch(const Options& options) {
    // mkdtemp writes the final name over the X's, so the template has to be a writable string.
    std::string profile_template = (std::filesystem::temp_directory_path() / "orvane-chromium-XXXXXX").string();
    if (mkdtemp(profile_template.data()) == nullptr) return base::fail(base::ErrorCode::Io, errno_text("mkdtemp"));
    const std::filesystem::path profile = profile_template;

    // Index 0 is the reading end and 1 the writing end. The browser gets to_browser[0] and
    // from_browser[1]; the other two stay here.
    int to_browser[2];
    int from_browser[2];
    if (pipe2(to_browser, O_CLOEXEC) != 0) return base::fail(base::ErrorCode::Io, errno_text("pipe2"));
    if (pipe2(from_browser, O_CLOEXEC) != 0) {
        close(to_browser[0]);
        close(to_browser[1]);
        return base::fail(base::ErrorCode::Io, errno_text("pipe2"));
    }
    for (int* fd : {&to_browser[0], &to_browser[1], &from_browser[0], &from_browser[1]}) *fd = move_high(*fd);

    std::vector<std::string> args = {
        options.binary.string(),
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-quic",
        "--no-first-run",
        "--disable-sync",
        // The browser's own services (sign-in, updates, suggestions) look up their hosts even so: no name
        // resolves, and the pages the tests load are on 127.0.0.1.
        "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
        "--remote-debugging-pipe",
        "--user-data-dir=" + profile.string(),
        "--window-size=" + std::to_string(options.width) + "," + std::to_string(options.height),
        "about:blank",
    };
    // argv points into the strings of args, so args must stay unchanged until the spawn.
    // posix_spawn needs the closing null pointer.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const std::string log_path = (profile / "chromium.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates on 3 and 4 do not inherit close-on-exec, so they survive into the browser
    // while the originals close there.
    posix_spawn_file_actions_adddup2(&actions, to_browser[0], 3);
    posix_spawn_file_actions_adddup2(&actions, from_browser[1], 4);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The browser's error output lands in the profile folder and is therefore removed with it.
    posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that shutdown can end the browser's helpers with it.
    posix_spawnattr_setpgroup(&attributes, 0);
    // A child inherits the signal mask of the thread that starts it; the empty set gives the
    // browser an unblocked start whatever this thread has blocked.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    // The binary is taken as a path, with no search through PATH. Failure comes back as the return
    // value, not in errno, which is why the message below uses strerror(spawned).
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The browser's ends must be closed here: while this process held a writing end of
    // from_browser, the reader would not see end of file after the browser exits.
    close(to_browser[0]);
    close(from_browser[1]);
    if (spawned != 0) {
        close(to_browser[1]);
        close(from_browser[0]);
        std::error_code ignored;
        std::filesystem::remove_all(profile, ignored);
        return base::fail(base::ErrorCode::Unavailable,
                          "could not start " + options.binary.string() + ": " + std::strerror(spawned));
    }
    // The constructor is private, so make_shared cannot reach it. Shared ownership is required
    // because send() calls shared_from_this().
    return std::shared_ptr<ChromiumPipe>(new ChromiumPipe(pid, to_browser[1], from_browser[0], profile));
}

ChromiumPipe::ChromiumPipe(pid_t pid, int to_browser, int from_browser, std::filesystem::path profile)
    : m_pid(pid), m_to_browser(to_browser), m_from_browser(from_browser), m_profile(std::move(profile)) {
    // Started in the body, when all members exist, since both loops use the mutexes and queues at
    // once.
    m_reader = std::thread([this] { read_loop(); });
    m_writer = std::thread([this] { write_loop(); });
}

ChromiumPipe::~ChromiumPipe() { shutdown(); }

// Sends queued messages in order on its own thread, so a full pipe blocks neither send() nor the
// reader.
void ChromiumPipe::write_loop() {
    // A browser that died must not take the process down with SIGPIPE; the write fails instead.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // Blocks the signal for this thread only; other threads keep their handling of it.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    for (;;) {
        std::string message;
        {
            std::unique_lock lock(m_write_mutex);
            m_write_ready.wait(lock, [&] { return m_write_stop || !m_outbox.empty(); });
            // The stop flag alone does not end the loop: messages still queued are taken first.
            if (m_outbox.empty()) return;
            message = std::move(m_outbox.front());
            m_outbox.pop_front();
        }
        std::string_view rest = message;
        // A pipe may accept only part of a message. If 65536 of 100000 bytes go out, the next
        // round sends the remaining 34464.
        while (!rest.empty()) {
            const ssize_t written = write(m_to_browser, rest.data(), rest.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                log()->debug("devmcp: the browser pipe closed{}", base::log::fields({{"error", std::strerror(errno)}}));
                // Waiting callers are not woken here; read_loop does that when it ends.
                return;
            }
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
    }
}

void ChromiumPipe::read_loop() {
    // Carries an unfinished message from one read to the next. After {"id":1}, a NUL and {"id, the
    // first part is handled and the last four characters wait for more input.
    std::string buffer;
    char chunk[65536];
    for (;;) {
        pollfd ready{m_from_browser, POLLIN, 0};
        // The timeout makes the loop look at m_closed about five times a second, so shutdown can
        // end it even if the pipe stays silent.
        const int polled = poll(&ready, 1, 200);
        if (polled < 0 && errno != EINTR) break;
        if (polled <= 0) {
            const std::lock_guard lock(m_mutex);
            if (m_closed) break;
            continue;
        }
        const ssize_t got = read(m_from_browser, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        // Zero means that all writing ends are closed, which is how the browser's exit shows.
        if (got <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end; (end = buffer.find('\0', start)) != std::string::npos; start = end + 1) {
            // The view points into buffer, so handling has to finish before the erase below.
            handle_message(std::string_view(buffer).substr(start, end - start));
        }
        buffer.erase(0, start);
    }
    // The browser is gone: every call still waiting ends with "the tab went away".
    std::map<std::int64_t, Pending> dropped;
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        // Swapped out so that the senders are destroyed after the lock is released; that wakes
        // their receivers without a reply. m_closed is set under the same lock, so send() cannot
        // add an entry after the swap.
        dropped.swap(m_pending);
        m_tabs.clear();
        m_sessions.clear();
        m_hooks.clear();
    }
}

// Runs on the reader thread and sorts messages into replies, which have an integer id, and events,
// which have a method. Messages that are neither are dropped.
void ChromiumPipe::handle_message(std::string_view text) {
    auto parsed = base::parse_json(text);
    if (!parsed || !parsed->is_object()) {
        const auto id = leading_id(text);
        if (!id) return;
        std::optional<Pending> pending;
        {
            const std::lock_guard lock(m_mutex);
            if (const auto it = m_pending.find(*id); it != m_pending.end()) {
                pending = std::move(it->second);
                m_pending.erase(it);
            }
        }
        const std::string why = parsed ? std::string("not an object") : parsed.error().message;
        // Only the call with this id fails; the stream goes on with the next message.
        if (pending) pending->reply.send(base::fail(base::ErrorCode::InvalidData, "the web engine returned malformed JSON: " + why));
        return;
    }
    nlohmann::json& message = *parsed;

    if (const auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
        std::optional<Pending> pending;
        {
            const std::lock_guard lock(m_mutex);
            // The entry is taken out under the lock but answered after it, so waking the caller
            // never happens with m_mutex held.
            if (const auto it = m_pending.find(id->get<std::int64_t>()); it != m_pending.end()) {
                pending = std::move(it->second);
                m_pending.erase(it);
            }
        }
        if (!pending) return;  // its caller stopped waiting, or it was the closing call
        if (const auto error = message.find("error"); error != message.end()) {
            // The error object is written back to JSON because cdp_error_text takes text.
            // {"code":1,"message":"No node"} reaches the caller as an Internal error saying "No
            // node".
            pending->reply.send(std::unexpected(protocol_error(cdp_error_text(base::write_json(*error)))));
        } else {
            const auto result = message.find("result");
            // A reply with neither error nor result becomes an empty object rather than null, so
            // callers can look up keys in it.
            pending->reply.send(result != message.end() ? std::move(*result) : nlohmann::json::object());
        }
        return;
    }

    const auto method = message.find("method");
    if (method == message.end() || !method->is_string()) return;
    const auto params = message.find("params");
    const nlohmann::json no_params = nlohmann::json::object();
    const nlohmann::json& event = params != message.end() ? *params : no_params;
    if (*method == "Target.detachedFromTarget") {
        if (event.contains("sessionId") && event["sessionId"].is_string()) {
            // The ended session is named in the event's parameters; for navigation events below,
            // the id stands on the message itself.
            session_ended(event["sessionId"].get<std::string>());
        }
        return;
    }
    if (*method != "Page.frameNavigated") return;
    const auto session = message.find("sessionId");
    if (session == message.end() || !session->is_string()) return;
    std::vector<EventHook> hooks;
    {
        const std::lock_guard lock(m_mutex);
        const auto label = m_sessions.find(session->get_ref<const std::string&>());
        if (label == m_sessions.end()) return;
        // The hooks are copied so that they run without the lock: a hook that subscribes again
        // would otherwise block on m_mutex.
        if (const auto found = m_hooks.find(label->second); found != m_hooks.end()) hooks = found->second;
    }
    // Hooks run on the thread that delivers replies, so one that blocks until a reply arrives
    // would wait forever.
    for (const auto& hook : hooks) hook("Page.frameNavigated", event);
}

// Forgets everything tied to a session: its waiting calls, tab, hooks and label. Because dropped
// is declared before the lock, it is destroyed after the unlock.
void ChromiumPipe::session_ended(const std::string& session) {
    std::vector<Pending> dropped;  // their receivers wake up closed, outside the lock
    const std::lock_guard lock(m_mutex);
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->second.session == session) {
            dropped.push_back(std::move(it->second));
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
    if (const auto label = m_sessions.find(session); label != m_sessions.end()) {
        // The session entry goes last, since label->second is read from it for the two erasures
        // before.
        m_tabs.erase(label->second);
        m_hooks.erase(label->second);
        m_sessions.erase(label);
    }
}

// Common path of browser and tab calls. The coroutine stays suspended until handle_message answers
// its id or the pending entry is dropped.
asio::awaitable<base::Result<nlohmann::json>> ChromiumPipe::send(std::string session, std::string method,
                                                                 nlohmann::json params) {
    // Keeps the pipe object alive while this call is suspended.
    const auto self = shared_from_this();
    auto [tx, rx] = base::oneshot<base::Result<nlohmann::json>>();
    nlohmann::json message = {{"method", std::move(method)}, {"params", std::move(params)}};
    {
        const std::lock_guard lock(m_mutex);
        // Checked under the same lock that registers the call; otherwise the reader could finish
        // its clean-up in between and leave this caller waiting.
        if (m_closed) co_return base::fail(base::ErrorCode::Unavailable, "could not reach the tab: the browser has closed");
        const std::int64_t id = m_next_id++;
        message["id"] = id;
        // Registered before it is written, so the reply always finds its caller.
        m_pending.emplace(id, Pending{session, std::move(tx)});
    }
    // Messages without a session id go to the browser target itself.
    if (!session.empty()) message["sessionId"] = session;
    std::string text = base::write_json(message);
    // The NUL ends the message for the browser; without it the browser would keep waiting for
    // more.
    text.push_back('\0');
    {
        const std::lock_guard lock(m_write_mutex);
        m_outbox.push_back(std::move(text));
    }
    m_write_ready.notify_one();
    auto reply = co_await rx.receive();
    // There are two layers: an empty outer value means the sender was dropped unanswered, while
    // the inner result carries the browser's own answer or error.
    if (!reply) co_return base::fail(base::ErrorCode::Closed, "the tab went away");
    co_return std::move(*reply);
}

asio::awaitable<base::Result<nlohmann::json>> ChromiumPipe::browser_call(std::string method, nlohmann::json params) {
    co_return co_await send(std::string(), std::move(method), std::move(params));
}

asio::awaitable<base::Result<nlohmann::json>> ChromiumPipe::call(std::string label, std::string method,
                                                                 nlohmann::json params) {
    std::string session;
    {
        const std::lock_guard lock(m_mutex);
        const auto tab = m_tabs.find(label);
        // As the shell drops work for a webview that is gone.
        if (tab == m_tabs.end()) co_return base::fail(base::ErrorCode::Closed, "the tab went away");
        // Copied so that the lock is released before the co_await; a mutex must not stay locked
        // across a suspension.
        session = tab->second.session_id;
    }
    co_return co_await send(std::move(session), std::move(method), std::move(params));
}

// Creates the target, attaches to it, and only then records the label, so call() refuses the label
// until the session is ready.
asio::awaitable<base::Result<void>> ChromiumPipe::open_tab(std::string label, std::string url) {
    nlohmann::json create = {{"url", std::move(url)}};
    auto created = co_await browser_call("Target.createTarget", std::move(create));
    if (!created) co_return std::unexpected(std::move(created).error());
    if (!created->contains("targetId") || !(*created)["targetId"].is_string()) {
        co_return base::fail(base::ErrorCode::InvalidData, "the browser made no target");
    }
    std::string target = (*created)["targetId"].get<std::string>();
    nlohmann::json attach = {{"targetId", target}, {"flatten", true}};
    auto attached = co_await browser_call("Target.attachToTarget", std::move(attach));
    if (!attached) co_return std::unexpected(std::move(attached).error());
    if (!attached->contains("sessionId") || !(*attached)["sessionId"].is_string()) {
        co_return base::fail(base::ErrorCode::InvalidData, "the browser gave no session");
    }
    std::string session = (*attached)["sessionId"].get<std::string>();
    const std::lock_guard lock(m_mutex);
    // The two maps mirror each other: events look up the label by session, calls the session by
    // label. This line comes first because the next one moves session away.
    m_sessions[session] = label;
    m_tabs[label] = Tab{std::move(target), std::move(session)};
    co_return base::Result<void>{};
}

// Only asks the browser to close the target. The label is removed when the detach event reaches
// session_ended, so it can remain known for a moment after this returns.
asio::awaitable<base::Result<void>> ChromiumPipe::close_tab(std::string label) {
    std::string target;
    {
        const std::lock_guard lock(m_mutex);
        const auto tab = m_tabs.find(label);
        if (tab == m_tabs.end()) co_return base::fail(base::ErrorCode::NotFound, "no webview is labelled " + label);
        target = tab->second.target_id;
    }
    nlohmann::json params = {{"targetId", std::move(target)}};
    auto closed = co_await browser_call("Target.closeTarget", std::move(params));
    if (!closed) co_return std::unexpected(std::move(closed).error());
    co_return base::Result<void>{};
}

// False is returned only once the browser has closed; an unknown label still gives true. Hooks go
// away with the session, so a tab opened later under the same label needs a new subscription.
bool ChromiumPipe::subscribe_frame_navigated(std::string label, EventHook hook) {
    const std::lock_guard lock(m_mutex);
    if (m_closed) return false;
    if (!m_tabs.contains(label)) {
        // As a failed subscription on the UI thread: only the debug log hears of it.
        log()->debug("devmcp: could not subscribe to Page.frameNavigated; stale contexts are retried instead{}",
                     base::log::fields({{"error", "no webview is labelled " + label}}));
        return true;
    }
    m_hooks[label].push_back(std::move(hook));
    return true;
}

asio::awaitable<std::optional<std::vector<std::string>>> ChromiumPipe::live_labels() {
    std::vector<std::string> labels;
    // Held to the end, which is fine because nothing here suspends. The labels come out sorted, as
    // the map keeps them.
    const std::lock_guard lock(m_mutex);
    labels.reserve(m_tabs.size());
    for (const auto& [label, tab] : m_tabs) labels.push_back(label);
    co_return labels;
}

asio::awaitable<InputFocus> ChromiumPipe::input_focus(std::string) { co_return InputFocus{false, false, true}; }

// Asks the browser to close, waits, kills the group, then stops the threads and frees descriptors
// and profile. It joins the reader, so it must not be called from an event hook.
void ChromiumPipe::shutdown() {
    // A second caller waits until the first has finished and then returns without doing anything.
    std::call_once(m_shutdown_once, [this] {
        {
            const std::lock_guard lock(m_write_mutex);
            // Id 0 belongs to no caller, as m_next_id starts at 1, so the reply finds no pending
            // entry and is dropped.
            m_outbox.push_back(std::string(R"({"id":0,"method":"Browser.close"})") + '\0');
        }
        m_write_ready.notify_one();

        // Waits without reaping: the exited browser keeps its id until the group is ended below.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            siginfo_t info{};
            // With WNOHANG, waitid also returns 0 while the browser is still running, leaving
            // si_pid at 0; only the comparison with m_pid proves the exit.
            const bool exited = waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                                info.si_pid == m_pid;
            if (exited || std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The group is the browser and the helpers it started; all of them are ours to end.
        kill(-m_pid, SIGKILL);
        int status = 0;
        // Reaps the browser, which has exited or just been killed. Doing this before the kill
        // would free the id for reuse by another process.
        waitpid(m_pid, &status, 0);

        {
            const std::lock_guard lock(m_write_mutex);
            // Set under the lock so that the writer cannot miss it between testing its condition
            // and going to sleep.
            m_write_stop = true;
        }
        m_write_ready.notify_one();
        {
            const std::lock_guard lock(m_mutex);
            // The reader sees this at its next timeout if it has not already met the end of the
            // pipe.
            m_closed = true;
        }
        if (m_writer.joinable()) m_writer.join();
        if (m_reader.joinable()) m_reader.join();
        // Closed only after both joins, because the loops use these descriptors until they return.
        close(m_to_browser);
        close(m_from_browser);
        std::error_code ignored;
        // Comes last, when the browser can no longer write to the folder; an error here is
        // ignored.
        std::filesystem::remove_all(m_profile, ignored);
    });
}

}  // namespace orvane::engine
