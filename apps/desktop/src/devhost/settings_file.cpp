/*
 * Converts the Developer settings between their struct and JSON, and keeps them in a file. There
 * are two ways in: load_settings reads raw text as a stream and refuses a repeated key, while
 * settings_from_json reads an already parsed value. Both start from the default settings,
 * overwrite only the keys they find, ignore unknown ones and share the same scope and group
 * tables. Writing goes through settings_to_json, whose key names must stay equal to those the
 * readers look for. load_settings_file doesn't report failure to its caller: it logs the problem,
 * moves the file aside and answers with defaults.
 */
#include "devhost/settings_file.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json.h"
#include "base/json_write.h"
#include "base/logging.h"
#include "base/unicode.h"

namespace orvane::devhost {
namespace {

// The order is part of the meaning: scope_named casts an index in this table straight to
// devmcp::SharingScope, so the names must stand in the order of the enum's values.
constexpr std::array<std::string_view, 3> scope_names = {"shared", "browser", "browser_and_streaming"};

// Keeps only the reader's message and files every parse failure under InvalidData.
base::Result<void> fail_invalid(const base::JsonError& error) { return base::fail(base::ErrorCode::InvalidData, error.message); }

// Reads one key of an object once; a second occurrence is an error.
template <typename Read>
base::Result<void> read_once(base::JsonReader& reader, bool& seen, std::string_view key, Read read) {
    // The repeat is refused before its value is read, so a second "enabled" fails the load even if
    // both values agree.
    if (seen) return fail_invalid(reader.duplicate_key(key));
    seen = true;
    return read();
}

// Ties a JSON key to the Groups member it fills, so one loop can serve every group. `seen` belongs
// to a single parse and is used only by the streaming reader.
struct GroupSlot {
    std::string_view key;
    bool devmcp::Groups::*member;
    bool seen = false;
};
using GroupSlots = std::array<GroupSlot, 10>;

// Returns a fresh table on each call, with every `seen` false, so one parse can't make the next
// report a duplicate. A new group needs a row here, a larger GroupSlots size and a key in
// settings_to_json.
GroupSlots group_slots() {
    return {{{"read", &devmcp::Groups::read},
             {"navigate", &devmcp::Groups::navigate},
             {"interact", &devmcp::Groups::interact},
             {"network", &devmcp::Groups::network},
             {"console", &devmcp::Groups::console},
             {"screenshot", &devmcp::Groups::screenshot},
             {"evaluate", &devmcp::Groups::evaluate},
             {"passwordFields", &devmcp::Groups::passwordFields},
             {"script", &devmcp::Groups::script},
             {"tests", &devmcp::Groups::tests}}};
}

// The match is exact and case-sensitive: "browser" is found at index 1 and becomes the enum value
// 1, while "Browser" gives nullopt, which both readers turn into an error.
std::optional<devmcp::SharingScope> scope_named(std::string_view name) {
    for (std::size_t i = 0; i < scope_names.size(); ++i) {
        if (scope_names[i] == name) return static_cast<devmcp::SharingScope>(i);
    }
    return std::nullopt;
}

// Fills `groups` in place, so an error halfway leaves earlier keys already applied. That does no
// harm in load_settings, which drops the whole Settings on any error.
base::Result<void> read_groups(base::JsonReader& reader, devmcp::Groups& groups) {
    if (auto open = reader.begin_object("struct Groups"); !open) return fail_invalid(open.error());
    using Slot = GroupSlot;
    GroupSlots slots = group_slots();
    for (;;) {
        auto key = reader.next_key();
        if (!key) return fail_invalid(key.error());
        // A successful read that holds no key marks the end of the object.
        if (!*key) return {};
        Slot* slot = nullptr;
        for (Slot& s : slots) {
            if (s.key == **key) slot = &s;
        }
        // An unknown group isn't an error, but its value must still be consumed, or the reader
        // would not stand at the next key.
        if (slot == nullptr) {
            if (auto skipped = reader.skip_value(); !skipped) return fail_invalid(skipped.error());
            continue;
        }
        // `slot` points into the table local to this call, so the mark set here is still there
        // when a later key repeats the name.
        auto done = read_once(reader, slot->seen, slot->key, [&]() -> base::Result<void> {
            auto value = reader.read_bool();
            if (!value) return fail_invalid(value.error());
            groups.*(slot->member) = *value;
            return {};
        });
        if (!done) return done;
    }
}

}  // namespace

// All or nothing: the first error ends the read and no partly filled Settings gets out. A key that
// is absent keeps its default, so `{}` loads as the default settings.
base::Result<devmcp::Settings> load_settings(std::string_view text) {
    base::JsonReader reader(text);
    devmcp::Settings settings;
    if (auto open = reader.begin_object("struct Settings"); !open) return std::unexpected(base::Error(open.error()));
    bool seen_enabled = false, seen_scope = false, seen_groups = false, seen_slow = false, seen_compact = false,
         seen_keep = false;
    const auto read_bool_into = [&](bool& out) -> base::Result<void> {
        auto value = reader.read_bool();
        if (!value) return fail_invalid(value.error());
        out = *value;
        return {};
    };
    const auto read_u32_into = [&](std::uint32_t& out) -> base::Result<void> {
        auto value = reader.read_u32();
        if (!value) return fail_invalid(value.error());
        out = *value;
        return {};
    };
    for (;;) {
        auto key = reader.next_key();
        if (!key) return std::unexpected(base::Error(key.error()));
        if (!*key) break;
        const std::string& name = **key;
        // Starts out as success; a branch that reads a value replaces it, and the check at the end
        // of the loop handles every failure in one place.
        base::Result<void> done;
        if (name == "enabled") {
            done = read_once(reader, seen_enabled, name, [&] { return read_bool_into(settings.enabled); });
        } else if (name == "scope") {
            done = read_once(reader, seen_scope, name, [&]() -> base::Result<void> {
                auto value = reader.read_string();
                if (!value) return fail_invalid(value.error());
                const auto scope = scope_named(*value);
                if (!scope) return fail_invalid(reader.unknown_variant(*value, scope_names));
                settings.scope = *scope;
                return {};
            });
        } else if (name == "groups") {
            done = read_once(reader, seen_groups, name, [&] { return read_groups(reader, settings.groups); });
        } else if (name == "slowApiMs") {
            done = read_once(reader, seen_slow, name, [&] { return read_u32_into(settings.slowApiMs); });
        } else if (name == "compactTools") {
            done = read_once(reader, seen_compact, name, [&] { return read_bool_into(settings.compactTools); });
        } else if (name == "testRunsKeep") {
            // The value of an unknown key is skipped as part of this condition, and the body runs
            // only if the skipping failed. Settings with additional keys therefore still load.
            done = read_once(reader, seen_keep, name, [&] { return read_u32_into(settings.testRunsKeep); });
        } else if (auto skipped = reader.skip_value(); !skipped) {
            done = fail_invalid(skipped.error());
        }
        if (!done) return std::unexpected(done.error());
    }
    // Reading the last key isn't enough: the reader must also accept the end of the text before
    // the settings are returned.
    if (auto end = reader.finish(); !end) return std::unexpected(base::Error(end.error()));
    return settings;
}

// Needs no check for repeated keys, because a parsed JSON object holds each key once. The value
// types and scope names are still checked, and any mismatch refuses the whole value.
base::Result<devmcp::Settings> settings_from_json(const nlohmann::json& value) {
    const auto wrong = [](const nlohmann::json& found, std::string_view expected) {
        return base::fail(base::ErrorCode::InvalidData,
                          fmt::format("invalid type: {}, expected {}", base::describe_json_value(found), expected));
    };
    const auto read_bool = [&](const nlohmann::json& v, bool& out) -> base::Result<void> {
        if (!v.is_boolean()) return wrong(v, "a boolean");
        out = v.get<bool>();
        return {};
    };
    const auto read_u32 = [](const nlohmann::json& v, std::uint32_t& out) -> base::Result<void> {
        auto number = base::json_u32(v);
        if (!number) return fail_invalid(number.error());
        out = *number;
        return {};
    };
    // Must come before the loop: items() also walks arrays, giving their indexes as keys, so
    // `[true]` would show up as an unknown key "0" and pass for the default settings.
    if (!value.is_object()) return wrong(value, "struct Settings");
    devmcp::Settings settings;
    for (const auto& [key, member] : value.items()) {
        base::Result<void> done;
        if (key == "enabled") {
            done = read_bool(member, settings.enabled);
        } else if (key == "scope") {
            if (!member.is_string()) return wrong(member, "a string");
            const std::string& name = member.get_ref<const std::string&>();
            const auto scope = scope_named(name);
            if (!scope) {
                return base::fail(base::ErrorCode::InvalidData,
                                  fmt::format("unknown variant `{}`, expected one of `{}`, `{}`, `{}`", name, scope_names[0],
                                              scope_names[1], scope_names[2]));
            }
            settings.scope = *scope;
        } else if (key == "groups") {
            if (!member.is_object()) return wrong(member, "struct Groups");
            // Walks the table instead of the object's own keys, so an unknown group is never
            // looked at and an absent one keeps its default.
            for (const GroupSlot& slot : group_slots()) {
                if (const auto it = member.find(slot.key); it != member.end()) {
                    TRY(read_bool(*it, settings.groups.*(slot.member)));
                }
            }
        } else if (key == "slowApiMs") {
            done = read_u32(member, settings.slowApiMs);
        } else if (key == "compactTools") {
            done = read_bool(member, settings.compactTools);
        } else if (key == "testRunsKeep") {
            done = read_u32(member, settings.testRunsKeep);
        }
        if (!done) return std::unexpected(done.error());
    }
    return settings;
}

// The ordered type keeps the keys as listed here, so the same settings give the same text each
// time. The scope's to_string must yield a name from scope_names, or load_settings would refuse
// what was written.
nlohmann::ordered_json settings_to_json(const devmcp::Settings& s) {
    const devmcp::Groups& g = s.groups;
    nlohmann::ordered_json groups = {{"read", g.read},           {"navigate", g.navigate},
                                     {"interact", g.interact},   {"network", g.network},
                                     {"console", g.console},     {"screenshot", g.screenshot},
                                     {"evaluate", g.evaluate},   {"passwordFields", g.passwordFields},
                                     {"script", g.script},       {"tests", g.tests}};
    return {{"enabled", s.enabled},       {"scope", to_string(s.scope)},         {"groups", std::move(groups)},
            {"slowApiMs", s.slowApiMs},   {"compactTools", s.compactTools},      {"testRunsKeep", s.testRunsKeep}};
}

std::string settings_file_text(const devmcp::Settings& settings) { return base::write_json_pretty(settings_to_json(settings)); }

base::Result<void> save_settings(const std::optional<std::filesystem::path>& path, const devmcp::Settings& settings) {
    // Without a path nothing is written and the caller gets NotFound, so it can tell this case
    // from a failed write, which is Io.
    if (!path) return base::fail(base::ErrorCode::NotFound, "no data directory to save settings in");
    std::error_code ec;
    // A directory that already exists isn't an error here; `ec` is set only when the directory
    // can't be made.
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return base::fail(base::ErrorCode::Io, "could not save Developer settings: " + base::os_error_text(ec.value()));
    if (auto written = base::write_file_atomic(*path, settings_file_text(settings)); !written) {
        return base::fail(base::ErrorCode::Io, "could not save Developer settings: " + written.error().message);
    }
    return {};
}

devmcp::Settings load_settings_file(const std::filesystem::path& path) {
    auto text = base::read_file(path);
    // A missing file is the ordinary state before the first save, so it gives defaults without a
    // warning and without moving anything.
    if (!text && text.error().code == base::ErrorCode::NotFound) return devmcp::Settings{};
    std::string problem;
    if (!text) {
        problem = text.error().message;
    } else if (!base::is_valid_utf8(*text)) {
        problem = "the file is not UTF-8 text";
    } else if (auto settings = load_settings(*text)) {
        // The only way out with settings read from the file. A failed read, text that isn't UTF-8
        // and refused JSON each leave their reason in `problem` and go on to the steps below.
        return *settings;
    } else {
        problem = settings.error().message;
    }
    std::filesystem::path aside = path;
    aside += ".damaged";
    // Moving the file keeps its content from being overwritten by the next save_settings to this
    // path. A rename replaces an earlier file of that name, so only the latest damaged copy
    // remains.
    const bool moved = std::rename(path.c_str(), aside.c_str()) == 0;
    // Copied at once, because the calls made for the log line may change errno. It means something
    // only when the rename failed, and only then is it logged.
    const int err = errno;
    base::log::logger("orvane_desktop::devmcp")
        ->warn("devmcp: the Developer settings file is damaged; using the defaults{}",
               base::log::fields({{"path", path.string()},
                                  {"error", problem},
                                  {"kept_as", moved ? std::optional(aside.string()) : std::nullopt},
                                  {"move_error", moved ? std::nullopt : std::optional(base::os_error_text(err))}}));
    // The defaults are returned whether or not the move worked, so a damaged file doesn't stop the
    // caller.
    return devmcp::Settings{};
}

}  // namespace orvane::devhost
