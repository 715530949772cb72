/*
 * Routes log messages from named loggers through one shared dispatch sink to whatever sinks are
 * installed at that moment. A process-wide state holds the pipeline and the loggers made so far; a
 * reader-writer lock lets many threads log while an install waits for them and then swaps the
 * pipeline. Until setup or an install replaces it, output goes to stderr. Setup reads the
 * environment, adds stdout and, if it can, a log file in the data folder, where a lock file
 * decides whether this process may rotate the log or must append to it.
 */
#include "base/logging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>

#include "base/time_text.h"
#include "base/unicode.h"

namespace orvane::base::log {
namespace {

std::optional<Level> parse_level(std::string_view text) {
    std::string lower(text);
    // The unsigned char parameter matters: tolower is undefined for negative values, which plain
    // char can give for bytes above 0x7F.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "trace") return Level::Trace;
    if (lower == "debug") return Level::Debug;
    if (lower == "info") return Level::Info;
    if (lower == "warn") return Level::Warn;
    if (lower == "error") return Level::Error;
    if (lower == "off") return Level::Off;
    return std::nullopt;
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: return spdlog::level::off;
    }
    // Reached only by a value outside the enumerators; such a level silences the logger.
    return spdlog::level::off;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Since '=' and spaces are not accepted here, a malformed directive is rejected instead of
// becoming a target that matches nothing.
bool valid_target(std::string_view t) {
    return !t.empty() && std::ranges::all_of(t, [](unsigned char c) { return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.'; });
}


// Level names padded to one width, so messages line up.
std::string_view level_text(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return " INFO";
    case spdlog::level::warn: return " WARN";
    case spdlog::level::err:
    case spdlog::level::critical: return "ERROR";
    default: return "  OFF";
    }
}

// Builds a line as time, padded level, logger name, colon and message. It keeps no state, so a
// clone is simply a new object.
class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        const std::string time = rfc3339_micros(msg.time);
        dest.append(time.data(), time.data() + time.size());
        dest.push_back(' ');
        const std::string_view level = level_text(msg.level);
        // The colour sinks wrap just this byte range in escape codes, so only the level is
        // coloured; the offsets count from the start of dest.
        msg.color_range_start = dest.size();
        dest.append(level.data(), level.data() + level.size());
        msg.color_range_end = dest.size();
        dest.push_back(' ');
        dest.append(msg.logger_name.data(), msg.logger_name.data() + msg.logger_name.size());
        dest.append(std::string_view(": "));
        dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
        dest.push_back('\n');
    }
    std::unique_ptr<formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

// Writes each formatted line with one write(2), so lines from different threads never interleave.
class FdFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Takes ownership of the descriptor: the destructor closes it, which is why copying is
    // disabled.
    explicit FdFileSink(int fd) : m_fd(fd) {}
    ~FdFileSink() override { ::close(m_fd); }
    FdFileSink(const FdFileSink&) = delete;
    FdFileSink& operator=(const FdFileSink&) = delete;

protected:
    // Called by base_sink with its mutex held, so threads that share this sink take turns even
    // when a line needs more than one write.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        const char* p = buf.data();
        std::size_t left = buf.size();
        while (left > 0) {
            const ssize_t n = ::write(m_fd, p, left);
            // A signal interrupted the call before anything was written, so the same bytes are
            // tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // a full disk must not stop the program
            // A write may take only part of the buffer; the loop goes on with the rest.
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    // Nothing is buffered in the process, so there is nothing to flush.
    void flush_() override {}

private:
    int m_fd;
};

// Every logger writes to this one sink; it forwards to whatever pipeline is installed now, so
// loggers created before install() follow the new sinks without being touched.
class DispatchSink final : public spdlog::sinks::sink {
public:
    void log(const spdlog::details::log_msg& msg) override;
    void flush() override;
    void set_pattern(const std::string&) override {}
    // Each sink behind this one has its own formatter, so setting a pattern or formatter on a
    // logger changes nothing.
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
};

// The mutex guards pipeline and loggers. The dispatch pointer is not reassigned after
// construction, and every logger made here shares it.
struct State {
    std::shared_mutex mutex;
    Pipeline pipeline;
    // The transparent comparator lets a lookup use a string_view without building a string.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    std::shared_ptr<DispatchSink> dispatch = std::make_shared<DispatchSink>();

    State() {
        auto err = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(spdlog::color_mode::automatic);
        err->set_formatter(make_formatter());
        pipeline.sinks.push_back(std::move(err));
    }
};

// Logging is process-wide by nature: every module logs without being handed a context.
State& state() {
    static State s;
    return s;
}

// Holds the lock in shared mode for the whole call, so the sinks cannot be destroyed under it. A
// sink must therefore not call install() from its own log(): that would wait for the lock this
// thread already holds.
void DispatchSink::log(const spdlog::details::log_msg& msg) {
    State& s = state();
    std::shared_lock lock(s.mutex);
    for (const auto& sink : s.pipeline.sinks) {
        // Calling a sink directly skips the level check a logger makes for its own sinks, so it is
        // made here.
        if (sink->should_log(msg.level)) sink->log(msg);
    }
}

void DispatchSink::flush() {
    State& s = state();
    std::shared_lock lock(s.mutex);
    for (const auto& sink : s.pipeline.sinks) sink->flush();
}

// An empty value needs quotes to be visible at all. Bytes from 0x80 up do not force quotes, as the
// comparison is unsigned.
bool needs_quotes(std::string_view v) {
    return v.empty() || std::ranges::any_of(v, [](unsigned char c) { return c <= ' ' || c == '"' || c == '\\' || c == '=' || c == 0x7F; });
}

}  // namespace

// Reads a comma-separated list of "level" and "target=level" items. Blank items are skipped, but
// one bad item rejects the whole text, so a filter is never half applied.
std::optional<Filter> Filter::parse(std::string_view directives) {
    Filter f;
    f.m_text = std::string(directives);
    std::size_t start = 0;
    while (start <= directives.size()) {
        const std::size_t comma = std::min(directives.find(',', start), directives.size());
        const std::string_view item = trim(directives.substr(start, comma - start));
        // Stepping past the comma also ends the loop: for "info,net=debug" start goes 0, 5, 15,
        // and 15 exceeds the length of 14.
        start = comma + 1;
        if (item.empty()) continue;
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            const auto level = parse_level(item);
            if (!level) return std::nullopt;
            // A level on its own is stored with an empty target, which is a prefix of every name
            // and so acts as the default.
            f.m_directives.push_back({"", *level});
            continue;
        }
        const std::string_view target = trim(item.substr(0, eq));
        const auto level = parse_level(trim(item.substr(eq + 1)));
        if (!level || !valid_target(target)) return std::nullopt;
        f.m_directives.push_back({std::string(target), *level});
    }
    return f;
}

Filter Filter::defaults() {
    static const Filter parsed = parse(default_directives).value();  // a constant that always parses
    return parsed;
}

// The longest matching prefix decides, and no match means off. With "warn,net=debug,net=info", the
// target "net::tls" matches all three and gets info. Prefixes are compared as plain text, so "net"
// also covers "network".
Level Filter::level_for(std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& d : m_directives) {
        if (!target.starts_with(d.target)) continue;
        // Later directives of the same specificity win, as they would when read left to right.
        if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
    }
    return best ? best->level : Level::Off;
}

std::unique_ptr<spdlog::formatter> make_formatter() { return std::make_unique<LineFormatter>(); }

// Swaps the pipeline and refreshes the level of each existing logger under one exclusive lock, so
// a logger created meanwhile cannot keep a level from the old filter.
void install(Pipeline pipeline) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    // Drops the old sinks; a file sink that nobody else holds closes its descriptor here. No log
    // call can be using it, as those hold the lock in shared mode.
    s.pipeline = std::move(pipeline);
    for (auto& [target, logger] : s.loggers) logger->set_level(to_spdlog(s.pipeline.filter.level_for(target)));
}

// Returns the one logger for a target, creating it on first use. Known targets need only the
// shared lock.
std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    State& s = state();
    {
        std::shared_lock lock(s.mutex);
        if (auto it = s.loggers.find(target); it != s.loggers.end()) return it->second;
    }
    std::unique_lock lock(s.mutex);
    // Another thread may have added the same target between the two locks, so the lookup is
    // repeated before creating one.
    if (auto it = s.loggers.find(target); it != s.loggers.end()) return it->second;
    auto created = std::make_shared<spdlog::logger>(std::string(target), s.dispatch);
    created->set_level(to_spdlog(s.pipeline.filter.level_for(target)));
    // Trace is the lowest level, so each message that is logged also flushes the sinks.
    created->flush_on(spdlog::level::trace);
    s.loggers.emplace(std::string(target), created);
    return created;
}

namespace {

// The data folder's instance lock: the first program running on a folder takes it and keeps it for
// the life of the process. A process that sets up again on the same folder still holds it.
struct InstanceLock {
    std::mutex mutex;
    std::filesystem::path folder;
    int fd = -1;
};

InstanceLock& instance_lock() {
    // Held until the process ends, whatever sets logging up later; the descriptor is never inherited.
    static InstanceLock lock;
    return lock;
}

// Returns true if this process holds the folder's lock. False covers a lock held elsewhere as well
// as a lock file that could not be opened.
bool hold_instance_lock(const std::filesystem::path& folder) {
    InstanceLock& held = instance_lock();
    const std::lock_guard guard(held.mutex);
    // A flock belongs to the open file, not the process, so opening the file again and locking it
    // would be refused by our own earlier descriptor.
    if (held.fd >= 0 && held.folder == folder) return true;
    const int fd = ::open((folder / instance_lock_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // The previous folder's lock is given up only once the new one is held; a failed attempt
    // leaves it in place.
    if (held.fd >= 0) ::close(held.fd);
    held.fd = fd;
    held.folder = folder;
    return true;
}

}  // namespace

// Returns the path of the log file in use, or nothing if there is no data folder or the file could
// not be opened; logging to stdout works either way.
std::optional<std::filesystem::path> setup(const std::optional<std::filesystem::path>& data_dir) {
    namespace fs = std::filesystem;
    Pipeline pipeline;
    const char* filter_var = std::getenv("SPDLOG_LEVEL");
    // Text that is not UTF-8 or does not parse is ignored, and the pipeline keeps the filter it
    // was constructed with.
    if (filter_var != nullptr && is_valid_utf8(filter_var)) {
        if (auto parsed = Filter::parse(filter_var)) pipeline.filter = std::move(*parsed);
    }

    const char* no_color = std::getenv("NO_COLOR");
    // An empty NO_COLOR counts as unset. Otherwise colour does not depend on whether stdout is a
    // terminal.
    const bool colour = no_color == nullptr || *no_color == '\0';
    auto out = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(colour ? spdlog::color_mode::always
                                                                              : spdlog::color_mode::never);
    out->set_formatter(make_formatter());
    pipeline.sinks.push_back(std::move(out));

    std::optional<fs::path> log_path;
    bool shared_log = false;
    std::error_code ec;
    if (data_dir && (fs::create_directories(*data_dir, ec), !ec)) {
        const fs::path current = *data_dir / "orvane.log";
        // Another running instance owns the file: it is appended to, never renamed away or emptied.
        shared_log = !hold_instance_lock(*data_dir);
        // The order matters: ec is tested after status() has set it, and a missing file skips the
        // rename.
        if (!shared_log && fs::status(current, ec).type() != fs::file_type::not_found && !ec) {
            fs::rename(current, *data_dir / "orvane.log.1", ec);  // a failed rotation just truncates below
        }
        // Appending: each line lands whole at the end even while another instance writes the file.
        const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (shared_log ? 0 : O_TRUNC);
        // The umask narrows these permissions when the file is created.
        const int fd = ::open(current.c_str(), flags, 0666);
        if (fd >= 0) {
            auto file = std::make_shared<FdFileSink>(fd);
            file->set_formatter(make_formatter());
            pipeline.sinks.push_back(std::move(file));
            log_path = current;
        }
    }
    install(std::move(pipeline));
    // Warns only after install(), so that the message reaches the new sinks, including the shared
    // file.
    if (shared_log && log_path) {
        logger("orvane_base::log")
            ->warn("another instance is running on this data folder; its log is appended to, not rotated");
    }
    return log_path;
}

// Formats fields to be appended straight to a message, each with a leading space: an absent "id"
// and a quoted "path" holding "a b" give ' id=none path="a b"'.
std::string fields(std::initializer_list<Field> list) {
    std::string out;
    for (const Field& f : list) {
        out += ' ';
        out += f.name;
        out += '=';
        if (!f.value) {
            out += "none";
        } else if (!f.quoted || !needs_quotes(*f.value)) {
            out += *f.value;
        } else {
            out += '"';
            for (const char c : *f.value) {
                if (c == '"' || c == '\\') out += '\\';
                out += c;
            }
            out += '"';
        }
    }
    return out;
}

}  // namespace orvane::base::log
