/*
 * Finds, downloads, verifies and installs new releases, then restarts into them.
 * release_updater_factory checks the configuration and puts it in a Settings object that the jobs
 * share, so a job does not depend on the updater staying alive. check asks the endpoints for a
 * JSON manifest and picks the entry for this platform; download fetches that package and verifies
 * it; install verifies it again, writes it to a private folder and runs the installer; restart
 * replaces the process. The first three block, so they run through base::run_blocking while the
 * coroutine waits.
 */
#include "shell/release_updater.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <openssl/crypto.h>

#include "base/files.h"
#include "base/json.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "base/semver.h"
#include "base/unicode.h"
#include "net/http.h"
#include "platform/child_process.h"
#include "shell/minisign.h"

namespace orvane::shell {
namespace {

std::unexpected<UpdateError> update_error(UpdateErrorKind kind, std::string message) {
    return std::unexpected(UpdateError{kind, std::move(message)});
}

// ---- HTTP ----

struct Response {
    long status = 0;
    std::string status_text;  // "404 Not Found", or "404" when the server gave no reason
    // Empty when the header is absent or is not a plain decimal number; progress is then reported
    // without a total.
    std::optional<std::uint64_t> content_length;
};

// One GET. `on_body` gets each piece of a successful (2xx) response as it arrives; the status of any
// other response is the answer.
struct Get {
    // http_get calls this without testing it, so it must be set before the request starts.
    std::function<void(std::string_view)> on_body;
    Response response;
    // http_get returns success for a refused status as well, so callers must test this before they
    // use the body.
    bool status_refused = false;

    static std::optional<std::uint64_t> parse_length(std::string_view v) {
        // The largest 64-bit value has 20 digits, so longer text cannot fit, and leading zeros
        // beyond that length are refused too.
        if (v.empty() || v.size() > 20) return std::nullopt;
        std::uint64_t n = 0;
        for (const char c : v) {
            if (c < '0' || c > '9') return std::nullopt;
            const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
            // Tests for overflow before multiplying. With n = 1844674407370955161 a next digit of
            // 5 gives exactly UINT64_MAX and passes; a 6 lowers the limit to 1844674407370955160
            // and is refused.
            if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
            n = n * 10 + digit;
        }
        return n;
    }
};

// A refusal's body is never read, its status is the answer: what comes past this is cut off, so an
// endless one cannot fill memory.
constexpr std::size_t max_refusal_body_bytes = std::size_t{64} * 1024;
// A manifest is a few lines of JSON; an endpoint that sends more is not one.
constexpr std::size_t max_manifest_bytes = std::size_t{1} << 20;
// Used for packages, whose size is not known beforehand.
constexpr std::size_t no_cap = std::numeric_limits<std::size_t>::max();

// Runs the GET on the calling thread (a blocking-pool job); the status of the final response is in
// `get.response`.
std::expected<void, UpdateError> http_get(const std::string& url, Get& get, std::size_t max_body_bytes) {
    net::Request request;
    request.url = url;
    request.headers = {{"User-Agent", "orvane-updater"}};
    request.max_redirects = 10;
    // Packages are large and links slow: no overall deadline, libcurl's own connect limit, and the
    // proxy the user's environment names, as before; only the manifest has a cap.
    request.timeout = std::chrono::milliseconds(0);
    request.connect_timeout = std::chrono::minutes(5);
    request.max_body_bytes = max_body_bytes;
    request.max_error_body_bytes = max_refusal_body_bytes;
    request.use_environment_proxy = true;
    // The bytes are taken as the server sent them, so the sizes passed to on_chunk can be compared
    // with Content-Length.
    request.decompress = false;
    // The length is noted from the head so that on_body can already read it from `response` while
    // pieces arrive.
    request.on_head = [&get](const net::Response& head) {
        if (const auto length = head.header("content-length")) get.response.content_length = Get::parse_length(*length);
    };
    request.sink = [&get](std::string_view piece) {
        get.on_body(piece);
        return true;
    };
    // Used for the final reply and also from on_error_head: when a refusal's body is cut off there
    // is no reply to read the status from, so it has to be noted as soon as the head is there.
    const auto status_of = [&get](long status, const std::string& reason) {
        get.response.status = status;
        get.response.status_text = reason.empty() ? std::to_string(status) : std::to_string(status) + " " + reason;
        if (status < 200 || status > 299) get.status_refused = true;
    };
    request.on_error_head = [&status_of](const net::Response& head) { status_of(head.status, head.reason); };
    auto reply = net::fetch_blocking(std::move(request));
    if (!reply) {
        // A refusal cut off at the cap has still answered with its status.
        if (reply.error().kind == net::ErrorKind::TooLarge && get.status_refused) return {};
        return update_error(UpdateErrorKind::Network, "the request to " + url + " failed: " + reply.error().message);
    }
    status_of(reply->status, reply->reason);
    return {};
}

// ---- manifest ----

struct PlatformEntry {
    std::string url;
    // The Base64 text that verify_minisign takes, passed on unchanged.
    std::string signature;
};

struct Manifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::map<std::string, PlatformEntry, std::less<>> platforms;
};

// Unknown keys are ignored, but every platform entry is checked, not just the one for this
// machine: one entry without a signature makes the whole manifest invalid. A repeated key is an
// error too, so the result never depends on which of two values a parser keeps.
std::expected<Manifest, UpdateError> read_manifest(std::string_view text) {
    auto invalid = [](const std::string& detail) {
        return update_error(UpdateErrorKind::Manifest, "the release manifest is not valid: " + detail);
    };
    auto json = base::parse_json(text, {.duplicate_keys = base::DuplicateKeys::Reject});
    if (!json) return invalid(json.error().message);
    if (!json->is_object()) return invalid("it is not a JSON object");
    Manifest m;
    const auto version = json->find("version");
    if (version == json->end() || !version->is_string()) return invalid("`version` is missing or not text");
    m.version = version->get<std::string>();
    // Both optional fields follow one rule: absent or null leaves the slot empty, text fills it,
    // and any other type is an error.
    for (const auto& [key, slot] : {std::pair{"notes", &m.notes}, std::pair{"pub_date", &m.pub_date}}) {
        const auto it = json->find(key);
        if (it == json->end() || it->is_null()) continue;
        if (!it->is_string()) return invalid("`" + std::string(key) + "` is not text");
        *slot = it->get<std::string>();
    }
    const auto platforms = json->find("platforms");
    if (platforms == json->end() || !platforms->is_object()) return invalid("`platforms` is missing or not an object");
    for (const auto& [name, entry] : platforms->items()) {
        // For an entry that is not an object both iterators are end(); the condition below tests
        // is_object first, so neither is dereferenced then.
        const auto url = entry.is_object() ? entry.find("url") : entry.end();
        const auto signature = entry.is_object() ? entry.find("signature") : entry.end();
        if (!entry.is_object() || url == entry.end() || !url->is_string() || signature == entry.end() ||
            !signature->is_string()) {
            return invalid("the platform `" + name + "` needs a `url` and a `signature`");
        }
        const std::string address = url->get<std::string>();
        if (!address.starts_with("https://") && !address.starts_with("http://")) {
            return invalid("the platform `" + name + "` has no HTTP address");
        }
        m.platforms.emplace(name, PlatformEntry{address, signature->get<std::string>()});
    }
    return m;
}

// ---- dates ----

struct DateParts {
    long long year = 0;
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::string fraction;  // digits after the point, if any
    bool utc = true;
    int offset_sign = 1, offset_hours = 0, offset_minutes = 0, offset_seconds = 0;
};

// Needs exactly n digits at the front and changes `s` and `out` only on success. With n = 2,
// "07-15" gives 7 and leaves "-15".
bool read_digits(std::string_view& s, std::size_t n, int& out) {
    if (s.size() < n) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    s.remove_prefix(n);
    return true;
}

// Removes the character only when it matches, so it serves both for required characters and to
// probe for optional ones.
bool take(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

// Accepts more than RFC 3339 does: a space or `t` between date and time, years of up to nine
// digits and offsets with seconds. release_date_rfc3339 then drops what the standard cannot
// express.
std::optional<DateParts> parse_date(std::string_view s) {
    DateParts d;
    std::size_t year_digits = 0;
    while (year_digits < s.size() && s[year_digits] >= '0' && s[year_digits] <= '9') ++year_digits;
    // The limit of nine digits also keeps std::stoll within range, so it cannot throw.
    if (year_digits < 4 || year_digits > 9) return std::nullopt;
    d.year = std::stoll(std::string(s.substr(0, year_digits)));
    s.remove_prefix(year_digits);
    if (!take(s, '-') || !read_digits(s, 2, d.month) || !take(s, '-') || !read_digits(s, 2, d.day)) return std::nullopt;
    if (s.empty() || (s.front() != 'T' && s.front() != 't' && s.front() != ' ')) return std::nullopt;
    s.remove_prefix(1);
    if (!read_digits(s, 2, d.hour) || !take(s, ':') || !read_digits(s, 2, d.minute) || !take(s, ':') ||
        !read_digits(s, 2, d.second)) {
        return std::nullopt;
    }
    if (take(s, '.')) {
        // Kept as text, so every digit comes out again as it was; a point with no digit after it
        // is refused.
        while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
            d.fraction += s.front();
            s.remove_prefix(1);
        }
        if (d.fraction.empty()) return std::nullopt;
    }
    if (take(s, 'Z') || take(s, 'z')) {
        d.utc = true;
    } else if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        d.utc = false;
        d.offset_sign = s.front() == '-' ? -1 : 1;
        s.remove_prefix(1);
        if (!read_digits(s, 2, d.offset_hours) || !take(s, ':') || !read_digits(s, 2, d.offset_minutes)) return std::nullopt;
        // Seconds in the offset are optional, but a colon after the minutes must be followed by
        // two digits.
        if (take(s, ':') && !read_digits(s, 2, d.offset_seconds)) return std::nullopt;
        if (d.offset_minutes > 59 || d.offset_seconds > 59) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!s.empty()) return std::nullopt;
    // February has 29 here; the leap year test below takes the day away again where needed.
    static constexpr int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested first because it is the index into `days`. A second of 60 is allowed for
    // leap seconds.
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days[d.month - 1] || d.hour > 23 || d.minute > 59 ||
        d.second > 60) {
        return std::nullopt;
    }
    // So 2024 and 2000 are leap years, 1900 and 2023 are not.
    const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    if (d.month == 2 && d.day == 29 && !leap) return std::nullopt;
    return d;
}

// ---- install and restart ----

std::filesystem::path own_executable() {
    std::error_code ec;
    // If the link cannot be read the path is simply empty; no exception leaves here.
    std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    // After the package manager replaced the file, the link names the old, deleted one.
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    return path;
}

// The kernel ends each argument with a NUL, so "a\0\0b\0" gives "a", "" and "b": empty arguments
// are kept and the positions stay right. The list is empty when the file cannot be read, and
// restart has a fallback for that.
std::vector<std::string> own_arguments() {
    std::vector<std::string> args;
    const auto text = base::read_file("/proc/self/cmdline");
    if (!text) return args;
    std::size_t start = 0;
    while (start < text->size()) {
        const std::size_t end = text->find('\0', start);
        args.push_back(text->substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

// The installer gets the child runner's defaults (programs, the user, the language) and the desktop
// session its password dialog belongs to; TERM for a text prompt. Nothing else of ours.
platform::ChildEnvironment installer_environment() {
    platform::ChildEnvironment env = platform::desktop_session_environment();
    env.keep.emplace_back("TERM");
    return env;
}

// Runs the installer with the package's path appended and waits for it, up to the limit.
std::expected<void, UpdateError> run_installer(const std::vector<std::string>& command,
                                               const std::filesystem::path& package, std::chrono::milliseconds limit) {
    // Enough of its messages to say why it failed; the rest is read and dropped.
    constexpr std::size_t output_cap = std::size_t{64} * 1024;
    platform::ChildRun run;
    run.argv = command;
    run.argv.push_back(package.string());
    run.environment = installer_environment();
    run.limit = limit;
    run.output_cap = output_cap;
    const auto ended = platform::run_child(run);
    // This means that no result came back from the run at all; an installer that ran and failed is
    // dealt with further down.
    if (!ended) return update_error(UpdateErrorKind::Install, ended.error().message + "; the update was not installed");
    if (ended->exited_with(0)) return {};
    // The installer's text need not be valid UTF-8, so it is decoded with replacement. It goes
    // only to the log; the returned error says how the installer ended.
    const std::string output = base::decode_utf8_lossy(ended->err + ended->out);
    if (const auto said = base::trim_white_space(output); !said.empty()) {
        base::log::logger("shell")->warn("the installer said: {}", said);
    }
    // Tested before `code` is read, because the message for a timeout is built from the limit
    // instead.
    if (ended->ending == platform::ChildEnding::timed_out) {
        return update_error(UpdateErrorKind::Install,
                            "the installer did not finish within " +
                                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                                " s and was stopped; the update was not installed");
    }
    // `code` is an exit status or a signal number depending on `ending`, so the two need different
    // words.
    const std::string how = ended->ending == platform::ChildEnding::exited
                                ? "ended with status " + std::to_string(ended->code)
                                : "was stopped by signal " + std::to_string(ended->code);
    return update_error(UpdateErrorKind::Install, "the installer " + how + "; the update was not installed");
}

// A folder only this user can enter, removed with everything in it when the holder goes.
class PrivateTempDir {
public:
    static std::expected<PrivateTempDir, UpdateError> create() {
        // mkdtemp replaces the six X in place, hence the writable string, and creates the folder
        // with mode 0700.
        std::string templ = (std::filesystem::temp_directory_path() / "orvane-update.XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr) {
            return update_error(UpdateErrorKind::Install, "could not create a folder for the update: " + base::os_error_text(errno));
        }
        return PrivateTempDir(templ);
    }
    // Empties the source's path so that its destructor removes nothing. Otherwise the temporary in
    // create would delete the folder while it is being handed to the caller.
    PrivateTempDir(PrivateTempDir&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    PrivateTempDir& operator=(PrivateTempDir&&) = delete;
    ~PrivateTempDir() {
        if (m_path.empty()) return;
        std::error_code ec;
        // The error_code overload is used because a destructor must not throw; a folder that
        // cannot be removed is left behind without a message.
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    explicit PrivateTempDir(std::filesystem::path p) : m_path(std::move(p)) {}
    std::filesystem::path m_path;
};

std::expected<void, UpdateError> write_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // O_EXCL makes the call fail if the name already exists, even as a symbolic link, so nothing
    // is overwritten or followed. Mode 0600 keeps the file to this user.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return update_error(UpdateErrorKind::Install, "could not write the update package: " + base::os_error_text(errno));
    std::size_t done = 0;
    // write may take only part of the bytes, so the loop goes on from `done`; a call interrupted
    // by a signal is simply repeated.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved first, because close can change errno and the message would then give the
            // wrong reason.
            const int err = errno;
            ::close(fd);
            return update_error(UpdateErrorKind::Install, "could not write the update package: " + base::os_error_text(err));
        }
        done += static_cast<std::size_t>(n);
    }
    // Some write errors show up only when the data is flushed or the file closed, so both results
    // count before the installer is given the file.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        return update_error(UpdateErrorKind::Install, "could not write the update package: " + base::os_error_text(errno));
    }
    return {};
}

// Letters, digits, dots, hyphens and plus signs stay and the rest becomes an underscore:
// "1.2.0+a/b" gives "1.2.0+a_b". Without this a slash in the version would make the name point
// into another folder.
std::string file_name_part(std::string_view version) {
    std::string out;
    for (const char c : version) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+') ? c : '_';
    return out;
}

// ---- the updater ----

// Frees OpenSSL's per-thread state (its error queue) when a job on the blocking pool ends. At exit
// the library is torn down before the pool's threads are joined, and state left on them would leak.
struct OpenSslThreadState {
    OpenSslThreadState() = default;
    OpenSslThreadState(const OpenSslThreadState&) = delete;
    OpenSslThreadState& operator=(const OpenSslThreadState&) = delete;
    ~OpenSslThreadState() { OPENSSL_thread_stop(); }
};

// Filled in by the factory and read-only from then on, which is why jobs on several threads can
// share one object without a lock.
struct Settings {
    std::vector<std::string> endpoints;
    std::string pubkey;
    base::SemVer current;
    std::vector<std::string> targets;  // platform keys, in the order they are looked up
    PackageKind package_kind = PackageKind::Other;
    std::vector<std::string> installer_command;
    std::chrono::milliseconds installer_limit{0};
    std::filesystem::path executable;
};

// Endpoints are tried in order. A failed request, a refused status or an invalid manifest moves on
// to the next one and is remembered; the first valid manifest decides alone, even if it lacks this
// platform. An empty optional means that there is nothing newer.
std::expected<std::optional<Release>, UpdateError> check_blocking(const Settings& s) {
    std::optional<UpdateError> last;
    for (const auto& endpoint : s.endpoints) {
        std::string body;
        Get get{[&](std::string_view piece) { body.append(piece); }, {}, false};
        if (auto fetched = http_get(endpoint, get, max_manifest_bytes); !fetched) {
            last = fetched.error();
            continue;
        }
        if (get.status_refused) {
            last = UpdateError{UpdateErrorKind::Status,
                               "the update endpoint answered with status " + get.response.status_text};
            continue;
        }
        auto manifest = read_manifest(body);
        if (!manifest) {
            last = manifest.error();
            continue;
        }
        const PlatformEntry* entry = nullptr;
        // The first target that the manifest has wins, whatever the order of the manifest's own
        // entries.
        for (const auto& target : s.targets) {
            if (const auto it = manifest->platforms.find(target); it != manifest->platforms.end()) {
                entry = &it->second;
                break;
            }
        }
        if (entry == nullptr) {
            // A single target and a list of fallbacks have different error kinds, so callers can
            // tell the two cases apart.
            if (s.targets.size() == 1) {
                return update_error(UpdateErrorKind::PlatformNotFound,
                                    "the platform `" + s.targets[0] + "` was not found in the response `platforms` object");
            }
            std::string names;
            for (const auto& t : s.targets) names += (names.empty() ? "" : ", ") + t;
            return update_error(UpdateErrorKind::FallbackPlatformsNotFound,
                                "None of the fallback platforms `" + names + "` were found in the response `platforms` object");
        }
        const auto version = base::SemVer::parse(manifest->version);
        if (!version) {
            return update_error(UpdateErrorKind::Manifest,
                                "the release manifest is not valid: `" + manifest->version + "` is not a semantic version");
        }
        // Only a strictly newer version counts: running 1.2.0, a manifest with 1.2.0 or 1.1.9
        // gives no update, 1.2.1 does. By semantic versioning 1.2.0-beta also ranks below 1.2.0.
        if (!(*version > s.current)) return std::optional<Release>{};
        Release r;
        r.version = manifest->version;
        r.notes = manifest->notes;
        // A date that cannot be read is left out; it does not make the release unusable.
        r.date = manifest->pub_date ? release_date_rfc3339(*manifest->pub_date) : std::nullopt;
        r.download_url = entry->url;
        r.signature = entry->signature;
        return std::optional<Release>(std::move(r));
    }
    // `last` is empty only when the loop had no endpoint to try, since every way to the next one
    // sets it.
    return std::unexpected(last.value_or(UpdateError{UpdateErrorKind::NotConfigured, "no update endpoint is configured"}));
}

// Used by both download and install. The signature comes from the manifest but the key from the
// configuration, so a manifest cannot bring its own key.
std::expected<void, UpdateError> verify_package(const Settings& s, const Release& release,
                                                std::span<const std::uint8_t> package) {
    if (auto verified = verify_minisign(s.pubkey, release.signature, package); !verified) {
        return update_error(UpdateErrorKind::Signature,
                            "the update package failed its signature check: " + verified.error().message);
    }
    return {};
}

class ReleaseUpdater final : public Updater {
public:
    explicit ReleaseUpdater(std::shared_ptr<const Settings> settings) : m_settings(std::move(settings)) {}

    boost::asio::awaitable<std::expected<std::optional<Release>, UpdateError>> check() override {
        // Named before the co_await: g++ 12 destroys a lambda temporary of a co_await expression twice.
        auto job = [s = m_settings] {
            // Declared first so that it is destroyed last, after the other locals of the job that
            // may use OpenSSL on this thread.
            const OpenSslThreadState openssl;
            return check_blocking(*s);
        };
        co_return co_await base::run_blocking(std::move(job));
    }

    // The release is copied into the job, so the work on the pool does not read the caller's
    // object. on_chunk is called on the thread that runs the job, not on the caller's, and must
    // allow for that.
    boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, UpdateError>> download(
        const Release& release, std::function<void(std::size_t, std::optional<std::uint64_t>)> on_chunk) override {
        auto job = [s = m_settings, release, on_chunk = std::move(on_chunk)]() -> std::expected<std::vector<std::uint8_t>, UpdateError> {
                const OpenSslThreadState openssl;
                std::vector<std::uint8_t> package;
                Get get;
                get.on_body = [&](std::string_view piece) {
                    package.insert(package.end(), piece.begin(), piece.end());
                    // Passes the size of this piece, not the running total; the receiver adds them
                    // up.
                    if (on_chunk) on_chunk(piece.size(), get.response.content_length);
                };
                if (auto fetched = http_get(release.download_url, get, no_cap); !fetched)
                    return std::unexpected(fetched.error());
                if (get.status_refused) {
                    return update_error(UpdateErrorKind::Status,
                                        "Download request failed with status: " + get.response.status_text);
                }
                // The package is returned only once its signature matches, so a caller never gets
                // bytes that failed the check.
                if (auto verified = verify_package(*s, release, package); !verified) return std::unexpected(verified.error());
                return package;
            };
        co_return co_await base::run_blocking(std::move(job));
    }

    boost::asio::awaitable<std::expected<void, UpdateError>> install(const Release& release,
                                                                    std::span<const std::uint8_t> package) override {
        // The span belongs to the caller, so the bytes are copied before the work moves to another
        // thread.
        std::vector<std::uint8_t> bytes(package.begin(), package.end());
        auto job = [s = m_settings, release, bytes = std::move(bytes)]() -> std::expected<void, UpdateError> {
            const OpenSslThreadState openssl;
            // Tested first, so on any other kind of installation nothing is written and no
            // installer is started.
            if (s->package_kind != PackageKind::Deb) {
                return update_error(UpdateErrorKind::Install,
                                    "this copy of Orvane was not installed from its Debian package, so it cannot "
                                    "install the update; install the new version from the download page");
            }
            // Checked again right before anything is written: only verified bytes reach the disk.
            if (auto verified = verify_package(*s, release, bytes); !verified) return verified;
            // Lives until the job returns, which is after run_installer has waited for its child.
            // The package therefore stays in place while it is being installed and is removed
            // afterwards, on failure too.
            auto dir = PrivateTempDir::create();
            if (!dir) return std::unexpected(dir.error());
            const auto path = dir->path() / ("orvane-desktop_" + file_name_part(release.version) + ".deb");
            if (auto written = write_private_file(path, bytes); !written) return written;
            return run_installer(s->installer_command, path, s->installer_limit);
        };
        co_return co_await base::run_blocking(std::move(job));
    }

    [[noreturn]] void restart() override {
        std::vector<std::string> args = own_arguments();
        // A program expects its own name as the first argument, so the executable's path is used
        // when the old arguments could not be read.
        if (args.empty()) args.push_back(m_settings->executable.string());
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        // These pointers lead into the strings of `args`, which must not be changed from here on;
        // execv also needs the null pointer that ends the list.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // A successful execv discards this process image along with any buffered output, so it is
        // written out first.
        std::fflush(nullptr);
        // The new program must not inherit this one's descriptors (its sockets, its single-instance lock).
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execv(m_settings->executable.c_str(), argv.data());
        // Reached only when execv failed, as it does not return otherwise. The descriptors were
        // only marked to close on exec, so they still work and the running program can go on after
        // the exception.
        throw std::runtime_error("could not start the new version of Orvane: " + base::os_error_text(errno) +
                                 "; it is installed and starts the next time you open Orvane");
    }

    PackageKind package_kind() const override { return m_settings->package_kind; }

private:
    std::shared_ptr<const Settings> m_settings;
};

}  // namespace

// Chosen when the program is compiled, so a 32-bit build on a 64-bit machine still asks for the
// 32-bit package. The text must equal a key in the manifest's `platforms`.
std::expected<std::string, UpdateError> updater_target() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__arm__)
    return "linux-armv7";
#elif defined(__i386__)
    return "linux-i686";
#else
    return update_error(UpdateErrorKind::UnsupportedArch,
                        "Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or `aarch64`.");
#endif
}

// Looks for the executable in dpkg's list of the package's files, one path per line. If the list
// does not exist the loop does not run and the answer is Other.
PackageKind detect_package_kind(const std::filesystem::path& executable, const std::filesystem::path& dpkg_info_dir,
                                std::string_view debian_package) {
    std::ifstream list(dpkg_info_dir / (std::string(debian_package) + ".list"));
    std::error_code ec;
    const auto wanted = std::filesystem::weakly_canonical(executable, ec);
    for (std::string line; std::getline(list, line);) {
        if (line.empty()) continue;
        // The plain comparison comes first because it needs no file access. The canonical one then
        // finds the same file under another name, such as /bin/x listed for /usr/bin/x where /bin
        // is a link.
        if (line == executable.string()) return PackageKind::Deb;
        const auto listed = std::filesystem::weakly_canonical(line, ec);
        if (!ec && listed == wanted) return PackageKind::Deb;
    }
    return PackageKind::Other;
}

// Writes the parsed date in one form: "2024-05-01 10:00:00.5+02:00" becomes
// "2024-05-01T10:00:00.5+02:00", and a small `z` becomes `Z`. The time is not converted to UTC. A
// year above 9999, an offset of 24 hours or more, or one with seconds gives nullopt.
std::optional<std::string> release_date_rfc3339(std::string_view text) {
    const auto d = parse_date(text);
    if (!d || d->year > 9999 || d->offset_hours >= 24 || d->offset_seconds != 0) return std::nullopt;
    // Years and fields are range-checked above, so the fixed widths hold.
    char head[64];
    std::snprintf(head, sizeof head, "%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(d->year), d->month, d->day,
                  d->hour, d->minute, d->second);
    std::string out = head;
    if (!d->fraction.empty()) out += "." + d->fraction;
    if (d->utc) {
        out += "Z";
    } else {
        char offset[16];
        std::snprintf(offset, sizeof offset, "%c%02d:%02d", d->offset_sign < 0 ? '-' : '+', d->offset_hours,
                      d->offset_minutes);
        out += offset;
    }
    return out;
}

// The returned function owns the options and can be called more than once; each call builds
// separate settings. Everything that would make later steps fail for sure is checked here, so a
// wrong configuration is reported before any request is sent.
UpdaterFactory release_updater_factory(ReleaseUpdaterOptions options) {
    return [options = std::move(options)](const UpdaterConfig& config,
                                          std::string_view version) -> std::expected<std::unique_ptr<Updater>, UpdateError> {
        const auto target = updater_target();
        if (!target) return std::unexpected(target.error());
        if (config.endpoints.empty()) return update_error(UpdateErrorKind::NotConfigured, "no update endpoint is configured");
        if (config.pubkey.empty()) {
            return update_error(UpdateErrorKind::NotConfigured, "no public key is configured to verify updates with");
        }
        // Parses the key now; otherwise a damaged one would show only after a whole package had
        // been downloaded.
        if (auto key = check_minisign_public_key(config.pubkey); !key) {
            return update_error(UpdateErrorKind::NotConfigured, key.error().message);
        }
        const auto current = base::SemVer::parse(version);
        if (!current) {
            return update_error(UpdateErrorKind::NotConfigured,
                                "the running version `" + std::string(version) + "` is not a semantic version");
        }
        auto s = std::make_shared<Settings>();
        s->endpoints = config.endpoints;
        s->pubkey = config.pubkey;
        s->current = *current;
        // Read while the updater is being built, before an installation can replace the file;
        // restart later starts this same path.
        s->executable = own_executable();
        s->package_kind = options.package_kind.value_or(
            detect_package_kind(s->executable, options.dpkg_info_dir, options.debian_package));
        // The entry made for the package kind is preferred: a Debian installation on x86_64 looks
        // for "linux-x86_64-deb", then for "linux-x86_64". Other installations look for the plain
        // key only.
        if (s->package_kind == PackageKind::Deb) s->targets.push_back(*target + "-deb");
        s->targets.push_back(*target);
        s->installer_command = options.installer_command;
        s->installer_limit = options.installer_limit;
        return std::make_unique<ReleaseUpdater>(std::move(s));
    };
}

}  // namespace orvane::shell
