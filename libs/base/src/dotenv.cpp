/*
 * Reads dotenv text into key and value pairs and, for a file, puts them into the process
 * environment. parse() runs a Parser over the text one statement at a time and hands each pair to
 * the apply callback before reading the next, so a later line can refer to a variable set by an
 * earlier one. load_file() supplies callbacks that read and write the environment, and records the
 * names it set in a mutex-guarded list that loaded_names() copies out. find_upwards() is
 * independent of the parser.
 */
#include "base/dotenv.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "base/files.h"
#include "base/unicode.h"

namespace orvane::base::dotenv {
namespace {

struct LoadedNames {
    std::mutex mutex;
    std::vector<std::string> names;
};
LoadedNames& loaded() {
    static LoadedNames names;
    return names;
}


bool key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}
bool blank(char c) { return c == ' ' || c == '\t'; }

// A cursor over the text: m_pos only moves forward, and peek() needs at_end() to be false. The
// text and the lookup function are not copied, so both must outlive it. After a failure the
// position may be inside a statement, so parsing has to stop there.
class Parser {
public:
    Parser(std::string_view text, const std::function<std::optional<std::string>(std::string_view)>& lookup)
        : m_text(text), m_lookup(lookup) {}

    bool at_end() const { return m_pos >= m_text.size(); }

    // One statement: nullopt with m_failed unset for a blank or comment line.
    std::optional<std::pair<std::string, std::string>> next() {
        skip_blanks();
        if (at_end()) return std::nullopt;
        if (peek() == '\n' || peek() == '\r' || peek() == '#') {
            skip_line();
            return std::nullopt;
        }
        // The word is a prefix only when a blank follows, so "exported=1" and "export=1" are read
        // as ordinary keys.
        if (m_text.substr(m_pos).starts_with("export") && m_pos + 6 < m_text.size() && blank(m_text[m_pos + 6])) {
            m_pos += 6;
            skip_blanks();
        }
        const std::size_t key_start = m_pos;
        while (!at_end() && key_char(peek())) ++m_pos;
        std::string key(m_text.substr(key_start, m_pos - key_start));
        skip_blanks();
        if (key.empty() || at_end() || peek() != '=') return fail();
        ++m_pos;
        skip_blanks();
        std::string value;
        if (!read_value(value)) return fail();
        return std::pair{std::move(key), std::move(value)};
    }

    bool failed() const { return m_failed; }

private:
    char peek() const { return m_text[m_pos]; }
    void skip_blanks() {
        while (!at_end() && blank(peek())) ++m_pos;
    }
    void skip_line() {
        while (!at_end() && peek() != '\n') ++m_pos;
        if (!at_end()) ++m_pos;
    }
    std::nullopt_t fail() {
        m_failed = true;
        return std::nullopt;
    }
    // After a value: only blanks and an optional comment may follow on the line.
    bool finish_line() {
        // Takes the line break too, so that next() starts on a fresh line. Anything else after the
        // value, as in 'a' b, makes the whole statement fail.
        skip_blanks();
        if (!at_end() && peek() == '\r') ++m_pos;
        if (at_end()) return true;
        if (peek() == '#') {
            skip_line();
            return true;
        }
        if (peek() == '\n') {
            ++m_pos;
            return true;
        }
        return false;
    }

    // Appends the expansion to out and leaves m_pos behind the reference. False means a malformed
    // brace form: unclosed, empty, or holding a character that key_char() refuses.
    bool substitute(std::string& out) {
        // At a "$": "${NAME}" or "$NAME"; an unknown name expands to nothing.
        ++m_pos;
        std::string name;
        if (!at_end() && peek() == '{') {
            const std::size_t close = m_text.find('}', m_pos);
            if (close == std::string_view::npos) return false;
            name = std::string(m_text.substr(m_pos + 1, close - m_pos - 1));
            m_pos = close + 1;
            if (name.empty() || !std::ranges::all_of(name, key_char)) return false;
        } else {
            while (!at_end() && (key_char(peek()) && peek() != '.')) name += m_text[m_pos++];
            // The bare form stops at a dot, which only braces allow: "$HOST.lan" looks up HOST and
            // then copies ".lan". A "$" with no name after it stays as it is.
            if (name.empty()) {
                out += '$';
                return true;
            }
        }
        if (auto v = m_lookup(name)) out += *v;
        return true;
    }

    bool read_value(std::string& out) {
        if (at_end()) return true;
        const char q = peek();
        if (q == '\'') {
            // Single quotes take everything up to the next one literally, line breaks included,
            // with no escapes or expansion.
            const std::size_t close = m_text.find('\'', m_pos + 1);
            if (close == std::string_view::npos) return false;
            out = std::string(m_text.substr(m_pos + 1, close - m_pos - 1));
            m_pos = close + 1;
            return finish_line();
        }
        if (q == '"') {
            ++m_pos;
            while (!at_end() && peek() != '"') {
                const char c = peek();
                if (c == '\\') {
                    if (m_pos + 1 >= m_text.size()) return false;
                    const char e = m_text[m_pos + 1];
                    switch (e) {
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case '\\': case '"': case '\'': case '$': out += e; break;
                    default: return false;
                    }
                    m_pos += 2;
                } else if (c == '$') {
                    if (!substitute(out)) return false;
                } else {
                    out += c;
                    ++m_pos;
                }
            }
            if (at_end()) return false;
            ++m_pos;
            return finish_line();
        }
        // Unquoted: up to the end of the line or a " #" comment, trailing blanks dropped.
        std::size_t kept = 0;
        // kept is the length of out up to the last character that must survive: for "a b  " out
        // grows to 5 characters and kept stops at 3. Escapes and expansions also move it, so an
        // escaped trailing space stays.
        while (!at_end() && peek() != '\n' && peek() != '\r') {
            const char c = peek();
            // A "#" inside a word is data: "a#b" stays whole, while "a #b" gives "a".
            if (c == '#' && (out.empty() || blank(out.back()))) break;
            if (c == '\\') {
                if (m_pos + 1 >= m_text.size()) return false;
                const char e = m_text[m_pos + 1];
                if (e != '\\' && e != '"' && e != '\'' && e != '$' && e != ' ') return false;
                out += e;
                m_pos += 2;
                kept = out.size();
            } else if (c == '$') {
                if (!substitute(out)) return false;
                kept = out.size();
            } else if (c == '"' || c == '\'') {
                return false;
            } else {
                out += c;
                ++m_pos;
                if (!blank(c)) kept = out.size();
            }
        }
        out.resize(kept);
        return finish_line();
    }

    std::string_view m_text;
    const std::function<std::optional<std::string>(std::string_view)>& m_lookup;
    std::size_t m_pos = 0;
    bool m_failed = false;
};

}  // namespace

bool parse(std::string_view text, const std::function<std::optional<std::string>(std::string_view)>& lookup,
           const std::function<void(const std::string&, const std::string&)>& apply) {
    // Lines are checked one by one so that an invalid line still leaves the pairs before it.
    Parser parser(text, lookup);
    while (!parser.at_end()) {
        auto pair = parser.next();
        if (parser.failed()) return false;
        if (!pair) continue;
        if (!is_valid_utf8(pair->first) || !is_valid_utf8(pair->second)) return false;
        apply(pair->first, pair->second);
    }
    return true;
}

// The result tells only whether the file could be read. A malformed line ends the loading, the
// pairs before it stay set, and the return is still true.
bool load_file(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return false;
    auto lookup = [](std::string_view name) -> std::optional<std::string> {
        const char* v = std::getenv(std::string(name).c_str());
        if (v == nullptr) return std::nullopt;
        return std::string(v);
    };
    auto apply = [](const std::string& key, const std::string& value) {
        // An existing variable wins, even an empty one, and so does an earlier line: with A=1 and
        // then A=2 the value stays 1.
        if (std::getenv(key.c_str()) != nullptr) return;
        if (::setenv(key.c_str(), value.c_str(), /*overwrite=*/0) != 0) return;
        const std::lock_guard lock(loaded().mutex);
        if (std::ranges::find(loaded().names, key) == loaded().names.end()) loaded().names.push_back(key);
    };
    parse(*text, lookup, apply);
    return true;
}

std::vector<std::string> loaded_names() {
    const std::lock_guard lock(loaded().mutex);
    return loaded().names;
}

std::optional<std::filesystem::path> find_upwards(const std::filesystem::path& start,
                                                  const std::filesystem::path& relative) {
    std::error_code ec;
    // A relative start such as "a/b" ends in the empty path, which tries the current directory; an
    // absolute one ends at the root, whose parent is itself. Both are tried before the loop stops,
    // and a file system error counts as not found.
    for (std::filesystem::path dir = start;; dir = dir.parent_path()) {
        const std::filesystem::path candidate = dir / relative;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
        if (dir == dir.parent_path() || dir.empty()) return std::nullopt;
    }
}

}  // namespace orvane::base::dotenv
