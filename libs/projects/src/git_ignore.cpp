/*
 * Tells whether the project's ignore files cover its local secrets file. Each ignore file is read
 * line by line; ignore_line_verdict prepares a line and IgnoreGlob matches it against the path as
 * seen from that file's folder. A line that matches replaces the verdict so far, so the last match
 * wins. When the deadline passes, the answer is that it cannot tell.
 */
#include "projects/git_ignore.h"

#include <bitset>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "projects/config.h"
#include "projects/local_secrets.h"

namespace orvane::projects {
namespace fs = std::filesystem;

namespace {

// One ignore pattern compiled to a sequence of steps, matched by carrying the set of text positions
// reachable so far through each step: time grows with pattern length times text length, whatever the
// pattern, where a backtracking glob goes exponential on "**?**?…" lines. Git's wildmatch rules: "?",
// "*" and bracket sets stop at "/", "**" crosses folders only as a whole component ("**/" may match no
// folder at all), "\\" makes the next character literal, and a malformed set never matches.
class IgnoreGlob {
public:
    // Turns the pattern into steps from left to right. Once m_never is set the loop stops, and
    // match_prefixes then reports no match whatever steps were added.
    explicit IgnoreGlob(std::string_view pattern) {
        for (std::size_t i = 0; i < pattern.size() && !m_never;) {
            const char c = pattern[i];
            if (c == '*') {
                std::size_t run = i;
                while (run < pattern.size() && pattern[run] == '*') ++run;
                const bool starts_component = i == 0 || pattern[i - 1] == '/';
                const std::string_view after = pattern.substr(run);
                if (run - i >= 2 && starts_component &&
                    (after.empty() || after.starts_with('/') || after.starts_with("\\/"))) {
                    if (after.empty()) {
                        m_steps.push_back({Kind::any_run});
                        i = run;
                    } else {
                        m_steps.push_back({Kind::folders});
                        i = run + (after.starts_with('/') ? 1 : 2);
                    }
                } else {
                    m_steps.push_back({Kind::name_run});
                    i = run;
                }
            } else if (c == '?') {
                Step step{Kind::one};
                step.set.set().reset('/');
                m_steps.push_back(step);
                ++i;
            } else if (c == '[') {
                i = add_set(pattern, i);
            } else if (c == '\\') {
                if (i + 1 >= pattern.size()) {
                    m_never = true;
                    break;
                }
                add_literal(pattern[i + 1]);
                i += 2;
            } else {
                add_literal(c);
                ++i;
            }
        }
    }

    // reach[j] after the call: the pattern matches text[0, j) exactly. Every prefix is answered at once.
    std::vector<unsigned char> match_prefixes(std::string_view text) const {
        std::vector<unsigned char> reach(text.size() + 1, 0);
        if (m_never) return reach;
        // Only the empty prefix is reachable at first. With "a*" on "ab/", the "a" step leaves
        // position 1 and the star adds 2 but not 3, so "ab" matches and "ab/" does not.
        reach[0] = 1;
        std::vector<unsigned char> next(reach.size());
        for (const auto& step : m_steps) {
            bool any = false;
            switch (step.kind) {
            case Kind::one:
                next[0] = 0;
                for (std::size_t j = 1; j <= text.size(); ++j) {
                    const auto ch = static_cast<unsigned char>(text[j - 1]);
                    next[j] = reach[j - 1] && step.set.test(ch);
                }
                break;
            case Kind::name_run:
                next[0] = reach[0];
                // Reads next[j - 1], which this same pass has just filled, so a run grows by any
                // number of characters in one sweep.
                for (std::size_t j = 1; j <= text.size(); ++j)
                    next[j] = reach[j] || (next[j - 1] && text[j - 1] != '/');
                break;
            case Kind::any_run:
                next[0] = reach[0];
                for (std::size_t j = 1; j <= text.size(); ++j) next[j] = reach[j] || next[j - 1];
                break;
            case Kind::folders: {
                // No folder, or any text that ends with "/".
                bool seen = false;
                // seen covers positions before j, so it is updated after its use; at j = 0 it is
                // still false and text[-1] is not read. From position 0 in "x/y/b" this reaches 0,
                // 2 and 4.
                for (std::size_t j = 0; j <= text.size(); ++j) {
                    next[j] = reach[j] || (seen && text[j - 1] == '/');
                    seen = seen || reach[j];
                }
                break;
            }
            }
            for (const unsigned char r : next) any = any || r != 0;
            reach.swap(next);
            // With no position left, later steps cannot match anything, and reach is already all
            // zero.
            if (!any) break;
        }
        return reach;
    }

private:
    enum class Kind { one, name_run, any_run, folders };
    struct Step {
        Kind kind;
        std::bitset<256> set = {};
    };

    void add_literal(char c) {
        Step step{Kind::one};
        // Without the cast, a byte above 127 could be a negative char and give an index far
        // outside the set.
        step.set.set(static_cast<unsigned char>(c));
        m_steps.push_back(step);
    }

    // A bracket set from pattern[open] ("["); returns the index after its "]".
    std::size_t add_set(std::string_view pattern, std::size_t open) {
        Step step{Kind::one};
        std::size_t i = open + 1;
        bool negated = false;
        if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
            negated = true;
            ++i;
        }
        // The last single member, which a following "-" can use as the start of a range. It is -1
        // at the start and after a range or a class, where a "-" is an ordinary member.
        int previous = -1;
        bool first = true;
        while (true) {
            if (i >= pattern.size()) {
                m_never = true;
                return pattern.size();
            }
            auto ch = static_cast<unsigned char>(pattern[i]);
            // A "]" in first place is a member and does not close the set: "[]a]" holds "]" and
            // "a".
            if (ch == ']' && !first) break;
            first = false;
            if (ch == '\\') {
                if (++i >= pattern.size()) {
                    m_never = true;
                    return pattern.size();
                }
                ch = static_cast<unsigned char>(pattern[i]);
                step.set.set(ch);
                previous = ch;
            } else if (ch == '-' && previous >= 0 && i + 1 < pattern.size() && pattern[i + 1] != ']') {
                ++i;
                if (pattern[i] == '\\' && ++i >= pattern.size()) {
                    m_never = true;
                    return pattern.size();
                }
                const auto last = static_cast<unsigned char>(pattern[i]);
                // The start of the range is already in the set, so a reversed range such as
                // "[c-a]" adds nothing and leaves only "c".
                for (int c = previous; c <= last; ++c) step.set.set(static_cast<std::size_t>(c));
                previous = -1;
            } else if (ch == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
                // In "[[:digit:]]" the inner bracket is at 1 and close is 9, so the name is the 5
                // characters from 3. Reading goes on at 10, the bracket that ends the set.
                const std::size_t close = pattern.find(']', i + 2);
                if (close == std::string_view::npos) {
                    m_never = true;
                    return pattern.size();
                }
                if (close < i + 3 || pattern[close - 1] != ':') {
                    // No ":]": an ordinary "[" member.
                    step.set.set('[');
                    previous = '[';
                } else {
                    if (!add_class(step.set, pattern.substr(i + 2, close - i - 3))) {
                        m_never = true;
                        return pattern.size();
                    }
                    i = close;
                    previous = -1;
                }
            } else {
                step.set.set(ch);
                previous = ch;
            }
            ++i;
        }
        if (negated) step.set.flip();
        // Must follow the flip: "[!a]" would otherwise accept "/" and let a set cross into another
        // folder.
        step.set.reset('/');
        m_steps.push_back(step);
        return i + 1;
    }

    static bool add_class(std::bitset<256>& set, std::string_view name) {
        int (*test)(int) = nullptr;
        if (name == "alnum") test = [](int c) { return std::isalnum(c); };
        else if (name == "alpha") test = [](int c) { return std::isalpha(c); };
        else if (name == "blank") test = [](int c) { return static_cast<int>(c == ' ' || c == '\t'); };
        else if (name == "cntrl") test = [](int c) { return std::iscntrl(c); };
        else if (name == "digit") test = [](int c) { return std::isdigit(c); };
        else if (name == "graph") test = [](int c) { return std::isgraph(c); };
        else if (name == "lower") test = [](int c) { return std::islower(c); };
        else if (name == "print") test = [](int c) { return std::isprint(c); };
        else if (name == "punct") test = [](int c) { return std::ispunct(c); };
        else if (name == "space") test = [](int c) { return std::isspace(c); };
        else if (name == "upper") test = [](int c) { return std::isupper(c); };
        else if (name == "xdigit") test = [](int c) { return std::isxdigit(c); };
        else return false;
        // Classes cover ASCII only, so the bytes of a multi-byte UTF-8 character belong to none of
        // them.
        for (int c = 0; c < 128; ++c) {
            if (test(c) != 0) set.set(static_cast<std::size_t>(c));
        }
        return true;
    }

    std::vector<Step> m_steps;
    bool m_never = false;
};

// Pairs each ignore file with the path to test against it. Files that are missing or cannot be
// read are skipped, as if they had no lines.
IgnoreVerdict ignore_files_verdict(const std::vector<std::pair<fs::path, std::string>>& files,
                                   std::chrono::steady_clock::time_point deadline) {
    bool ignored = false;
    for (const auto& [file, path] : files) {
        auto text = read_project_file(file);
        if (!text || !*text) continue;
        std::string_view rest = **text;
        while (!rest.empty()) {
            // Checked before each line, so a match already running is finished first. The verdict
            // so far is dropped, since a later line could have reversed it.
            if (std::chrono::steady_clock::now() >= deadline) return IgnoreVerdict::cannot_tell;
            const auto end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            // "*.json" followed by "!secrets.local.json" sets the verdict to true and then to
            // false. A line that does not match leaves it alone.
            if (const auto verdict = ignore_line_verdict(line, path)) ignored = *verdict;
        }
    }
    return ignored ? IgnoreVerdict::ignored : IgnoreVerdict::not_ignored;
}

}  // namespace

// True means the line ignores the path and false that it brings the path back. Blank lines,
// comments and patterns that do not match give no value.
std::optional<bool> ignore_line_verdict(std::string_view line, std::string_view path) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') return std::nullopt;
    bool negated = false;
    if (line.front() == '!') {
        negated = true;
        line.remove_prefix(1);
    }
    // A leading backslash (before "#" or "!") stays: it is the pattern's own escape, as in git.
    bool dir_only = false;
    if (line.ends_with('/')) {
        dir_only = true;
        line.remove_suffix(1);
    }
    if (line.empty()) return std::nullopt;

    bool matched = false;
    // A slash left after the trailing one is removed ties the pattern to the start of the path.
    // Without one, the pattern is tried on each component, so "b" matches in "a/b/c".
    if (line.find('/') != std::string_view::npos) {
        if (line.starts_with('/')) line.remove_prefix(1);
        // The path or one of its leading folders; a directory-only pattern never names the file itself.
        const auto reach = IgnoreGlob(line).match_prefixes(path);
        // A match that ends at a slash names a parent folder, which covers all that is inside it:
        // "/a" on "a/b" gives reach[1], and path[1] is the slash.
        for (std::size_t end = 0; end < path.size() && !matched; ++end) matched = path[end] == '/' && reach[end];
        matched = matched || (!dir_only && reach[path.size()]);
    } else {
        const IgnoreGlob glob(line);
        for (std::size_t start = 0; start <= path.size() && !matched;) {
            const auto slash = path.find('/', start);
            // The last component is the file itself, which a directory-only pattern cannot name.
            if (slash == std::string_view::npos && dir_only) break;
            const std::string_view component = path.substr(start,
                                                           slash == std::string_view::npos ? path.npos : slash - start);
            // The last element answers for the whole component; a match on just its beginning does
            // not count.
            matched = glob.match_prefixes(component).back() != 0;
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
    }
    if (!matched) return std::nullopt;
    return !negated;
}

// The third path is shorter because patterns in an ignore file are relative to the folder that
// file is in, here .orvane. The first two are matched from the project root.
IgnoreVerdict ignore_files_verdict(const fs::path& root, std::chrono::steady_clock::time_point deadline) {
    return ignore_files_verdict({{root / ".gitignore", std::string(secrets_local_path)},
                                 {root / ".git" / "info" / "exclude", std::string(secrets_local_path)},
                                 {root / ".orvane" / ".gitignore", "secrets.local.json"}},
                                deadline);
}

}  // namespace orvane::projects
