/*
 * Stores tests as single script files whose first comment holds their metadata as JSON, and reads,
 * lists, deletes and expires them. Saving goes from the id and folder checks through
 * write_saved_test_file to publish, which writes a temporary file and then gives it its final
 * name, so a reader sees a whole file or none. Reading goes the other way through read_saved_test
 * and parse_saved_test_file, and listing and purging are built on it. The id is the file name
 * without its suffix, so is_saved_test_id guards each path built from an id. The last functions
 * scan scripts by pattern and shape results as JSON.
 */
#include "test_records/saved_tests.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json_write.h"
#include "base/regex.h"
#include "base/unicode.h"
#include "json_members.h"
#include "test_records/errors.h"
#include "test_records/run_dirs.h"

namespace orvane::test_records {
namespace fs = std::filesystem;
namespace {

using base::ErrorCode;
using base::JsonReader;
using base::JsonResult;

// The trailing space is part of the marker: the writer emits it and the parser demands it.
constexpr std::string_view header_start = "/* orvane-test ";
constexpr std::string_view file_suffix = ".orvane.js";
// Bounds how many files one listing opens, and so also how many one purge can look at.
constexpr std::size_t max_listed = 500;
constexpr std::size_t max_steps = 100;
constexpr std::int64_t day_ms = 86'400'000;


JsonResult<Author> read_author(JsonReader& r) {
    const std::string text = TRY(detail::read_name(r));
    if (text == "agent") return Author::agent;
    if (text == "human") return Author::human;
    static constexpr std::array<std::string_view, 2> names = {"agent", "human"};
    return std::unexpected(r.unknown_variant(text, names));
}

// Unlike a tool argument, the header holds only the four written words.
JsonResult<RecordMode> read_header_record_mode(JsonReader& r) {
    const std::string text = TRY(detail::read_name(r));
    // The index is cast straight to RecordMode, so these words must stay in the order of the
    // enum's values.
    static constexpr std::array<std::string_view, 4> names = {"off", "steps", "actions", "video"};
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return static_cast<RecordMode>(i);
    return std::unexpected(r.unknown_variant(text, names));
}

struct LstatResult {
    bool exists = false;
    bool link = false;
    bool dir = false;
    bool regular = false;
};

// Describes the entry itself and does not follow a symlink. Any lstat failure, a missing
// permission included, is reported as not existing.
LstatResult look(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    return {true, S_ISLNK(st.st_mode), S_ISDIR(st.st_mode), S_ISREG(st.st_mode)};
}

// The process id separates processes, the counter separates calls and threads within one, and the
// random part helps where process ids repeat. Process 255 on its second call with random 0 gives
// "ff-1-00000000".
std::string unique_token() {
    static std::atomic<std::uint64_t> counter{0};
    std::uint32_t random = 0;
    // GRND_NONBLOCK keeps a save from waiting for entropy. Falling back to 0 is acceptable because
    // publish creates the file with O_EXCL and tries another token on a clash.
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) random = 0;
    return fmt::format("{:x}-{:x}-{:08x}", static_cast<unsigned>(::getpid()), counter.fetch_add(1), random);
}

std::string already_exists_text(std::string_view id) {
    return fmt::format("a saved test {} already exists: pass replace: true to overwrite it, or choose another name",
                       id);
}

// Shared by the early check in save_saved_test_file and both no-replace paths in publish, so the
// caller gets the same error whichever one notices the clash.
base::Error already_exists(std::string_view id) {
    return base::make_error(errors::already_exists, already_exists_text(id));
}

// Where the folder is a project's ".orvane/tests", saving refuses what reading the project refuses.
std::optional<std::string> orvane_dir_refusal(const fs::path& folder) {
    const fs::path parent = folder.parent_path();
    if (folder.filename() != "tests" || parent.filename() != ".orvane") return std::nullopt;
    const LstatResult orvane = look(parent);
    // A missing .orvane is no reason to refuse, since create_directories makes it later in the
    // save.
    if (!orvane.exists || orvane.dir) return std::nullopt;
    if (orvane.link) return fmt::format("{} is a symlink: Orvane only reads a real .orvane folder", parent.string());
    return fmt::format("{} is not a folder", parent.string());
}

// Writes the bytes to a new uniquely named file in the folder and publishes it as `name`: over an
// existing file with Replace::yes, else only where no file of that name exists (the rename refuses, or
// on file systems without that rename, a hard link does).
base::Result<void> publish(int dir_fd, const fs::path& folder, const std::string& name, std::string_view bytes,
                           Replace replace, std::string_view id) {
    const fs::path target = folder / name;
    auto save_error = [&](int err) {
        return base::fail(ErrorCode::Io,
                          fmt::format("could not save {}: {}", target.string(), base::os_error_text(err)));
    };
    // "login.orvane.js" gives a temp name like "login.orvane.ff-1-00000000.tmp". It does not end
    // in the saved-test suffix, so a leftover is never listed as a test. The name must end in
    // ".js", as saved_test_file_name ensures.
    const std::string stem = name.substr(0, name.size() - std::string_view(".js").size());
    std::string temp;
    base::UniqueFd file;
    for (int attempt = 0; attempt < 8 && file.fd < 0; ++attempt) {
        temp = stem + "." + unique_token() + ".tmp";
        file.fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        // Only a name clash is worth another token; other errors would come back on each attempt.
        if (file.fd < 0 && errno != EEXIST) break;
    }
    if (file.fd < 0) return save_error(errno);
    // Takes the error by value, so the unlink cannot overwrite the errno that is reported.
    auto drop = [&](int err) {
        ::unlinkat(dir_fd, temp.c_str(), 0);
        return save_error(err);
    };
    if (!base::write_all(file.fd, bytes)) return drop(errno);
    // The contents must reach the disk before the rename; otherwise a crash could leave the final
    // name on an empty or partial file.
    if (::fsync(file.fd) != 0) return drop(errno);
    // Some file systems report a failed write only at close, so its result decides too.
    if (file.close() != 0) return drop(errno);

    if (replace == Replace::yes) {
        // The rename swaps the file in one step: readers get the old contents or the new, and a
        // failure leaves the old file untouched.
        if (::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) return drop(errno);
        return {};
    }
    // The kernel tests and renames in one operation, so a file that appeared after the caller's
    // own check is still not overwritten.
    if (::renameat2(dir_fd, temp.c_str(), dir_fd, name.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int err = errno;
    if (err == EEXIST) {
        ::unlinkat(dir_fd, temp.c_str(), 0);
        return std::unexpected(already_exists(id));
    }
    // These three codes mean that the kernel or file system lacks the flag; the rest are real
    // failures.
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return drop(err);
    // This file system has no exclusive rename; a link to a name that exists fails just as well.
    if (::linkat(dir_fd, temp.c_str(), dir_fd, name.c_str(), 0) != 0) {
        // Saved first, because the unlink may change errno.
        const int link_err = errno;
        ::unlinkat(dir_fd, temp.c_str(), 0);
        if (link_err == EEXIST) return std::unexpected(already_exists(id));
        return save_error(link_err);
    }
    ::unlinkat(dir_fd, temp.c_str(), 0);
    // The link gave the data a second name, and with the temp name removed only the final one is
    // left.
    return {};
}

// Compiled once, on first use, and kept for the life of the program. Finds credential: 'admin' as
// well as credential("admin"), with one capture group per quote style. Backtick text containing $
// does not match, because an interpolated name is not known from the source. Returns null if the
// pattern does not compile.
const base::Regex* credential_regex() {
    static const auto regex = base::Regex::compile(
        R"re(credential\s*[:(]\s*(?:'([^'\n]{1,80})'|"([^"\n]{1,80})"|`([^`\n$]{1,80})`))re");
    return regex ? &*regex : nullptr;
}

// Same scheme as credential_regex, but the text may be empty and up to 120 characters long, and a
// call's opening parenthesis is required.
const base::Regex* step_regex() {
    static const auto regex = base::Regex::compile(
        R"re(orvane\.step\(\s*(?:'([^'\n]{0,120})'|"([^"\n]{0,120})"|`([^`\n$]{0,120})`))re");
    return regex ? &*regex : nullptr;
}

// Each quote style has its own group and a match fills just one, so the first group present is the
// name.
std::string quoted_name(const base::RegexMatch& m) {
    for (std::size_t g = 1; g <= 3; ++g)
        if (auto group = m.group(g)) return std::string(*group);
    return {};
}

}  // namespace

std::string_view author_name(Author author) { return author == Author::human ? "human" : "agent"; }

// The ordered type keeps keys as inserted, so saving a test again does not shuffle its header.
// Optional values that are unset are left out instead of being written as null.
nlohmann::ordered_json meta_json(const Meta& m) {
    nlohmann::ordered_json out;
    out["version"] = m.version;
    out["id"] = m.id;
    out["name"] = m.name;
    if (m.ticket) out["ticket"] = *m.ticket;
    if (m.env) out["env"] = *m.env;
    if (m.baseUrl) out["baseUrl"] = *m.baseUrl;
    out["credentials"] = m.credentials;
    out["record"] = record_mode_name(m.record);
    out["author"] = author_name(m.author);
    if (m.client) out["client"] = *m.client;
    out["createdAt"] = m.createdAt;
    out["updatedAt"] = m.updatedAt;
    out["temporary"] = m.temporary;
    if (m.expiresAt) out["expiresAt"] = *m.expiresAt;
    if (m.projectRoot) out["projectRoot"] = *m.projectRoot;
    out["readOnly"] = m.readOnly;
    return out;
}

JsonResult<Meta> read_meta(JsonReader& r) {
    // The position in this array is the index handed to the switch below, so a field added or
    // moved here needs the same change in the case numbers.
    static constexpr std::array<base::JsonField, 16> fields{{{"version", true},
                                                             {"id", true},
                                                             {"name", true},
                                                             {"ticket"},
                                                             {"env"},
                                                             {"baseUrl"},
                                                             {"credentials"},
                                                             {"record"},
                                                             {"author"},
                                                             {"client"},
                                                             {"createdAt", true},
                                                             {"updatedAt"},
                                                             {"temporary"},
                                                             {"expiresAt"},
                                                             {"projectRoot"},
                                                             {"readOnly"}}};
    // Fields that the header does not mention keep the values Meta starts with.
    Meta m;
    const auto read = [&](std::size_t index) -> JsonResult<void> {
        switch (index) {
        case 0: m.version = TRY(r.read_u32()); break;
        case 1: m.id = TRY(r.read_string()); break;
        case 2: m.name = TRY(r.read_string()); break;
        case 3: m.ticket = TRY(r.read_optional_string()); break;
        case 4: m.env = TRY(r.read_optional_string()); break;
        case 5: m.baseUrl = TRY(r.read_optional_string()); break;
        case 6: m.credentials = TRY(r.read_strings()); break;
        case 7: m.record = TRY(read_header_record_mode(r)); break;
        case 8: m.author = TRY(read_author(r)); break;
        case 9: m.client = TRY(r.read_optional_string()); break;
        case 10: m.createdAt = TRY(r.read_i64()); break;
        case 11: m.updatedAt = TRY(r.read_i64()); break;
        case 12: m.temporary = TRY(r.read_bool()); break;
        case 13: m.expiresAt = TRY(r.read_optional_i64()); break;
        case 14: m.projectRoot = TRY(r.read_optional_string()); break;
        case 15: m.readOnly = TRY(r.read_bool()); break;
        default: break;
        }
        return {};
    };
    TRY(r.read_record("struct Meta", fields, read));
    return m;
}

// Without dots, slashes or capitals, an id joined to a folder always names a file directly inside
// it. The limit of 48 leaves room for the longest id unique_test_id builds: a slug of 41 plus
// "-999" makes 45.
bool is_saved_test_id(std::string_view id) {
    if (id.empty() || id.size() > 48 || id.front() == '-') return false;
    return std::ranges::all_of(id, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

fs::path project_tests_dir(const fs::path& project_root) { return project_root / ".orvane" / "tests"; }

std::string saved_test_file_name(std::string_view id) { return std::string(id) + std::string(file_suffix); }

std::string write_saved_test_file(const Meta& meta, std::string_view script) {
    const std::string header = base::write_json(meta_json(meta));
    std::string out(header_start);
    // The fixed text takes 20 bytes, which leaves 12 for escapes; more of them only cost a
    // reallocation.
    out.reserve(header.size() + script.size() + 32);
    for (std::size_t i = 0; i < header.size(); ++i) {
        out += header[i];
        if (header[i] == '*' && i + 1 < header.size() && header[i + 1] == '/') out += '\\';
    }
    out += " */\n";
    // Trimming and then adding exactly one newline keeps the file from growing when a test is read
    // and saved repeatedly.
    out += base::trim_white_space_end(script);
    out += '\n';
    return out;
}

// Accepts hand-edited files: leading byte order marks and white space are skipped, and the
// header's JSON may have white space around it. Returns the metadata as written, with the id not
// yet checked against the file name.
base::Result<std::pair<Meta, std::string>> parse_saved_test_file(std::string_view text) {
    static constexpr std::string_view bom = "\xEF\xBB\xBF";
    while (text.starts_with(bom)) text.remove_prefix(bom.size());
    text = base::trim_white_space_start(text);
    if (!text.starts_with(header_start))
        return base::fail(ErrorCode::InvalidData, "not a saved Orvane test: it must start with /* orvane-test {…} */");
    const std::size_t close = text.find("*/", header_start.size());
    if (close == std::string_view::npos)
        return base::fail(ErrorCode::InvalidData, "the /* orvane-test … */ header is not closed");
    const std::string_view header = base::trim_white_space(
        text.substr(header_start.size(), close - header_start.size()));
    JsonReader reader(header);
    auto meta = read_meta(reader);
    if (meta) {
        // A failure of finish is moved into meta, so bad fields and a bad ending are reported
        // through the same message.
        if (auto done = reader.finish(); !done) meta = std::unexpected(std::move(done).error());
    }
    if (!meta)
        return base::fail(ErrorCode::InvalidData,
                          fmt::format("the orvane-test header is not valid: {}", meta.error().message));
    std::string_view script = text.substr(close + 2);
    while (!script.empty() && (script.front() == '\r' || script.front() == '\n')) script.remove_prefix(1);
    return std::pair{*std::move(meta), std::string(script)};
}

// Returns unknown_test for a missing file, a link or anything else that is not a regular file;
// other errors mean the file is there but could not be read or parsed.
base::Result<SavedTest> read_saved_test(const fs::path& folder, std::string_view id) {
    if (!is_saved_test_id(id))
        return base::fail(ErrorCode::InvalidData,
                          "not a saved test id: ids are lowercase letters, digits and dashes (test_list lists them)");
    const fs::path path = folder / saved_test_file_name(id);
    const std::string missing = fmt::format("no saved test {}", id);
    const LstatResult seen = look(path);
    if (!seen.exists || seen.link || seen.dir) return base::fail(errors::unknown_test, missing);
    // No link and no FIFO: opened without following and without waiting, then checked again.
    base::UniqueFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    auto read_error = [&](int err) {
        return base::fail(ErrorCode::Io, fmt::format("could not read {}: {}", path.string(), base::os_error_text(err)));
    };
    if (file.fd < 0)
        return errno == ELOOP || errno == ENOENT ? base::fail(errors::unknown_test, missing) : read_error(errno);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return read_error(errno);
    // Asked of the open descriptor, so the answer is about the very file that is read next,
    // whatever happens to the path.
    if (!S_ISREG(st.st_mode)) return base::fail(errors::unknown_test, missing);
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, buf, sizeof buf);
        // A signal may interrupt the read before any data arrives; that is not a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return read_error(errno);
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    if (!base::is_valid_utf8(text))
        return base::fail(ErrorCode::InvalidData,
                          fmt::format("could not read {}: stream did not contain valid UTF-8", path.string()));
    auto parsed = TRY(parse_saved_test_file(text));
    // The file name wins over the id in the header, so a test whose file was copied or renamed by
    // hand is found, listed and deleted under the name it has on disk.
    parsed.first.id = std::string(id);
    return SavedTest{std::move(parsed.first), std::move(parsed.second), path};
}

// An invalid id and a failed lookup both count as not existing.
bool saved_test_exists(const fs::path& folder, std::string_view id) {
    if (!is_saved_test_id(id)) return false;
    std::error_code ec;
    return fs::exists(folder / saved_test_file_name(id), ec);
}

base::Result<fs::path> save_saved_test_file(const fs::path& folder, const Meta& meta, std::string_view script,
                                            Replace replace) {
    if (!is_saved_test_id(meta.id)) return base::fail(ErrorCode::InvalidData, "not a saved test id");
    if (auto refusal = orvane_dir_refusal(folder)) return base::fail(ErrorCode::InvalidData, *std::move(refusal));
    const std::string symlink_text = fmt::format("{} is a symlink: Orvane does not write there", folder.string());
    // Has to come before create_directories, which accepts a link to a folder as a folder that
    // already exists.
    if (look(folder).link) return base::fail(ErrorCode::InvalidData, symlink_text);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return base::fail(ErrorCode::Io, fmt::format("could not create {}: {}", folder.string(), ec.message()));
    // publish works relative to this descriptor, so replacing the folder's path during the save
    // cannot redirect the write. It must stay open until publish returns.
    base::UniqueFd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)};
    if (dir.fd < 0) {
        if (errno == ELOOP) return base::fail(ErrorCode::InvalidData, symlink_text);
        return base::fail(ErrorCode::Io,
                          fmt::format("could not create {}: {}", folder.string(), base::os_error_text(errno)));
    }
    const std::string name = saved_test_file_name(meta.id);
    const fs::path path = folder / name;
    // Spares writing a temp file in the usual case; the binding check is the one in publish.
    // symlink_status makes a dangling link count as taken as well.
    if (replace == Replace::no && fs::exists(fs::symlink_status(path, ec)))
        return std::unexpected(already_exists(meta.id));
    TRY(publish(dir.fd, folder, name, write_saved_test_file(meta, script), replace, meta.id));
    return path;
}

// Temporary tests go without asking, whereas a project test needs confirmed. The path comes from
// the SavedTest, so pass one that read_saved_test or a listing returned.
base::Result<void> delete_saved_test(const SavedTest& test, bool confirmed) {
    if (!test.meta.temporary && !confirmed)
        return base::fail(
            ErrorCode::InvalidData,
            fmt::format("{} is a project test (versioned in the repo at {}): pass confirm: true to delete it",
                        test.meta.id, test.path.string()));
    if (::unlink(test.path.c_str()) != 0)
        return base::fail(errno == ENOENT ? ErrorCode::NotFound : ErrorCode::Io,
                          fmt::format("could not delete: {}", base::os_error_text(errno)));
    return {};
}

// Files that cannot be read or parsed are left out without an error, and a missing folder gives an
// empty list.
std::vector<SavedTest> list_saved_tests_in(const fs::path& folder) {
    std::vector<SavedTest> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    std::size_t candidates = 0;
    for (const fs::directory_iterator end; it != end && candidates < max_listed; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!name.ends_with(file_suffix) || !base::is_valid_utf8(name)) continue;
        const std::string_view id = std::string_view(name).substr(0, name.size() - file_suffix.size());
        if (!is_saved_test_id(id)) continue;
        // Counted before reading, so broken files use up the limit too and the number of files
        // opened stays bounded.
        ++candidates;
        if (auto test = read_saved_test(folder, id)) out.push_back(*std::move(test));
    }
    // Most recently updated first; equal times fall back to the id, so the result does not depend
    // on directory order.
    std::ranges::stable_sort(out, [](const SavedTest& a, const SavedTest& b) {
        if (a.meta.updatedAt != b.meta.updatedAt) return a.meta.updatedAt > b.meta.updatedAt;
        return a.meta.id < b.meta.id;
    });
    return out;
}

std::vector<std::string> project_saved_test_ids(const fs::path& project_root) {
    std::vector<std::string> ids;
    for (const SavedTest& test : list_saved_tests_in(project_tests_dir(project_root))) ids.push_back(test.meta.id);
    return ids;
}

// Tries "login", then "login-2" up to "login-999", and takes the first id that is unused in all
// the folders. Nothing is reserved: another process can take the id before the save, which
// Replace::no then reports.
std::string unique_test_id(std::string_view name, std::span<const fs::path> folders) {
    std::string slug = slugify(name);
    auto free = [&](const std::string& id) {
        return std::ranges::none_of(folders, [&](const fs::path& folder) { return saved_test_exists(folder, id); });
    };
    if (free(slug)) return slug;
    for (int n = 2; n <= 999; ++n) {
        std::string id = fmt::format("{}-{}", slug, n);
        if (free(id)) return id;
    }
    // With all of them taken the plain slug is returned, so the caller must still be ready for an
    // already-exists error.
    return slug;
}

// Without days a test lasts 7, which adds 604,800,000 ms. Zero is raised to 1 and 365 is cut to
// 90; clamping before the cast also keeps huge values from overflowing.
std::int64_t expiry_time(std::int64_t now_unix_ms, std::optional<std::uint64_t> days) {
    const std::uint64_t clamped = std::clamp<std::uint64_t>(days.value_or(7), 1, 90);
    return now_unix_ms + static_cast<std::int64_t>(clamped) * day_ms;
}

std::vector<std::string> purge_expired_tests(const fs::path& folder, std::int64_t now_unix_ms) {
    std::vector<std::string> deleted;
    for (const SavedTest& test : list_saved_tests_in(folder)) {
        // A test expires at the exact moment of expiresAt, not after it. Tests without that value
        // are never purged.
        if (!test.meta.expiresAt || *test.meta.expiresAt > now_unix_ms) continue;
        // A file that could not be removed is missing from the result and comes up again at the
        // next purge.
        if (::unlink(test.path.c_str()) == 0) deleted.push_back(test.meta.id);
    }
    return deleted;
}

// Returns each name once, in order of first use. The scan is purely textual, so a mention inside a
// script comment counts as well.
std::vector<std::string> credentials_used_by_script(std::string_view script) {
    std::vector<std::string> out;
    const base::Regex* regex = credential_regex();
    if (!regex) return out;
    auto matches = regex->find_all(script);
    if (!matches) return out;
    for (const auto& m : *matches) {
        std::string name = quoted_name(m);
        if (std::ranges::find(out, name) == out.end()) out.push_back(std::move(name));
    }
    return out;
}

// Unlike credentials, repeated names are kept, so the list follows the order of the calls in the
// text; it stops at max_steps.
std::vector<std::string> step_names_in_script(std::string_view script) {
    std::vector<std::string> out;
    const base::Regex* regex = step_regex();
    if (!regex) return out;
    auto matches = regex->find_all(script);
    if (!matches) return out;
    for (const auto& m : *matches) {
        if (out.size() >= max_steps) break;
        out.push_back(quoted_name(m));
    }
    return out;
}

// A plain text search: "orvane.test (" with a space before the parenthesis is not found.
bool uses_test_api(std::string_view script) { return script.find("orvane.test(") != std::string_view::npos; }

SavedTestEntry saved_test_entry(const SavedTest& test) {
    // The last run starts out empty, and saved_test_entry_json then leaves out the lastRun key.
    return SavedTestEntry{test.meta, test.path.string(), std::nullopt};
}

nlohmann::ordered_json saved_test_entry_json(const SavedTestEntry& e) {
    const Meta& m = e.meta;
    nlohmann::ordered_json out;
    out["id"] = m.id;
    // The same value under both keys, since the id is the slug.
    out["slug"] = m.id;
    out["name"] = m.name;
    if (m.ticket) out["ticket"] = *m.ticket;
    out["temporary"] = m.temporary;
    // Stricter than meta_json: an expiry on a test that is not temporary is not shown.
    if (m.temporary && m.expiresAt) out["expiresAt"] = *m.expiresAt;
    if (m.projectRoot) out["projectRoot"] = *m.projectRoot;
    if (m.env) out["env"] = *m.env;
    out["credentials"] = m.credentials;
    out["record"] = record_mode_name(m.record);
    out["author"] = author_name(m.author);
    out["readOnly"] = m.readOnly;
    out["createdAt"] = m.createdAt;
    out["updatedAt"] = m.updatedAt;
    out["path"] = e.path;
    if (e.lastRun) {
        nlohmann::ordered_json last;
        last["runId"] = e.lastRun->runId;
        last["status"] = e.lastRun->status;
        last["at"] = e.lastRun->at;
        last["durationMs"] = e.lastRun->durationMs;
        out["lastRun"] = std::move(last);
    }
    return out;
}

// The stopped flag takes precedence over whatever status the run has.
LastRun last_run_of(const RunResult& run) {
    return LastRun{run.id, run.stopped ? "stopped" : std::string(status_name(run.status)), run.startedAt,
                   run.durationMs};
}

}  // namespace orvane::test_records
