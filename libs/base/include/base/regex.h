#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvane::base {

struct RegexOptions {
    bool case_insensitive = false;  // the same as starting the pattern with (?i)
};

// One match. Group 0 is the whole match. The views point into the searched text, which must outlive them.
class RegexMatch {
public:
    std::size_t start() const { return m_offsets[0]; }
    std::size_t end() const { return m_offsets[1]; }
    std::string_view text() const { return m_text.substr(start(), end() - start()); }
    // The pattern's groups plus one.
    std::size_t group_count() const { return m_offsets.size() / 2; }
    // None when the group took no part in the match or does not exist.
    std::optional<std::string_view> group(std::size_t index) const;

private:
    friend class Regex;
    std::string_view m_text;
    std::vector<std::size_t> m_offsets{0, 0};  // start and end of each group; npos when unset
};

// The program's one regular-expression engine: PCRE2 syntax in UTF mode with Unicode \w, \d, \s and \b,
// leftmost-first alternation, "." matching anything but a line feed and "$" only at the very end (unless
// (?m) is given). Ill-formed UTF-8 in a searched text never matches anything and is never an error.
// Every search runs under a step limit, a backtracking-depth limit and a memory limit, so that no pattern
// and text can hang or exhaust a thread: a search that hits one answers an error value.
// A Regex is immutable once compiled; copies share the compiled code and may be used from any thread.
class Regex {
public:
    // A pattern that does not compile gives an error naming the offset where compiling stopped.
    static Result<Regex> compile(std::string_view pattern, RegexOptions = {});

    Result<bool> is_match(std::string_view text) const;
    // The leftmost match that starts at `from` or later.
    Result<std::optional<RegexMatch>> find(std::string_view text, std::size_t from = 0) const;
    // Non-overlapping matches from left to right; an empty match right where the previous match ended is
    // skipped.
    Result<std::vector<RegexMatch>> find_all(std::string_view text) const;
    // The text with each match of find_all replaced by `replacement(match)`.
    Result<std::string> replace_all(std::string_view text,
                                    const std::function<std::string(const RegexMatch&)>& replacement) const;
    Result<std::string> replace_all(std::string_view text, std::string_view literal) const;

    std::size_t group_count() const;
    const std::string& pattern() const;

private:
    struct Code;
    explicit Regex(std::shared_ptr<const Code>);
    Result<bool> search(std::string_view text, std::size_t from, RegexMatch* match) const;
    std::shared_ptr<const Code> m_code;
};

}  // namespace orvane::base
