/*
 * Keeps the identity and bookkeeping of browser profiles. A tab's request is decoded from JSON,
 * its id normalised and its label cleaned, and the normalised id is hashed into the name of the
 * profile's folder. A JSON index records the project profiles with their label, creation time and
 * pending removal mark. The functions that change the index take one process-wide lock, load the
 * whole list, edit it in memory and write it back whole. A damaged index is moved aside under that
 * same lock before an empty list is used in its place.
 */
#include "browser/profiles.h"

#include <uuid/uuid.h>

#include <array>
#include <chrono>
#include <limits>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "base/json_write.h"
#include "base/logging.h"
#include "base/paths.h"
#include "base/unicode.h"

namespace orvane::browser {
namespace {

std::shared_ptr<spdlog::logger> log() { return base::log::logger("orvane_desktop::browser::profiles"); }

// Accepted ids are pure ASCII, so for them this byte limit is also a character limit.
constexpr std::size_t max_id_bytes = 64;
// Counted in decoded code points, so a label at the limit can take up to 320 bytes of UTF-8.
constexpr std::size_t max_label_chars = 80;
// The namespace of the profile folders' version-5 UUIDs.
constexpr std::array<unsigned char, 16> profile_namespace = {0x6f, 0x1e, 0x2a, 0x7c, 0x93, 0x4b, 0x4f, 0x0d,
                                                             0xa5, 0x58, 0x1c, 0x3e, 0x90, 0x2d, 0x71, 0xb4};
constexpr std::string_view index_file_name = "browser-profiles.json";
constexpr std::string_view damaged_suffix = ".damaged";

// Every read-modify-write of the index holds it from its read to the end of its write. The index
// file is the process's own, so the lock has to be process-wide.
std::mutex& index_lock() {
    // The mutex is not recursive. Code that holds it must read through load_locked, because
    // load_profile_index locks again when it meets a damaged file and would deadlock.
    static std::mutex lock;
    return lock;
}

// The ranges are spelled out to stay independent of the locale. A byte of a multi-byte UTF-8
// character matches none of them.
bool is_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// A character as a single-quoted literal with backslash escapes: 'a', ' ', '\'', '\n', '\u{e9}'.
std::string char_literal(std::string_view text) {
    // Looks at the first character of the text alone, so a caller can pass the whole rest of a
    // string. Empty text is shown as the replacement character.
    const char32_t cp = text.empty() ? U'\uFFFD' : base::decode_utf8_at(text, 0).code;
    switch (cp) {
    case U'\'': return "'\\''";
    case U'\\': return "'\\\\'";
    case U'\n': return "'\\n'";
    case U'\r': return "'\\r'";
    case U'\t': return "'\\t'";
    case U'\0': return "'\\0'";
    default: break;
    }
    if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f)) return fmt::format("'\\u{{{:x}}}'", static_cast<std::uint32_t>(cp));
    std::string out = "'";
    base::append_utf8(out, cp);
    return out + "'";
}

// Missing and Damaged both come with no entries but must stay distinct: a missing file is a normal
// empty index, while a damaged one has to be moved aside before anything is saved over it.
enum class IndexState { Missing, Read, Damaged };
struct IndexRead {
    IndexState state = IndexState::Missing;
    std::vector<IndexEntry> entries;
    std::string problem;  // why a damaged index could not be read
};

// Strict about the fields it knows: a missing or wrongly typed one is an error, which
// index_from_text passes on for the whole index. Skipping the entry instead would let the next
// save drop its record. Unknown keys are ignored.
base::Result<IndexEntry> entry_from_json(const nlohmann::json& in) {
    auto bad = [](std::string what) { return base::fail(base::ErrorCode::InvalidData, std::move(what)); };
    if (!in.is_object()) return bad("a profile entry is not an object");
    const auto id = in.find("id");
    const auto label = in.find("label");
    const auto created = in.find("createdAt");
    if (id == in.end() || !id->is_string()) return bad("a profile entry has no text \"id\"");
    if (label == in.end() || !label->is_string()) return bad("a profile entry has no text \"label\"");
    if (created == in.end()) return bad("a profile entry has no \"createdAt\"");
    const auto created_ms = base::json_i64(*created);
    if (!created_ms) return bad("a profile entry's \"createdAt\": " + created_ms.error().message);
    // Starts as not pending, because profile_index_text writes "pendingRemoval" only when it is
    // true.
    IndexEntry entry{id->get<std::string>(), label->get<std::string>(), *created_ms, false};
    if (const auto pending = in.find("pendingRemoval"); pending != in.end()) {
        if (!pending->is_boolean()) return bad("a profile entry's \"pendingRemoval\" is not a boolean");
        entry.pending_removal = pending->get<bool>();
    }
    return entry;
}

base::Result<std::vector<IndexEntry>> index_from_text(std::string_view text) {
    const auto parsed = base::parse_json(text, {.duplicate_keys = base::DuplicateKeys::Reject});
    if (!parsed) return base::fail(base::ErrorCode::InvalidData, parsed.error().message);
    if (!parsed->is_object()) return base::fail(base::ErrorCode::InvalidData, "the index is not a JSON object");
    std::vector<IndexEntry> out;
    const auto profiles = parsed->find("profiles");
    // An object without "profiles" counts as a valid empty index, not as damage.
    if (profiles == parsed->end()) return out;
    if (!profiles->is_array()) return base::fail(base::ErrorCode::InvalidData, "\"profiles\" is not a list");
    for (const auto& item : *profiles) out.push_back(TRY(entry_from_json(item)));
    return out;
}

// Takes no lock and changes nothing on disk, so it can run before the lock is held. Any read error
// other than NotFound is reported as Damaged, as are invalid UTF-8 and a failed parse.
IndexRead read_index(const std::filesystem::path& path) {
    auto text = base::read_file(path);
    if (!text) {
        if (text.error().code == base::ErrorCode::NotFound) return {};
        return {IndexState::Damaged, {}, text.error().message};
    }
    if (!base::is_valid_utf8(*text)) return {IndexState::Damaged, {}, "the file is not UTF-8 text"};
    auto entries = index_from_text(*text);
    if (!entries) return {IndexState::Damaged, {}, entries.error().message};
    return {IndexState::Read, std::move(*entries), {}};
}

// With the index lock held: keeps a damaged index aside, so that the next save cannot destroy the
// records it may still hold (and the folders they name are not orphaned silently).
void set_aside_damaged(const std::filesystem::path& path, const std::string& problem) {
    std::filesystem::path aside = path;
    aside += damaged_suffix;
    std::error_code ec;
    std::filesystem::rename(path, aside, ec);
    // Exactly one of "kept_as" and "move_error" has a value, depending on whether the rename
    // worked.
    log()->warn("browser profiles: the profile index could not be read; kept it aside and started an empty one{}",
                base::log::fields({{"error", problem},
                                   {"kept_as", ec ? std::nullopt : std::optional(aside.string())},
                                   {"move_error", ec ? std::optional(ec.message()) : std::nullopt}}));
}

// The caller must hold the index lock, since a damaged file is renamed here. Without a path the
// list is empty, and a later save_profile_index reports the missing data directory.
std::vector<IndexEntry> load_locked(const std::optional<std::filesystem::path>& path) {
    if (!path) return {};
    auto read = read_index(*path);
    if (read.state == IndexState::Damaged) set_aside_damaged(*path, read.problem);
    return std::move(read.entries);
}

}  // namespace

std::int64_t now_unix_ms() {
    using namespace std::chrono;
    const auto since = system_clock::now().time_since_epoch();
    // A clock set before 1970 gives 0, so callers can rely on a value that is not negative.
    if (since.count() < 0) return 0;
    const auto ms = duration_cast<milliseconds>(since).count();
    return ms > std::numeric_limits<std::int64_t>::max() ? std::numeric_limits<std::int64_t>::max()
                                                         : static_cast<std::int64_t>(ms);
}

// Lower-casing makes ids that differ only in case one profile, which matters because the index
// compares ids exactly and the folder name is a hash of the bytes. For example, "  My.App " is
// answered as "my.app".
base::Result<std::string> validate_project_profile_id(std::string_view raw) {
    const std::string_view id = base::trim_white_space(raw);
    auto refuse = [](std::string text) { return base::fail(base::ErrorCode::InvalidData, std::move(text)); };
    if (id.empty()) return refuse("a project profile needs an id");
    if (id.size() > max_id_bytes) return refuse(fmt::format("project profile id is longer than {} characters", max_id_bytes));
    // The cast is needed because std::isalnum is undefined for negative values, which a plain char
    // can hold for non-ASCII bytes. The test below 0x80 rules out letters that a locale might add.
    const auto first = static_cast<unsigned char>(id.front());
    if (!(std::isalnum(first) != 0 && first < 0x80)) return refuse("a project profile id must start with a letter or a digit");
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (!is_id_char(id[i])) {
            // The bytes before i have all passed as ASCII, so i is the start of a character and
            // the message can show a multi-byte one whole.
            return refuse(fmt::format("a project profile id may only contain letters, digits, '.', '_' and '-' (found {})",
                                      char_literal(id.substr(i))));
        }
    }
    return base::to_ascii_lower(id);
}

std::optional<std::string> clean_profile_label(std::string_view raw) {
    std::string text;
    std::size_t kept = 0;
    // Dropped control characters do not count towards the limit, but leading spaces do, because
    // trimming comes after the cut: 5 spaces followed by 100 letters keep 80 characters and end as
    // 75 letters.
    for (std::size_t pos = 0; pos < raw.size() && kept < max_label_chars;) {
        const auto c = base::decode_utf8_at(raw, pos);
        pos += c.length;
        if (base::is_control(c.code)) continue;
        base::append_utf8(text, c.code);
        ++kept;
    }
    const std::string_view trimmed = base::trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

base::Result<ResolvedProfile> resolve_tab_profile(const ProfileRequest& request) {
    switch (request.kind) {
    // Default and ephemeral requests succeed whatever id or label they carry; both are discarded.
    // Only a project request can fail, on its id.
    case TabProfile::Kind::Default: return ResolvedProfile{{TabProfile::Kind::Default, {}}, std::nullopt};
    case TabProfile::Kind::Ephemeral: return ResolvedProfile{{TabProfile::Kind::Ephemeral, {}}, std::nullopt};
    case TabProfile::Kind::Project: break;
    }
    auto id = TRY(validate_project_profile_id(request.id));
    std::optional<std::string> label;
    if (request.label) label = clean_profile_label(*request.label);
    return ResolvedProfile{TabProfile::project(std::move(id)), std::move(label)};
}

// The result depends only on the namespace and the bytes of the id, so a profile finds the same
// folder again after a restart. Changing either would leave existing folders unreachable under
// their ids.
std::string profile_uuid(std::string_view id) {
    uuid_t out;
    uuid_generate_sha1(out, profile_namespace.data(), id.data(), id.size());
    // A UUID's text has 36 characters, plus the terminating zero.
    char text[37];
    uuid_unparse_lower(out, text);
    return text;
}

// Expects an id already normalised by validate_project_profile_id, since "App" and "app" hash to
// different folders. It only builds the path and does not create the folder.
base::Result<std::filesystem::path> profile_dir(std::string_view id) {
    const auto root = base::browser_profiles_dir();
    if (!root) return base::fail(base::ErrorCode::Unavailable, "no local data directory for browser profiles");
    return *root / profile_uuid(id);
}

base::Result<std::filesystem::path> default_profile_dir() {
    const auto root = base::browser_profiles_dir();
    if (!root) return base::fail(base::ErrorCode::Unavailable, "no local data directory for browser profiles");
    // Cannot clash with a project's folder, whose name is a 36-character UUID.
    return *root / "default";
}

std::optional<std::filesystem::path> profile_index_path() {
    const auto dir = base::data_dir();
    if (!dir) return std::nullopt;
    return *dir / index_file_name;
}

std::vector<IndexEntry> load_profile_index(const std::optional<std::filesystem::path>& path) {
    if (!path) return {};
    // The usual read needs no lock, because saves replace the file atomically and a reader sees
    // either the old or the new index. Only a damaged result leads to the lock and a second read.
    auto read = read_index(*path);
    if (read.state != IndexState::Damaged) return std::move(read.entries);
    // Only under the lock: a writer may have just replaced the file with a good one.
    const std::lock_guard lock(index_lock());
    return load_locked(path);
}

std::string profile_index_text(const std::vector<IndexEntry>& entries) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& e : entries) {
        nlohmann::ordered_json item;
        item["id"] = e.id;
        item["label"] = e.label;
        item["createdAt"] = e.created_at;
        // Left out when false; entry_from_json reads the absent key as false.
        if (e.pending_removal) item["pendingRemoval"] = true;
        list.push_back(std::move(item));
    }
    nlohmann::ordered_json file;
    file["profiles"] = std::move(list);
    return base::write_json_pretty(file);
}

// Does not take the index lock. Code that saves an edited list must hold it from the load onwards,
// or a change made in between would be lost.
base::Result<void> save_profile_index(const std::optional<std::filesystem::path>& path,
                                      const std::vector<IndexEntry>& entries) {
    if (!path) return base::fail(base::ErrorCode::Unavailable, "no data directory for the profile index");
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return base::fail(base::ErrorCode::Io, "could not save the profile index: " + ec.message());
    if (auto written = base::write_file_atomic(*path, profile_index_text(entries)); !written) {
        return base::fail(base::ErrorCode::Io, "could not save the profile index: " + written.error().message);
    }
    return {};
}

void record_project_profile(const std::optional<std::filesystem::path>& path, const std::string& id,
                            const std::optional<std::string>& label) {
    const std::lock_guard lock(index_lock());
    auto entries = load_locked(path);
    auto it = std::ranges::find(entries, id, &IndexEntry::id);
    if (it != entries.end()) {
        // Using a profile again cancels its pending removal. This has to be saved even when the
        // label stays the same, so this case is tested before the one that returns early.
        if (it->pending_removal) {
            it->pending_removal = false;
            if (label) it->label = *label;
        } else if (!label || *label == it->label) {
            // Nothing would change, so the file is not rewritten when a known profile is opened
            // again.
            return;
        } else {
            it->label = *label;
        }
    } else {
        // A new profile without a label shows its id instead. The time is set here once; later
        // calls leave it alone.
        entries.push_back({id, label.value_or(id), now_unix_ms(), false});
    }
    if (auto saved = save_profile_index(path, entries); !saved) {
        log()->warn("browser profiles: could not record the project{}",
                    base::log::fields({{"profile", id}, {"error", saved.error().message}}));
    }
}

base::Result<bool> remove_profile_from_index(const std::optional<std::filesystem::path>& path, const std::string& id) {
    const std::lock_guard lock(index_lock());
    auto entries = load_locked(path);
    // Erases all entries with this id, so duplicates in the file go together. If none matched, the
    // file is left untouched.
    const auto removed = std::erase_if(entries, [&](const IndexEntry& e) { return e.id == id; });
    if (removed == 0) return false;
    TRY(save_profile_index(path, entries));
    return true;
}

base::Result<void> mark_profile_pending_removal(const std::optional<std::filesystem::path>& path,
                                                const std::string& id) {
    const std::lock_guard lock(index_lock());
    auto entries = load_locked(path);
    auto it = std::ranges::find(entries, id, &IndexEntry::id);
    if (it != entries.end()) {
        it->pending_removal = true;
    } else {
        // An id that is not in the index gets an entry of its own, with the id as its label, so
        // that the pending mark is still recorded.
        entries.push_back({id, id, now_unix_ms(), true});
    }
    return save_profile_index(path, entries);
}

}  // namespace orvane::browser

namespace orvane::app {

// Checks only the shape of the argument. The id is passed on as typed, and its rules are applied
// later by resolve_tab_profile.
base::Result<browser::ProfileRequest> ArgDecoder<browser::ProfileRequest>::decode(const nlohmann::json& value) {
    using browser::TabProfile;
    if (!value.is_object()) return std::unexpected(invalid_type(value, "internally tagged enum ProfileRequest"));
    const auto kind = value.find("kind");
    if (kind == value.end()) return base::fail(base::ErrorCode::InvalidData, "missing field `kind`");
    static constexpr std::string_view kinds[] = {"default", "ephemeral", "project"};
    const auto choice = TRY(decode_choice(*kind, kinds, "internally tagged enum ProfileRequest"));
    browser::ProfileRequest out;
    // The struct already starts as Default, so nothing needs to be filled in.
    if (choice.name == "default") return out;
    if (choice.name == "ephemeral") {
        out.kind = TabProfile::Kind::Ephemeral;
        return out;
    }
    out.kind = TabProfile::Kind::Project;
    const auto id = value.find("id");
    if (id == value.end()) return base::fail(base::ErrorCode::InvalidData, "missing field `id`");
    out.id = TRY(ArgDecoder<std::string>::decode(*id));
    // A null label means the same as none; any other value that is not a string is an error.
    if (const auto label = value.find("label"); label != value.end() && !label->is_null()) {
        out.label = TRY(ArgDecoder<std::string>::decode(*label));
    }
    return out;
}

}  // namespace orvane::app
