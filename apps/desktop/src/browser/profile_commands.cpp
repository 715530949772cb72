/*
 * Lists the browser profiles and deletes them, with the disk work run on the blocking pool. A
 * delete takes a hold on the profile, removes its directory and then settles its index entry: the
 * entry is dropped when the directory is gone, or marked as pending when it could not be removed.
 * Marked entries are hidden from the list, and start_deferred_profile_deletes collects them for
 * another attempt through the same directory removal. The index is thus the record that carries an
 * unfinished delete over to the next launch.
 */
#include "browser/profile_commands.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/runtime.h"
#include "browser/profiles.h"
#include "browser/tab_registry.h"

namespace orvane::browser {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> log() { return base::log::logger("orvane_desktop::browser::profiles"); }

// Counts directory entries visited for one profile, not bytes. It bounds the time a listing spends
// on a huge profile, whose reported size is then a lower bound.
constexpr std::size_t size_budget = 20000;

// The directory itself, never a link to one.
bool is_real_directory(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

Json profile_info(const IndexEntry& entry) {
    Json info;
    info["id"] = entry.id;
    info["label"] = entry.label;
    info["createdAt"] = entry.created_at;
    info["uuid"] = profile_uuid(entry.id);
    // Read once, so that inUse and openTabs describe the same moment.
    const auto tabs = profile_in_use(entry.id);
    info["inUse"] = !tabs.empty();
    info["openTabs"] = tabs;
    // The key is left out when there is no directory to measure, which keeps "no data yet" apart
    // from a size of 0.
    if (const auto size = profile_size_bytes(entry.id)) info["sizeBytes"] = *size;
    return info;
}

}  // namespace

std::string to_string(const StoreRemoval& r) {
    switch (r.kind) {
    case StoreRemoval::Kind::NoStore: return "NoStore";
    case StoreRemoval::Kind::Removed: return "Removed";
    case StoreRemoval::Kind::Deferred: return "Deferred { wiped: " + r.reason + " }";
    }
    return "NoStore";
}

// The budget is passed by reference, so the whole recursion draws on one allowance, and a
// subdirectory costs one unit itself. With a budget of 3 and five files of 10 bytes, three are
// added, the fourth finds 0 left and the answer is 30. A directory that cannot be opened counts as
// 0.
std::uint64_t directory_size(const fs::path& dir, std::size_t& budget) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return 0;
    std::uint64_t sum = 0;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (budget == 0) return sum;
        --budget;
        std::error_code entry_ec;
        // The status of the link itself is read, so links are neither counted nor entered; the
        // walk cannot leave the profile or run in a circle through one.
        const auto status = it->symlink_status(entry_ec);
        // An entry may disappear while the engine is working in the folder; it is skipped and the
        // rest still counts.
        if (entry_ec) continue;
        if (status.type() == fs::file_type::directory) {
            sum += directory_size(it->path(), budget);
        } else if (status.type() == fs::file_type::regular) {
            const auto size = it->file_size(entry_ec);
            if (!entry_ec) sum += size;
        }
    }
    return sum;
}

std::optional<std::uint64_t> profile_size_bytes(const std::string& id) {
    const auto dir = profile_dir(id);
    if (!dir || !is_real_directory(*dir)) return std::nullopt;
    std::size_t budget = size_budget;
    return directory_size(*dir, budget);
}

// Failing to remove the directory is not an error result but a Deferred one with the reason, which
// the callers turn into a later attempt. An error comes back only when no directory can be worked
// out for the id.
base::Result<StoreRemoval> delete_profile_directory(const std::string& id) {
    const auto dir = TRY(profile_dir(id));
    std::error_code ec;
    // A directory that is already gone is a success, so a delete can be repeated after a later
    // step failed.
    if (fs::symlink_status(dir, ec).type() == fs::file_type::not_found) return StoreRemoval{};
    fs::remove_all(dir, ec);
    std::string why;
    if (ec) {
        why = ec.message();
    } else if (fs::exists(fs::symlink_status(dir, ec))) {
        // The engine wrote into it again while it was being removed.
        why = "it was written to again while it was being removed";
    } else {
        return StoreRemoval{StoreRemoval::Kind::Removed, {}};
    }
    log()->info("browser profiles: directory busy; removing it at next launch{}",
                base::log::fields({{"profile", id}, {"error", why}}));
    return StoreRemoval{StoreRemoval::Kind::Deferred, fmt::format("the profile directory is busy ({})", why)};
}

asio::awaitable<app::CommandResult> browser_profiles_list(app::CallContext) {
    auto read_list = [] {
        Json out = Json::array();
        auto entries = load_profile_index(profile_index_path());
        // A profile waiting for its removal has already been deleted as far as the user is
        // concerned, so it is not shown.
        std::erase_if(entries, [](const IndexEntry& e) { return e.pending_removal; });
        std::ranges::sort(entries, {}, &IndexEntry::id);
        for (const auto& entry : entries) out.push_back(profile_info(entry));
        return out;
    };
    auto list = co_await base::run_blocking(std::move(read_list));
    co_return list;
}

asio::awaitable<app::CommandResult> browser_profile_delete(app::CallContext, std::string raw_id) {
    // The id comes from the caller, so it is validated before it is used for a path or the index;
    // the validated value is used from here on.
    const auto id = validate_project_profile_id(raw_id);
    if (!id) co_return app::command_error(id.error().message);
    // Held for the whole deletion: no tab can open on the profile until its folder and entry are settled.
    auto hold = begin_profile_delete(*id);
    if (!hold) co_return app::command_error(hold.error().message);
    auto remove = [id = *id]() -> base::Result<Json> {
        // The directory goes first and the index entry second. If the entry were dropped first and
        // the removal then failed, nothing would name the leftover directory for the next launch.
        const auto removal = TRY(delete_profile_directory(id));
        const auto index = profile_index_path();
        if (removal.kind == StoreRemoval::Kind::Deferred) {
            TRY(mark_profile_pending_removal(index, id));
        } else {
            TRY(remove_profile_from_index(index, id));
        }
        log()->info("browser profiles: deleted{}",
                    base::log::fields({{"profile", id}, {"removal", to_string(removal), false}}));
        Json out;
        // Removed sets removedStore and wiped, Deferred sets removalPendingRestart and adds the
        // warning, and a profile that had no directory leaves all three flags false.
        out["id"] = id;
        out["removedStore"] = removal.kind == StoreRemoval::Kind::Removed;
        out["removalPendingRestart"] = removal.kind == StoreRemoval::Kind::Deferred;
        out["wiped"] = removal.kind == StoreRemoval::Kind::Removed;
        if (removal.kind == StoreRemoval::Kind::Deferred) {
            out["warning"] = "the profile's data could not be proven deleted until Orvane restarts: " + removal.reason;
        }
        return out;
    };
    // The hold lives in the coroutine's frame, so it stays in force while this waits for the pool.
    auto outcome = co_await base::run_blocking(std::move(remove));
    if (!outcome) co_return app::command_error(outcome.error().message);
    co_return std::move(*outcome);
}

void run_deferred_profile_deletes(const std::vector<std::string>& ids) {
    // Each id is handled on its own, with a hold for its turn of the loop; one that fails does not
    // keep the others from being tried.
    for (const auto& id : ids) {
        auto hold = begin_profile_delete(id);
        // Without the hold the directory is not touched, and the id takes the same retry path as a
        // busy directory.
        const auto removal = hold ? delete_profile_directory(id) : std::unexpected(hold.error());
        // A directory that was already gone counts as finished too. An entry that could not be
        // dropped keeps its mark, so the next run comes back to it.
        if (removal && removal->kind != StoreRemoval::Kind::Deferred) {
            (void)remove_profile_from_index(profile_index_path(), id);
            log()->info("browser profiles: finished a deferred delete{}", base::log::fields({{"profile", id}}));
        } else {
            log()->warn("browser profiles: deferred delete still refused; will retry next launch{}",
                        base::log::fields({{"profile", id}}));
        }
    }
}

void start_deferred_profile_deletes(shell::App&) {
    std::vector<std::string> pending;
    // The index is read here, on the calling thread; only the removals go to the pool, and
    // start-up does not wait for them.
    for (const auto& entry : load_profile_index(profile_index_path())) {
        if (entry.pending_removal) pending.push_back(entry.id);
    }
    if (pending.empty()) return;
    base::spawn(base::run_blocking([pending = std::move(pending)] { run_deferred_profile_deletes(pending); }),
                "run_deferred_profile_deletes");
}

base::Result<void> register_profile_commands(app::Dispatcher& d) {
    // Stops at the first registration that fails and hands its error to the caller.
    TRY(d.add("browser_profiles_list", &browser_profiles_list));
    TRY(d.add("browser_profile_delete", &browser_profile_delete));
    return {};
}

}  // namespace orvane::browser
