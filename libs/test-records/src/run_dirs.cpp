/*
 * Names run folders and the files inside them, and creates, lists and prunes those folders. A run
 * id is a UTC timestamp plus a slug of the test's name, built from fixed-width fields so that
 * string order is time order; listing and pruning rely on this to find the newest runs without
 * opening them. is_run_id is the gate for names coming from disk or from a URI, so a folder that
 * does not have the id's shape is neither listed nor pruned. No state is kept between calls: the
 * file system is the only record.
 */
#include "test_records/run_dirs.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/time_text.h"
#include "base/unicode.h"
#include "test_records/errors.h"

namespace orvane::test_records {
namespace fs = std::filesystem;
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The accented Latin-1 letters that fold to an ASCII letter; 0 for the others (separators).
char fold_latin1(char32_t c) {
    // Indexed by c - 0xC0, with both cases giving the lowercase letter: U+00C9 is entry 9 and
    // U+00E9 is entry 41, and both hold 'e'.
    static constexpr char table[] =
        // U+00C0 .. U+00FF
        "aaa\0a\0\0c"    // C0-C7: Ã, Å and Æ are separators
        "eeeeiiii"       // C8-CF
        "\0nooo\0o\0\0"  // D0-D8: Ð, Õ, × and Ø are separators
        "uuuu\0\0\0"     // D9-DF
        "aaa\0a\0\0c"    // E0-E7
        "eeeeiiii"       // E8-EF
        "\0nooo\0o\0\0"  // F0-F8
        "uuuu\0\0\0";    // F9-FF
    // 64 entries plus the literal's closing NUL; a letter added or lost in one row would shift all
    // the rows after it.
    static_assert(sizeof(table) == 65);
    if (c < 0xC0 || c > 0xFF) return 0;
    return table[c - 0xC0];
}

}  // namespace

// Eight digits, a dash, six digits, a dash, then at least one slug character, as in
// "12345678-123456-a", which has the minimum of 17. The longest id built here is 60: 16 for the
// time, 41 for the slug and 3 for a suffix such as "-99".
bool is_run_id(std::string_view id) {
    if (id.size() < 17 || id.size() > 64) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        const bool ok = i == 8 || i == 15 ? c == '-'
                        : i < 15          ? is_digit(c)
                                          : (c >= 'a' && c <= 'z') || is_digit(c) || c == '-';
        if (!ok) return false;
    }
    return true;
}

namespace {
constexpr std::string_view test_runs_uri_prefix = "orvane://test-runs/";
}  // namespace

std::string test_run_uri(std::string_view id) { return std::string(test_runs_uri_prefix) + std::string(id); }

std::optional<std::string> test_run_id_in_uri(std::string_view uri) {
    if (!uri.starts_with(test_runs_uri_prefix)) return std::nullopt;
    // All of the rest must be a run id, so a URI with a further path segment or a query gives
    // nullopt.
    const std::string_view id = uri.substr(test_runs_uri_prefix.size());
    if (!is_run_id(id)) return std::nullopt;
    return std::string(id);
}

// Lowercases ASCII, folds accents and turns each run of other characters into one dash: "Café --
// Login!" gives "cafe-login". A name with no usable character gives "test", so the result is never
// empty.
std::string slugify(std::string_view name) {
    std::string out;
    bool pending_dash = false;
    for (std::size_t pos = 0; pos < name.size();) {
        const base::Utf8Char ch = base::decode_utf8_at(name, pos);
        pos += ch.length;
        char letter = 0;
        if (ch.code < 0x80) {
            const char c = static_cast<char>(ch.code);
            if (is_digit(c) || (c >= 'a' && c <= 'z')) letter = c;
            else if (c >= 'A' && c <= 'Z') letter = static_cast<char>(c - 'A' + 'a');
        } else if (ch.valid) {
            letter = fold_latin1(ch.code);
        }
        if (letter == 0) {
            pending_dash = true;
            continue;
        }
        // The dash is written only once a next letter is known, so a slug neither starts nor ends
        // with one.
        if (pending_dash && !out.empty()) out += '-';
        pending_dash = false;
        out += letter;
        // Checked after a letter is added, so a dash and letter following the 39th character make
        // 41 the real maximum.
        if (out.size() >= 40) break;
    }
    return out.empty() ? "test" : out;
}

std::string run_id_for(std::int64_t unix_ms, std::string_view name) {
    const base::UtcCalendar t = base::utc_calendar(unix_ms);
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}-{}", t.year, t.month, t.day, t.hour, t.minute, t.second,
                       slugify(name));
}

base::Result<CreatedRunDir> create_run_dir(const fs::path& runs_dir, std::int64_t unix_ms, std::string_view name) {
    std::error_code ec;
    fs::create_directories(runs_dir, ec);
    // An existing entry is let through; if it cannot hold folders, the create in the loop below
    // reports that.
    if (ec && ec != std::errc::file_exists) {
        return base::fail(base::ErrorCode::Io, fmt::format("could not create {}: {}", runs_dir.string(), ec.message()));
    }
    const std::string id = run_id_for(unix_ms, name);
    for (int n = 1; n <= 99; ++n) {
        std::string candidate = n == 1 ? id : fmt::format("{}-{}", id, n);
        const fs::path path = runs_dir / candidate;
        // A plain create fails on an existing folder, so two runs never share one.
        if (fs::create_directory(path, ec)) return CreatedRunDir{std::move(candidate), path};
        // No error code with a false result means the folder was already there. Both forms of
        // "taken" move on to the next suffix: id, id-2, up to id-99.
        if (!ec || ec == std::errc::file_exists) continue;
        return base::fail(base::ErrorCode::Io, fmt::format("could not create {}: {}", path.string(), ec.message()));
    }
    return base::fail(errors::already_exists, "too many runs with this name in the same second");
}

// Returns the newest first. A missing or unreadable folder gives an empty list, and an error
// midway ends the walk with the names found so far.
std::vector<std::string> list_run_dirs(const fs::path& runs_dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(runs_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_error;
        // The entry's own status, not its target's, so a symlink to a folder is not taken for a
        // run.
        const fs::file_status status = it->symlink_status(type_error);
        if (type_error || !fs::is_directory(status)) continue;
        std::string name = it->path().filename().string();
        if (is_run_id(name)) names.push_back(std::move(name));
    }
    // Descending order has to come before the cut, so that the 1000 names kept are the newest.
    std::ranges::sort(names, std::greater<>());
    if (names.size() > 1000) names.resize(1000);
    return names;
}

std::vector<std::string> prune_run_dirs(const fs::path& runs_dir, std::uint64_t keep,
                                        std::optional<std::string_view> current) {
    const std::vector<std::string> names = list_run_dirs(runs_dir);
    // At least the newest run stays, even when keep is 0.
    keep = std::max<std::uint64_t>(keep, 1);
    std::vector<std::string> deleted;
    for (std::size_t i = keep; i < names.size(); ++i) {
        // The current run is kept in addition to the quota: with keep 2 and five runs, the current
        // one in last place, three remain.
        if (current && names[i] == *current) continue;
        const fs::path path = runs_dir / names[i];
        std::error_code ec;
        // Looked up again because the entry may have changed since the listing; one that is now a
        // link or a file is left alone.
        const fs::file_status status = fs::symlink_status(path, ec);
        if (ec || !fs::is_directory(status)) continue;
        fs::remove_all(path, ec);
        if (!ec) deleted.push_back(names[i]);
    }
    return deleted;
}

// Sequence 3, step 2 and the name "Login page" give "03-step2-login-page.png"; without step and
// name it is "03-test.png".
std::string screenshot_file_name(std::uint64_t sequence, std::optional<std::uint64_t> step,
                                 std::optional<std::string_view> name) {
    std::string out = step ? fmt::format("{:02}-step{}", sequence, *step) : fmt::format("{:02}-test", sequence);
    if (name) {
        const std::string slug = slugify(*name);
        // "test" is also what slugify returns when nothing in the name is usable, so it adds no
        // suffix.
        if (slug != "test") out += "-" + slug;
    }
    return out + ".png";
}

// "03-test.png" becomes "03-test.dom.txt", which pairs the two files by stem; a name without
// ".png" just gets the ending added.
std::string dom_snapshot_file_name(std::string_view screenshot_file) {
    if (screenshot_file.size() > 3 && screenshot_file.ends_with(".png")) screenshot_file.remove_suffix(4);
    return std::string(screenshot_file) + ".dom.txt";
}

}  // namespace orvane::test_records
