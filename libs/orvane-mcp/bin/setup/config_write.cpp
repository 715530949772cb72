/*
 * Turns the outcome of a merge into a changed config file, or into a diff for a dry run, plus the
 * sentence that tells the user what happened. The text from read_config_text goes to a merge
 * elsewhere, and write_config_file takes both the merge result and that same text. Diffs are built
 * line by line in unified_diff and pass through print_config_diff, which masks secrets before they
 * are shown. Failures from the file layer are translated into SetupError, whose kind selects the
 * wording.
 */
#include "setup/config_write.h"

#include <algorithm>
#include <vector>

#include <dtl/dtl.hpp>
#include <fmt/format.h>

#include "base/time_text.h"
#include "devmcp/config_file.h"
#include "pagedata/redact.h"

namespace orvane::devmcp::setup {

namespace fs = std::filesystem;

SetupError SetupError::usage(std::string message) {
    return {Kind::Usage, {}, std::move(message)};
}

SetupError SetupError::config(fs::path path, std::string message) {
    return {Kind::Config, std::move(path), std::move(message)};
}

SetupError SetupError::io(fs::path path, std::string message) {
    return {Kind::Io, std::move(path), std::move(message)};
}

// The Config wording promises that nothing was written, so that kind must only be used for
// failures that leave the file as it was.
std::string SetupError::text() const {
    switch (kind) {
    case Kind::Usage: return message;
    case Kind::Config:
        return fmt::format("{}: {}. Nothing was written; fix the file or add the entry by hand (--print)", path.string(), message);
    case Kind::Io: return fmt::format("{}: {}", path.string(), message);
    }
    return message;
}

namespace {

// Content that is not text and link problems are for the user to sort out in the file, so they
// become Config; the other steps are reported as failed file operations.
SetupError from_file_error(const ConfigFileError& e) {
    switch (e.step) {
    case ConfigFileStep::NotText:
    case ConfigFileStep::Link: return SetupError::config(e.path, e.reason);
    default: return SetupError::io(e.path, e.reason);
    }
}

// Lines with their line ends; the last one may have none.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // Keeps the line feed in the line, so "a" and "a\n" compare as different and a change of
        // only the final line end still shows up in the diff.
        end = end == std::string_view::npos ? text.size() : end + 1;
        lines.emplace_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

struct Edit {
    dtl::edit_t type;
    std::size_t old_index, new_index;  // of the line this edit is about (the next one for the other side)
};

// first counts from 1. So (5,3) gives "5,3", (5,1) gives "5", (5,0) gives "4,0", and (1,0), the
// old side of a new file, gives "0,0".
std::string range_text(std::size_t first, std::size_t count) {
    // An empty range names the line before it; a range of one line is its number alone.
    if (count == 0) return fmt::format("{},0", first == 0 ? 0 : first - 1);
    if (count == 1) return fmt::format("{}", first);
    return fmt::format("{},{}", first, count);
}

// The line normally brings its own line feed. When it has none, one is added together with the
// marker that diff and patch use for this case.
void append_line(std::string& out, char prefix, std::string_view line) {
    out += prefix;
    out += line;
    if (!line.ends_with('\n')) out += "\n\\ No newline at end of file\n";
}

}  // namespace

std::string unified_diff(std::string_view old_label, std::string_view new_label, std::string_view old_text,
                         std::string_view new_text) {
    constexpr std::size_t context = 3;
    const std::vector<std::string> a = split_lines(old_text);
    const std::vector<std::string> b = split_lines(new_text);
    dtl::Diff<std::string, std::vector<std::string>> diff(a, b);
    diff.compose();

    std::vector<Edit> edits;
    for (const auto& [line, info] : diff.getSes().getSequence()) {
        (void)line;
        // Only the kind of edit is taken from the library. The positions are counted again below,
        // because the reordering that follows would make earlier ones wrong.
        edits.push_back({info.type, 0, 0});
    }
    // Within one change, removed lines come before added ones, as diff -u shows them.
    for (auto it = edits.begin(); it != edits.end();) {
        if (it->type == dtl::SES_COMMON) {
            ++it;
            continue;
        }
        const auto end = std::find_if(it, edits.end(), [](const Edit& e) { return e.type == dtl::SES_COMMON; });
        // Stable, so removed lines and added lines each keep their own order.
        std::stable_partition(it, end, [](const Edit& e) { return e.type == dtl::SES_DELETE; });
        it = end;
    }
    // Walks both texts at once: a common line advances both counters, a removal only the old one,
    // an addition only the new one. Changing a,b,c to a,X,c gives the pairs 0/0, 1/1 for the
    // removal of b, 2/1 for the addition of X, and 2/2.
    std::size_t i = 0, j = 0;
    for (Edit& e : edits) {
        e.old_index = i;
        e.new_index = j;
        if (e.type != dtl::SES_ADD) ++i;
        if (e.type != dtl::SES_DELETE) ++j;
    }

    std::string out;
    std::size_t k = 0;
    while (k < edits.size()) {
        if (edits[k].type == dtl::SES_COMMON) {
            ++k;
            continue;
        }
        // A hunk: up to three lines of context before, then changes joined while at most six common
        // lines separate them, then up to three lines after.
        const std::size_t begin = k >= context ? k - context : 0;
        std::size_t last_change = k;
        std::size_t scan = k;
        while (scan < edits.size()) {
            if (edits[scan].type != dtl::SES_COMMON) {
                last_change = scan;
                ++scan;
                continue;
            }
            std::size_t run = scan;
            while (run < edits.size() && edits[run].type == dtl::SES_COMMON) ++run;
            // With six common lines between two changes, their contexts touch and the hunks join.
            // With seven, each hunk takes three and one line is left out.
            if (run == edits.size() || run - scan > 2 * context) break;
            scan = run;
        }
        const std::size_t end = std::min(edits.size(), last_change + 1 + context);

        std::size_t old_count = 0, new_count = 0;
        for (std::size_t e = begin; e < end; ++e) {
            if (edits[e].type != dtl::SES_ADD) ++old_count;
            if (edits[e].type != dtl::SES_DELETE) ++new_count;
        }
        // The two label lines come with the first hunk, so equal texts give an empty string.
        if (out.empty()) out = fmt::format("--- {}\n+++ {}\n", old_label, new_label);
        out += fmt::format("@@ -{} +{} @@\n", range_text(edits[begin].old_index + 1, old_count),
                           range_text(edits[begin].new_index + 1, new_count));
        for (std::size_t e = begin; e < end; ++e) {
            const Edit& edit = edits[e];
            if (edit.type == dtl::SES_COMMON) append_line(out, ' ', a[edit.old_index]);
            else if (edit.type == dtl::SES_DELETE) append_line(out, '-', a[edit.old_index]);
            else append_line(out, '+', b[edit.new_index]);
        }
        // The hunk ended in a common run that is longer than six lines or reaches the end, so the
        // next hunk's leading context cannot overlap this one.
        k = end;
    }
    return out;
}

std::string print_config_diff(const fs::path& path, const std::optional<std::string>& current, std::string_view new_text) {
    // An existing but empty file is labelled like a missing one.
    const std::string old_label = current && !current->empty() ? fmt::format("a{}", path.string()) : std::string("/dev/null");
    const std::string diff = unified_diff(old_label, fmt::format("b{}", path.string()), current.value_or(""), new_text);
    std::string out;
    std::size_t start = 0;
    while (start < diff.size()) {
        std::size_t end = diff.find('\n', start);
        if (end == std::string::npos) end = diff.size();
        std::string_view line(diff.data() + start, end - start);
        // Dropped for display only; the text that gets written keeps its carriage returns.
        if (line.ends_with('\r')) line.remove_suffix(1);
        out += pagedata::redact_text(line);
        out += '\n';
        start = end + 1;
    }
    if (out.empty()) out.push_back('\n');
    return out;
}

std::string backup_timestamp(std::chrono::system_clock::time_point now) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // The clamp comes before the calendar conversion, so a clock set before 1970 still gives a
    // usable backup name.
    const base::UtcCalendar c = base::utc_calendar(std::max<std::int64_t>(ms, 0));
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

// Two layers: the outer one carries a failure, the inner one is empty when there is no file.
SetupResult<std::optional<std::string>> read_config_text(const fs::path& path) {
    auto text = read_config_file(path);
    if (!text) return std::unexpected(from_file_error(text.error()));
    return std::move(*text);
}

SetupResult<std::string> write_config_file(const fs::path& path, const FileMerge& merge, const std::optional<std::string>& current,
                                           bool dry_run, std::chrono::system_clock::time_point now, std::string_view label,
                                           const WriteScope& scope) {
    // Errors and unchanged merges return first, so std::get below can only meet a MergeText, and
    // neither case touches the disk.
    if (const auto* error = std::get_if<MergeError>(&merge)) return std::unexpected(SetupError::config(path, error->message));
    if (std::holds_alternative<MergeUnchanged>(merge))
        return fmt::format("{}: {} already up to date; nothing written", path.string(), label);
    const std::string& text = std::get<MergeText>(merge).text;
    if (dry_run)
        return fmt::format("{}: would {} {} (dry run, nothing written):\n{}", path.string(), current ? "update" : "create it with",
                           label, print_config_diff(path, current, text));
    const auto backup = replace_config_file(
        path, text, {.backup_suffix = ".orvane-backup-" + backup_timestamp(now), .link_root = scope.link_root});
    if (!backup) return std::unexpected(from_file_error(backup.error()));
    // An empty inner value means there was no old file to back up, which is why the sentence says
    // created.
    if (!*backup) return fmt::format("{}: created with {}", path.string(), label);
    return fmt::format("{}: wrote {} (backup: {})", path.string(), label, (*backup)->string());
}

}  // namespace orvane::devmcp::setup
