/*
 * Starts other programs through posix_spawn, each with an environment built by child_environment
 * rather than a plain copy of this process's own. run_child waits: it collects up to a cap of
 * output, ends the child's process group at a time limit, and reports how the child ended.
 * start_detached returns as soon as the program runs, and leaves a background thread to reap it.
 * Both fill a SpawnSetup first, then build the argv and envp pointer arrays over local strings
 * that must outlive the spawn call. Descriptors are held in Fd, so early returns close them.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "base/dotenv.h"
#include "base/files.h"

extern char** environ;

namespace orvane::platform {

namespace {

// Owns one file descriptor and closes it when destroyed; -1 stands for none. Copying is disabled
// because two owners would close the same number twice, and by then the number may belong to
// another file.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Closes the descriptor held before taking the new one, so `fd` must not be the one already
    // held. Without an argument it closes and leaves the object empty, which run_child uses to
    // mark a stream as finished.
    void reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

struct Pipe {
    Fd read, write;
    bool open() {
        std::array<int, 2> fds{-1, -1};
        // Close-on-exec is set as the pipe is made, so a child that another thread spawns at that
        // moment cannot inherit an end and hold the stream open. On failure neither Fd changes and
        // errno is left for the caller.
        if (::pipe2(fds.data(), O_CLOEXEC) != 0) return false;
        read.reset(fds[0]);
        write.reset(fds[1]);
        return true;
    }
};

// Owns the spawn attribute objects so that every return path destroys them.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// A trailing '*' makes the pattern a prefix: "LC_*" matches "LC_ALL" and also "LC_" itself. A '*'
// elsewhere is an ordinary character, and without one the names must be equal.
bool matches(std::string_view pattern, std::string_view name) {
    if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
    return name == pattern;
}

// Builds the null-terminated array that posix_spawn expects. The pointers lead into `texts`, so
// that vector must stay alive and unchanged for as long as the array is used.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (std::string& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Reads what is there; false once the stream has closed (or failed).
bool read_some(int fd, std::string& kept, std::size_t cap, bool& truncated) {
    // Output beyond the cap is still read and dropped, since a child writing to a pipe nobody
    // empties would block. With cap 10 and 8 bytes kept, a read of 5 has room for 2: two are
    // appended and `truncated` is set. Filling the cap exactly does not set it.
    std::array<char, 16384> buf{};
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    // An interrupted or not-yet-ready read says nothing about the stream, so it counts as still
    // open.
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;
    const auto got = static_cast<std::size_t>(n);
    const std::size_t room = cap - std::min(cap, kept.size());
    kept.append(buf.data(), std::min(room, got));
    if (got > room) truncated = true;
    return true;
}

constexpr std::array<std::string_view, 14> default_names = {
    "PATH",     "HOME", "USER", "LOGNAME",         "SHELL",         "TMPDIR",         "LANG",
    "LANGUAGE", "LC_*", "TZ",   "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"};

constexpr std::array<std::string_view, 11> session_names = {
    "DISPLAY",          "WAYLAND_DISPLAY",     "XAUTHORITY",          "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
    "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "XDG_DATA_DIRS",
    "XDG_CONFIG_DIRS"};

}  // namespace

std::span<const std::string_view> default_child_variables() { return default_names; }
ChildEnvironment desktop_session_environment() {
    ChildEnvironment env;
    env.keep.assign(session_names.begin(), session_names.end());
    return env;
}

// Filters this process's variables by name. A name in rule.set loses its inherited entry and gets
// the given value at the end; a name matching rule.keep passes wherever it came from; a name
// loaded from a dotenv file is dropped, even a default one such as PATH; what remains passes only
// if default_names has it.
std::vector<std::string> child_environment(const ChildEnvironment& rule) {
    const std::vector<std::string> from_dotenv = base::dotenv::loaded_names();
    const auto named = [&](std::string_view name) {
        return std::ranges::any_of(rule.keep, [&](const std::string& p) { return matches(p, name); });
    };
    const auto kept = [&](std::string_view name) {
        if (named(name)) return true;
        if (std::ranges::find(from_dotenv, name) != from_dotenv.end()) return false;
        return std::ranges::any_of(default_names, [&](std::string_view p) { return matches(p, name); });
    };
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::size_t equals = entry.find('=');
        // An entry without '=' or with an empty name has no name to judge, so it is left out.
        if (equals == std::string_view::npos || equals == 0) continue;
        const std::string_view name = entry.substr(0, equals);
        const bool replaced = std::ranges::any_of(rule.set, [&](const auto& v) { return v.first == name; });
        if (!replaced && kept(name)) env.emplace_back(entry);
    }
    for (const auto& [name, value] : rule.set) env.push_back(fmt::format("{}={}", name, value));
    return env;
}

// Runs the program to its end or to run.limit. A child that ran is reported through ChildResult
// whatever its exit code; an error means it could not be started or waited for. The loop ends only
// when the child is reaped and both output streams have closed, so a helper that inherited a
// stream and outlives the child keeps the call waiting, at most until the limit.
base::Result<ChildResult> run_child(const ChildRun& run) {
    // Errors carry only the program's file name, so neither its directory nor its arguments appear
    // in the message.
    const std::string name = run.argv.empty() ? std::string()
                                              : std::filesystem::path(run.argv.front()).filename().string();
    const auto cannot_run = [&](int err) {
        return base::fail(base::ErrorCode::Io, fmt::format("could not run `{}`: {}", name, base::os_error_text(err)));
    };
    if (run.argv.empty()) return cannot_run(ENOENT);

    std::vector<std::string> argv_text = run.argv;
    std::vector<std::string> env_text = child_environment(run.environment);
    const std::vector<char*> argv = pointers(argv_text);
    const std::vector<char*> envp = pointers(env_text);

    const bool keep_output = run.output_cap > 0;
    Pipe out, err;
    // With an output cap of 0 no pipes are made and both output streams go to /dev/null.
    if (keep_output && (!out.open() || !err.open())) return cannot_run(errno);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (keep_output) {
        // The copy made by dup2 does not carry close-on-exec, so descriptors 1 and 2 survive the
        // exec while the pipe's original ends close.
        posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), 1);
        posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), 2);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // A group of its own, so a kill at the limit reaches every helper the child started; the calling
    // thread's blocked signals are not the child's business.
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attributes, &none);

    pid_t pid = 0;
    // posix_spawnp returns the error number instead of setting errno, so the result itself is what
    // gets reported.
    const int spawned = ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (spawned != 0) return cannot_run(spawned);
    // The child has its own copies by now. If this process kept its write ends, the reads below
    // would never see the end of the stream.
    out.write.reset();
    err.write.reset();

    const auto deadline = std::chrono::steady_clock::now() + run.limit;
    // A pidfd becomes readable when the process ends, which lets one poll wait for the output and
    // the exit together. If the call fails the Fd is empty and the loop falls back to short waits.
    const Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    ChildResult result;
    int status = 0;
    bool reaped = false;
    bool timed_out = false;
    // SIGKILL cannot be caught, so the blocking waitpid that follows is short; it also collects
    // the exit status so that no zombie stays behind.
    const auto end_group = [&] {
        ::kill(-pid, SIGKILL);
        // A child that left the group is still ours to end.
        if (!reaped) ::kill(pid, SIGKILL);
        while (!reaped && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    };
    // Without a pidfd (an old kernel, a sandbox), the child's end is seen by polling, backing off.
    auto pause = std::chrono::milliseconds(1);
    while (!reaped || out.read || err.read) {
        if (!reaped) {
            const pid_t waited = ::waitpid(pid, &status, WNOHANG);
            if (waited == pid) {
                reaped = true;
                // Back to the loop condition: if both streams have closed as well, there is
                // nothing left to poll for.
                continue;
            }
            // The child can no longer be waited for, so its exit status is lost and the run is
            // reported as an error.
            if (waited < 0 && errno != EINTR) {
                const int wait_error = errno;
                ::kill(-pid, SIGKILL);
                return cannot_run(wait_error);
            }
        }
        // The cast drops fractions, so less than one whole millisecond left counts as the limit
        // reached.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        // poll ignores entries with a negative descriptor, so closed streams, a reaped child and a
        // missing pidfd drop out without the array being rebuilt.
        std::array<pollfd, 3> fds{
            {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}, {reaped ? -1 : pidfd.get(), POLLIN, 0}}};
        auto wait = left;
        // Without a pidfd nothing wakes poll when the child ends, so the waits are cut to 1, 2, 4,
        // 8, 16 and then 20 ms, and waitpid is asked again after each.
        if (!reaped && !pidfd) {
            wait = std::min(wait, pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
        if (ready < 0 && errno != EINTR) {
            const int poll_error = errno;
            end_group();
            return cannot_run(poll_error);
        }
        // A timeout or an interrupted poll goes round again, where the child and the deadline are
        // checked afresh.
        if (ready <= 0) continue;
        // Any event leads to a read, not just POLLIN: a hang-up can arrive with bytes still in the
        // pipe, and only a read that returns 0 or fails closes the stream.
        if (fds[0].revents != 0 && !read_some(out.read.get(), result.out, run.output_cap, result.truncated))
            out.read.reset();
        if (fds[1].revents != 0 && !read_some(err.read.get(), result.err, run.output_cap, result.truncated))
            err.read.reset();
    }
    // Output gathered before the limit stays in the result. This ending is also given when the
    // child itself has exited but a stream stayed open until the limit.
    if (timed_out) {
        end_group();
        result.ending = ChildEnding::timed_out;
        return result;
    }
    if (WIFEXITED(status)) {
        result.ending = ChildEnding::exited;
        result.code = WEXITSTATUS(status);
    } else {
        result.ending = ChildEnding::signalled;
        result.code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return result;
}

// Starts `program` without arguments and without a PATH search, so it must be a path. Success
// means that it was started; how it ends later is not reported.
base::Result<void> start_detached(const std::string& program, const ChildEnvironment& environment) {
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    // Nothing of ours (sockets, the lock file, log files) stays open in the program.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    // Ignored signals stay ignored across an exec, so all are set back to their defaults. The new
    // session requested below also takes the program out of this process's group and away from its
    // terminal.
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    std::vector<std::string> argv_text{program};
    std::vector<std::string> env_text = child_environment(environment);
    const std::vector<char*> argv = pointers(argv_text);
    const std::vector<char*> envp = pointers(env_text);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (spawned != 0) return base::fail(base::ErrorCode::Io, base::os_error_text(spawned));
    // Someone has to wait for the program or it would remain a zombie after it ends. The thread
    // captures only the pid, by value, so it depends on nothing that this call leaves behind.
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::exception& e) {
        return base::fail(base::ErrorCode::Unavailable, e.what());
    }
    return {};
}

}  // namespace orvane::platform
