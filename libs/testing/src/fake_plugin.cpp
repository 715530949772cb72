/*
 * Runs a Node script as a child process and drives it over pipes: commands go to its standard
 * input as JSON lines, and events come back on its standard output. A reader thread parses that
 * output into a queue, from which the waiting methods take the events they look for. HTTP requests
 * are followed separately, by reading again the log file whose path the script is given.
 * Construction returns only once the script has announced its port, and stopping ends the process
 * before joining the reader.
 */
#include "testing/fake_plugin.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvane::testing {
namespace {

// A pipe may accept only part of the text, so the rest is written again until nothing is left.
void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("fake plugin: could not write a command");
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::filesystem::path fake_plugin_script() { return ORVANE_FAKE_PLUGIN; }

std::vector<std::string> fake_plugin_argv(const std::filesystem::path& registry_dir, const std::filesystem::path& log,
                                          const FakePluginOptions& options) {
    std::vector<std::string> argv = {ORVANE_NODE_EXECUTABLE, fake_plugin_script().string(), "--dir", registry_dir.string(),
                                     "--log", log.string(), "--id", options.id, "--type", options.type, "--name",
                                     options.name, "--version", options.version, "--expires-in",
                                     std::to_string(options.expires_in), "--keepalive-ms",
                                     std::to_string(options.keepalive_ms)};
    // An absent list leaves the option out, while a present but empty one is passed as ",". The
    // scopes "a" and "b" become "a,b".
    if (options.scopes) {
        std::string joined;
        for (const auto& s : *options.scopes) joined += (joined.empty() ? "" : ",") + s;
        argv.insert(argv.end(), {"--scopes", joined.empty() ? std::string(",") : joined});
    }
    if (!options.sse) argv.emplace_back("--no-sse");
    if (options.exe) argv.insert(argv.end(), {"--exe", *options.exe});
    if (!options.write_registry) argv.emplace_back("--no-registry");
    if (options.env_dump) argv.insert(argv.end(), {"--env-dump", options.env_dump->string()});
    if (!options.take_commands) argv.emplace_back("--no-stdin");
    return argv;
}

FakePlugin::FakePlugin(const std::filesystem::path& registry_dir, const FakePluginOptions& options) : m_id(options.id) {
    // A peer that died must not take the test down with SIGPIPE when a command is written to it.
    ::signal(SIGPIPE, SIG_IGN);
    // mkstemp both picks a unique name and creates the file. Only the name is needed afterwards,
    // since the log is passed and read by path.
    char log_template[] = "/tmp/ovt-fake-plugin-XXXXXX";
    const int log_fd = ::mkstemp(log_template);
    if (log_fd < 0) throw std::runtime_error("fake plugin: no log file");
    ::close(log_fd);
    m_log = log_template;

    std::vector<std::string> argv = fake_plugin_argv(registry_dir, m_log, options);

    // Close-on-exec keeps the parent's pipe ends out of the child. The dup2 actions below make
    // copies without that flag, so only descriptors 0 and 1 survive the exec.
    int in_pipe[2], out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("fake plugin: no pipes");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    // These pointers refer to the strings in `argv`, which must stay unchanged until the spawn
    // returns. posix_spawn does not search PATH, so the first entry has to be a usable path.
    std::vector<char*> raw;
    raw.reserve(argv.size() + 1);
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    const int spawned = ::posix_spawn(&m_pid, raw[0], &actions, nullptr, raw.data(), environ);
    // The parent gives up its copies of the child's ends. If it kept the write end of the output
    // pipe, the reader would never see end of file after the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    m_stdin = in_pipe[1];
    m_stdout = out_pipe[0];
    if (spawned != 0) {
        m_pid = -1;
        throw std::runtime_error("fake plugin: node did not start");
    }
    // The reader must run before the wait below, because it alone fills the queue that wait_line
    // searches.
    m_reader = std::thread([this] { read_output(); });
    const auto listening = wait_line([](const nlohmann::json& j) { return j.value("event", "") == "listening"; },
                                     std::chrono::seconds(20));
    // The destructor does not run when a constructor throws, and destroying a joinable thread ends
    // the program, so the process and reader are stopped here first.
    if (!listening) {
        kill();
        throw std::runtime_error("fake plugin: it never listened");
    }
    m_port = listening->at("port").get<std::uint16_t>();
}

FakePlugin::~FakePlugin() {
    kill();
    std::error_code ec;
    std::filesystem::remove(m_log, ec);
}

// Can be called repeatedly, as each step marks its resource as gone. The order matters: the
// process's death closes its end of the output pipe, which ends the reader's blocking read and
// lets the join return. m_stdout is closed only after that, so the reader never uses a closed or
// reused descriptor.
void FakePlugin::kill() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {}
        m_pid = -1;
    }
    if (m_stdin >= 0) {
        ::close(m_stdin);
        m_stdin = -1;
    }
    if (m_reader.joinable()) m_reader.join();
    if (m_stdout >= 0) {
        ::close(m_stdout);
        m_stdout = -1;
    }
}

// Runs on the reader thread. A read can end in the middle of a line, so `pending` keeps the tail:
// reading {"a":1} with its newline plus {"b" queues one object, and the second follows when its
// remainder arrives. Lines that are not JSON are dropped.
void FakePlugin::read_output() {
    std::string pending;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_stdout, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            auto parsed = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
            pending.erase(0, end + 1);
            if (parsed.is_discarded()) continue;
            const std::lock_guard lock(m_mutex);
            m_lines.push_back(std::move(parsed));
            m_changed.notify_all();
        }
    }
    // Waiters are woken at end of output too, so they give up at once instead of using up their
    // whole time.
    const std::lock_guard lock(m_mutex);
    m_eof = true;
    m_changed.notify_all();
}

// Takes the first matching line out of the queue and leaves the others in place, so events can be
// awaited in a different order from their arrival. `match` runs with m_mutex held and must not
// call back into a method that locks it.
std::optional<nlohmann::json> FakePlugin::wait_line(const std::function<bool(const nlohmann::json&)>& match,
                                                    std::chrono::milliseconds wait) {
    std::unique_lock lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
            if (!match(*it)) continue;
            nlohmann::json found = std::move(*it);
            m_lines.erase(it);
            return found;
        }
        // Checked after the search, so a line printed just before the process ended is still
        // found.
        if (m_eof) return std::nullopt;
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
    }
}

std::string FakePlugin::take_code(std::chrono::milliseconds wait) {
    const auto line = wait_line([](const nlohmann::json& j) { return j.value("event", "") == "code"; }, wait);
    if (!line) throw std::runtime_error("fake plugin: no pairing code was printed");
    return line->at("code").get<std::string>();
}

std::optional<nlohmann::json> FakePlugin::wait_event(std::string_view event, std::chrono::milliseconds wait) {
    return wait_line([event](const nlohmann::json& j) { return j.value("event", "") == event; }, wait);
}

// Returns once the script has acknowledged this very command. Matching on the number keeps a late
// acknowledgement of an earlier command from being taken for this one.
void FakePlugin::command(nlohmann::json command) {
    const std::uint64_t seq = ++m_seq;
    command["seq"] = seq;
    write_all(m_stdin, command.dump() + "\n");
    const auto ack = wait_line(
        [seq](const nlohmann::json& j) { return j.value("event", "") == "ack" && j.value("seq", std::uint64_t{0}) == seq; },
        std::chrono::seconds(10));
    if (!ack) throw std::runtime_error("fake plugin: a command was not acknowledged");
}

std::vector<nlohmann::json> FakePlugin::requests() const { return requests_in(m_log); }

// A line still being written does not parse and is skipped; a later call reads the file from its
// start and picks it up.
std::vector<nlohmann::json> FakePlugin::requests_in(const std::filesystem::path& log) {
    std::vector<nlohmann::json> out;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        if (!parsed.is_discarded()) out.push_back(std::move(parsed));
    }
    return out;
}

// Succeeds on at least `count` matches over the whole log, including requests made before the
// call. The log is read before the deadline is checked, so a zero wait still looks once.
bool FakePlugin::wait_requests(std::string_view method, std::string_view path, std::size_t count,
                               std::chrono::milliseconds wait) const {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        std::size_t seen = 0;
        for (const auto& r : requests())
            if (r.value("method", "") == method && r.value("path", "") == path) ++seen;
        if (seen >= count) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace orvane::testing
