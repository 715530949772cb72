/*
 * Stores one JSON object per line: append_history adds a line and may then shorten the file, and
 * the read functions turn lines back into entries. Reading goes from the whole text through
 * text_lines to parse_history_entry, and a line that does not parse is passed over, so one damaged
 * line does not cost the others. read_history and recent_history_by_test share a filtered,
 * newest-first list and differ in how they cut it. Appends and trims run under one process-wide
 * mutex, while readers take no lock. The field names stand in history_entry_json,
 * history_entry_text and parse_history_entry, and have to change together.
 */
#include "test_records/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json_write.h"
#include "base/paths.h"
#include "base/time_text.h"
#include "base/unicode.h"
#include "test_records/catalogue.h"

namespace orvane::test_records {
namespace fs = std::filesystem;
namespace {

using base::JsonReader;
using base::JsonResult;

// The two trim bounds work together: 5000 lines fit below 2,097,152 bytes while they average 419
// bytes or less, line feed included. With longer lines the file stays above the bound after a
// trim, and the next append trims again.
constexpr std::uintmax_t trim_above_bytes = 2'097'152;
constexpr std::size_t trim_keep_entries = 5000;
constexpr std::size_t max_limit = 200;
constexpr std::size_t max_per_test = 50;

// One lock for every history file of the process: a run that ends during another's trim must not have
// its line replaced by the trimmed copy.
std::mutex& history_lock() {
    static std::mutex lock;
    return lock;
}

// A line of white space only; history lines start with "{", so most answer at the first byte.
bool is_blank(std::string_view line) {
    if (line.empty()) return true;
    const auto first = static_cast<unsigned char>(line.front());
    // Bytes from 0x80 up may begin a Unicode space, so they go on to the full trim. The cast to
    // unsigned matters, since a plain char could be negative there and pass the `< 0x80` test.
    if (first < 0x80 && first != ' ' && (first < '\t' || first > '\r')) return false;
    return base::trim_white_space(line).empty();
}

// The lines of a text: split at line feeds, a carriage return before one dropped, a last line without
// one counted, blank lines left out.
std::vector<std::string_view> text_lines(std::string_view text) {
    // The views point into `text`, so the caller's buffer has to outlive the result.
    std::vector<std::string_view> out;
    out.reserve(text.size() / 128);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a line feed `end` is npos, and npos + 1 would wrap to 0 and remove nothing, an
        // endless loop; the rest is removed whole instead.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!is_blank(line)) out.push_back(line);
    }
    return out;
}

// The readable entries that match, newest `at` first, ties in file order.
std::vector<HistoryEntry> matching_newest_first(const fs::path& path, const HistoryFilter& filter) {
    std::vector<HistoryEntry> out;
    const auto text = base::read_file(path);
    // A file that cannot be read gives an empty list, not an error.
    if (!text) return out;
    for (const std::string_view line : text_lines(*text)) {
        auto entry = parse_history_entry(line);
        if (entry && history_entry_matches(filter, *entry)) out.push_back(*std::move(entry));
    }
    std::ranges::stable_sort(out, [](const HistoryEntry& a, const HistoryEntry& b) { return a.at > b.at; });
    return out;
}

// What the trim keeps: the newest 5000 readable entries, read from the end back, oldest first again.
// Nothing when the file cannot be read whole.
std::optional<std::string> trimmed_text(const fs::path& path) {
    const auto text = base::read_file(path);
    if (!text) return std::nullopt;
    const std::vector<std::string_view> lines = text_lines(*text);
    std::vector<HistoryEntry> kept;
    kept.reserve(trim_keep_entries);
    // Newest here means last in the file; `at` is not compared. Lines that do not parse are not
    // counted towards the 5000 and vanish with the rewrite.
    for (auto it = lines.rbegin(); it != lines.rend() && kept.size() < trim_keep_entries; ++it)
        if (auto entry = parse_history_entry(*it)) kept.push_back(*std::move(entry));
    std::string out;
    out.reserve(text->size());
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        out += history_entry_text(*it);
        out += '\n';
    }
    return out;
}

}  // namespace

nlohmann::ordered_json history_entry_json(const HistoryEntry& e) {
    nlohmann::ordered_json out;
    out["testId"] = e.testId;
    // An unset optional leaves its key out rather than writing null, here and in
    // history_entry_text.
    if (e.env) out["env"] = *e.env;
    if (e.projectRoot) out["projectRoot"] = *e.projectRoot;
    out["status"] = e.status;
    out["runId"] = e.runId;
    if (e.reportId) out["reportId"] = *e.reportId;
    out["at"] = e.at;
    out["durationMs"] = e.durationMs;
    if (e.collectionRunId) out["collectionRunId"] = *e.collectionRunId;
    return out;
}

// Written straight from the fields (a trim writes thousands); the same text as write_json of the value.
std::string history_entry_text(const HistoryEntry& e) {
    std::string out;
    out.reserve(256);
    auto text = [&](std::string_view key, std::string_view value) {
        // An empty `out` marks the first member, which opens the object. `number` writes a comma
        // without looking, so a text field has to come first. Keys are copied unescaped and must
        // be plain literals.
        out += out.empty() ? "{\"" : ",\"";
        out += key;
        out += "\":";
        base::append_json_string(out, value);
    };
    auto number = [&](std::string_view key, auto value) {
        out += ",\"";
        out += key;
        out += "\":";
        out += fmt::format_int(value).str();
    };
    text("testId", e.testId);
    if (e.env) text("env", *e.env);
    if (e.projectRoot) text("projectRoot", *e.projectRoot);
    text("status", e.status);
    text("runId", e.runId);
    if (e.reportId) text("reportId", *e.reportId);
    number("at", e.at);
    number("durationMs", e.durationMs);
    if (e.collectionRunId) text("collectionRunId", *e.collectionRunId);
    out += '}';
    return out;
}

JsonResult<HistoryEntry> parse_history_entry(std::string_view line) {
    static constexpr std::array<base::JsonField, 9> fields{{{"testId", true},
                                                            {"env"},
                                                            {"projectRoot"},
                                                            {"status", true},
                                                            {"runId", true},
                                                            {"reportId"},
                                                            {"at", true},
                                                            {"durationMs", true},
                                                            {"collectionRunId"}}};
    JsonReader r(line);
    HistoryEntry e;
    const auto read = [&](std::size_t index) -> JsonResult<void> {
        // The index is the position in `fields`, so a row added or moved there needs the same
        // change in these cases.
        switch (index) {
        case 0: e.testId = TRY(r.read_string()); break;
        case 1: e.env = TRY(r.read_optional_string()); break;
        case 2: e.projectRoot = TRY(r.read_optional_string()); break;
        case 3: e.status = TRY(r.read_string()); break;
        case 4: e.runId = TRY(r.read_string()); break;
        case 5: e.reportId = TRY(r.read_optional_string()); break;
        case 6: e.at = TRY(r.read_i64()); break;
        case 7: e.durationMs = TRY(r.read_u64()); break;
        case 8: e.collectionRunId = TRY(r.read_optional_string()); break;
        default: break;
        }
        return {};
    };
    TRY(r.read_record("struct HistoryEntry", fields, read));
    // Refuses anything after the object, so two entries run together on one line do not pass as
    // the first of them.
    TRY(r.finish());
    return e;
}

fs::path history_path(const fs::path& runs_dir) {
    // "data/runs" gives "data/test-history.jsonl", beside the runs. A bare "runs" has an empty
    // parent, so the file goes inside it as "runs/test-history.jsonl".
    const fs::path parent = runs_dir.parent_path();
    return (parent.empty() ? runs_dir : parent) / "test-history.jsonl";
}

base::Result<void> append_history(const fs::path& path, const HistoryEntry& entry) {
    // Held to the end of the function, so the append, the size check and the rewrite are one step
    // for other threads.
    const std::lock_guard lock(history_lock());
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            return base::fail(base::ErrorCode::Io,
                              fmt::format("could not create {}: {}", path.parent_path().string(), ec.message()));
    }
    std::string line = history_entry_text(entry);
    line += '\n';
    // Read access is needed for the one-byte look at the end below; O_APPEND puts the write at the
    // end of the file wherever that is by then.
    base::UniqueFd file{::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666)};
    auto io_error = [&](int err) {
        return base::fail(base::ErrorCode::Io,
                          fmt::format("could not append to {}: {}", path.string(), base::os_error_text(err)));
    };
    if (file.fd < 0) return io_error(errno);
    // A line left half written by a crash would swallow this one: start on a line of its own.
    struct stat st {};
    if (::fstat(file.fd, &st) == 0 && st.st_size > 0) {
        char last = '\n';
        // With 100 bytes in the file this reads offset 99. If that is not a line feed, the new
        // line gets one in front, and the broken piece stays as a line that readers skip. If the
        // look fails, the entry is written without it.
        if (::pread(file.fd, &last, 1, st.st_size - 1) == 1 && last != '\n') line.insert(line.begin(), '\n');
    }
    if (!base::write_all(file.fd, line)) return io_error(errno);
    // Closing can report a write error that the write itself did not, so its result counts too.
    if (file.close() != 0) return io_error(errno);

    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    // The entry is already written, so a size that cannot be read only skips the trim.
    if (ec || size <= trim_above_bytes) return {};
    const std::optional<std::string> kept = trimmed_text(path);
    // Never rewrite from a read that failed: the next append tries again.
    if (!kept) return {};
    // An error from here comes after the append, so a failed result does not prove that the entry
    // was not written.
    return base::write_file_atomic(path, *kept);
}

std::vector<HistoryEntry> read_history_file(const fs::path& path) {
    std::vector<HistoryEntry> out;
    const auto text = base::read_file(path);
    if (!text) return out;
    for (const std::string_view line : text_lines(*text))
        if (auto entry = parse_history_entry(line)) out.push_back(*std::move(entry));
    return out;
}

bool history_entry_matches(const HistoryFilter& filter, const HistoryEntry& entry) {
    if (filter.testId && entry.testId != *filter.testId) return false;
    // Compares two optionals: an entry without an env differs from a filter that names one and is
    // left out.
    if (filter.env && entry.env != filter.env) return false;
    if (filter.projectRoot) {
        if (!entry.projectRoot) return false;
        // Equal text settles the match at once; same_folder is asked only when the spellings
        // differ.
        if (*entry.projectRoot != filter.projectRoot->string() &&
            !base::same_folder(*entry.projectRoot, *filter.projectRoot))
            return false;
    }
    return true;
}

std::vector<HistoryEntry> read_history(const fs::path& path, const HistoryFilter& filter, std::size_t limit) {
    std::vector<HistoryEntry> out = matching_newest_first(path, filter);
    // A limit of 0 becomes 1 and 500 becomes 200. The cut comes after filtering and sorting, so it
    // drops the oldest matches.
    const std::size_t clamped = std::clamp<std::size_t>(limit, 1, max_limit);
    if (out.size() > clamped) out.resize(clamped);
    return out;
}

std::map<std::string, std::vector<HistoryEntry>> recent_history_by_test(const fs::path& path,
                                                                        const HistoryFilter& filter,
                                                                        std::size_t per_test) {
    const std::size_t clamped = std::clamp<std::size_t>(per_test, 1, max_per_test);
    std::map<std::string, std::vector<HistoryEntry>> out;
    for (HistoryEntry& entry : matching_newest_first(path, filter)) {
        auto& list = out[entry.testId];
        // Entries arrive newest first, so the first ones to fill a list are that test's newest.
        // The lower bound of 1 means no test is left with an empty list.
        if (list.size() < clamped) list.push_back(std::move(entry));
    }
    return out;
}

std::string format_history_line(const HistoryEntry& e) {
    const std::string collection = e.collectionRunId ? fmt::format(" (collection {})", *e.collectionRunId)
                                                     : std::string();
    // A missing env shows as "-", and the run id stands in when there is no report id.
    return fmt::format("{} {} env {} {}ms {}{}", base::utc_timestamp_text(e.at), e.status, e.env.value_or("-"),
                       e.durationMs, e.reportId.value_or(e.runId), collection);
}

}  // namespace orvane::test_records
