/*
 * Compiles URL patterns into eight component matchers and tests parsed URLs against them. A
 * constructor string is first split into component strings by ConstructorStringParser, which
 * tokenizes leniently; UrlPattern::create then tokenizes each component string again, strictly,
 * and PatternParser turns the tokens into parts whose fixed text has gone through the URL parser,
 * so that it compares byte for byte with what a parsed Url reports. Matcher walks those parts over
 * one component of a URL, backtracking and recording captures. The eight components keep one order
 * throughout (protocol, username, password, hostname, port, pathname, search, hash), and create,
 * url_components and exec depend on it. Errors travel up as Result values through TRY.
 */
#include "base/url_pattern.h"

#include <unicode/uchar.h>

#include <functional>
#include <string>
#include <vector>

#include "url_internal.h"

namespace orvane::base {
namespace {

using url_detail::append_utf8;
using url_detail::ascii_lower;
using Part = UrlPattern::Part;
using Component = UrlPattern::Component;

// The returned unexpected value converts to the Result of whichever function returns it, so
// parsers with different value types share this one helper and its message prefix.
std::unexpected<Error> invalid(std::string message) {
    return fail(ErrorCode::InvalidData, "invalid URL pattern: " + std::move(message));
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    for (const char32_t c : text) append_utf8(out, c);
    return out;
}

// Offsets in the result count code points, not bytes, and token indexes refer to it. Ill-formed
// UTF-8 becomes U+FFFD here and causes no error.
std::u32string to_code_points(std::string_view text) {
    std::u32string out;
    std::size_t pos = 0;
    while (pos < text.size()) out += url_detail::next_code_point(text, pos);
    return out;
}

// ---- Tokenizer ----

enum class TokenType : std::uint8_t { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };
enum class TokenizePolicy : std::uint8_t { Strict, Lenient };

// The value leaves out the syntax around it, while the index points at the first character of the
// construct: ":id" at offset 4 gives index 4 and value "id", and "(.*)" gives ".*".
struct Token {
    TokenType type;
    std::size_t index;  // code point offset in the input
    std::string value;
};

// Digits are not ID_START characters, so a written name cannot begin with one. That keeps names
// apart from the numbers PatternParser gives to unnamed groups.
bool is_valid_name_code_point(char32_t c, bool first) {
    const auto cp = static_cast<UChar32>(c);
    if (first) return c == '$' || c == '_' || u_hasBinaryProperty(cp, UCHAR_ID_START);
    return c == '$' || c == 0x200C || c == 0x200D || u_hasBinaryProperty(cp, UCHAR_ID_CONTINUE);
}

// Keeps two cursors: m_index is where the token being read starts, and m_next_index is one past
// the last code point read into m_cp. add_token moves m_index on, so a step either advances or,
// under the strict policy, sets m_failed. The input is held as a view and must outlive the run.
class Tokenizer {
public:
    Tokenizer(std::u32string_view input, TokenizePolicy policy) : m_in(input), m_policy(policy) {}

    Result<std::vector<Token>> run() {
        while (m_index < m_in.size()) {
            step();
            if (m_failed) return invalid("unexpected character at " + std::to_string(m_failed_at));
        }
        // The closing End token has an empty value and the input's length as its index. Both
        // parsers rely on it: it stops their look-ahead and marks where the last component ends.
        add_token_with_default_length(TokenType::End, m_index, m_index);
        // Moves the tokens out, so a Tokenizer serves a single run.
        return std::move(m_tokens);
    }

private:
    void step() {
        seek_and_get_next_code_point(m_index);
        switch (m_cp) {
        case '*': return add_token_with_default_position_and_length(TokenType::Asterisk);
        case '+':
        case '?': return add_token_with_default_position_and_length(TokenType::OtherModifier);
        case '{': return add_token_with_default_position_and_length(TokenType::Open);
        case '}': return add_token_with_default_position_and_length(TokenType::Close);
        case '\\': {
            // A backslash at the very end has nothing to escape. The check must come before the
            // next read, which would run past the input.
            if (m_index == m_in.size() - 1) return process_tokenizing_error(m_next_index, m_index);
            const auto escaped_index = m_next_index;
            get_next_code_point();
            // The value starts after the backslash, so "\?" yields "?" with a type that parsers
            // treat as plain text and not as a modifier.
            return add_token_with_default_length(TokenType::EscapedChar, m_next_index, escaped_index);
        }
        case ':': return name();
        case '(': return regexp();
        default: return add_token_with_default_position_and_length(TokenType::Char);
        }
    }

    void name() {
        auto name_position = m_next_index;
        const auto name_start = name_position;
        while (name_position < m_in.size()) {
            seek_and_get_next_code_point(name_position);
            // The first position is compared with name_start because the first character has the
            // narrower rule. The character that ends the name is left for the next token, as
            // m_index will be set to name_position.
            if (!is_valid_name_code_point(m_cp, name_position == name_start)) break;
            name_position = m_next_index;
        }
        // No name character followed the colon, as in ":80" or "://". Under the lenient policy the
        // colon alone becomes an InvalidChar token and reading resumes right after it.
        if (name_position <= name_start) return process_tokenizing_error(name_start, m_index);
        add_token_with_default_length(TokenType::Name, name_position, name_start);
    }

    // Finds the ")" that balances the opening one by counting depth. Every error here passes
    // regexp_start and m_index, so a lenient run turns just the "(" into an InvalidChar token and
    // reads what follows as ordinary input.
    void regexp() {
        int depth = 1;
        auto regexp_position = m_next_index;
        const auto regexp_start = regexp_position;
        while (regexp_position < m_in.size()) {
            seek_and_get_next_code_point(regexp_position);
            // Regexp text must be ASCII, and a "?" right after the opening parenthesis is refused
            // because it would change the meaning of the group itself.
            if (m_cp >= 0x80 || (regexp_position == regexp_start && m_cp == '?')) {
                return process_tokenizing_error(regexp_start, m_index);
            }
            if (m_cp == '\\') {
                if (regexp_position == m_in.size() - 1) return process_tokenizing_error(regexp_start, m_index);
                get_next_code_point();
                if (m_cp >= 0x80) return process_tokenizing_error(regexp_start, m_index);
                // Jumps over the escaped character, so "\)" does not close the group and "\(" does
                // not open one.
                regexp_position = m_next_index;
                continue;
            }
            if (m_cp == ')') {
                if (--depth == 0) {
                    regexp_position = m_next_index;
                    break;
                }
            } else if (m_cp == '(') {
                ++depth;
                if (regexp_position == m_in.size() - 1) return process_tokenizing_error(regexp_start, m_index);
                const auto temporary_position = m_next_index;
                get_next_code_point();
                // A nested parenthesis has to start with "(?". A plain "(" would add a capture of
                // its own inside the group.
                if (m_cp != '?') return process_tokenizing_error(regexp_start, m_index);
                // Steps back so that the loop reads the "?" again as the next character; it was
                // only peeked at.
                m_next_index = temporary_position;
            }
            regexp_position = m_next_index;
        }
        if (depth != 0) return process_tokenizing_error(regexp_start, m_index);
        // regexp_position is one past the closing parenthesis and the length leaves that out. For
        // "(abc)" at offset 0 the start is 1, the position 5 and the length 5 - 1 - 1 = 3. A
        // length of 0, from "()", is an error.
        const auto regexp_length = regexp_position - regexp_start - 1;
        if (regexp_length == 0) return process_tokenizing_error(regexp_start, m_index);
        add_token(TokenType::Regexp, regexp_position, regexp_start, regexp_length);
    }

    void get_next_code_point() { m_cp = m_in[m_next_index++]; }
    void seek_and_get_next_code_point(std::size_t index) {
        m_next_index = index;
        get_next_code_point();
    }
    void add_token(TokenType type, std::size_t next_position, std::size_t value_position, std::size_t value_length) {
        m_tokens.push_back({type, m_index, to_utf8(m_in.substr(value_position, value_length))});
        m_index = next_position;
    }
    void add_token_with_default_length(TokenType type, std::size_t next_position, std::size_t value_position) {
        add_token(type, next_position, value_position, next_position - value_position);
    }
    void add_token_with_default_position_and_length(TokenType type) {
        add_token_with_default_length(type, m_next_index, m_index);
    }
    // Under the strict policy no token is added and m_index stays put, so run must test m_failed
    // after the step or it would loop on the same character.
    void process_tokenizing_error(std::size_t next_position, std::size_t value_position) {
        if (m_policy == TokenizePolicy::Strict) {
            m_failed = true;
            m_failed_at = value_position;
            return;
        }
        add_token_with_default_length(TokenType::InvalidChar, next_position, value_position);
    }

    std::u32string_view m_in;
    TokenizePolicy m_policy;
    std::vector<Token> m_tokens;
    std::size_t m_index = 0, m_next_index = 0;
    char32_t m_cp = 0;
    bool m_failed = false;
    std::size_t m_failed_at = 0;
};

// ---- Pattern strings to parts ----

using EncodingCallback = std::function<Result<std::string>(std::string_view)>;

// The delimiter is the character a bare ":name" may not cross. The prefix is the one character
// that, written directly before a group, becomes part of that group and so shares its modifier.
struct CompileOptions {
    std::optional<char> delimiter;
    std::string prefix;
    bool ignore_case = false;
};

// With no delimiter a segment wildcard may run to the end of the component, and with an empty
// prefix the text before a group stays separate fixed text.
const CompileOptions default_options{};
const CompileOptions hostname_options{'.', "", false};
const CompileOptions pathname_options{'/', "/", false};

constexpr std::string_view full_wildcard_regexp = ".*";

// The result is not executed. It serves as a canonical spelling that add_part compares with a
// group's text: "/" gives "[^\/]+?", and no delimiter gives "[^]+?".
std::string segment_wildcard_regexp(const CompileOptions& options) {
    std::string out = "[^";
    if (options.delimiter) {
        if (std::string_view(".+*?^${}()[]|/\\").find(*options.delimiter) != std::string_view::npos) out += '\\';
        out += *options.delimiter;
    }
    out += "]+?";
    return out;
}

// Reads the tokens once from left to right and builds the parts. Plain characters collect in
// m_pending_fixed_value until a group or the end forces them out as one part. Token pointers stay
// valid during the run because m_tokens is not modified after construction; the options are held
// by reference and must outlive the parser.
class PatternParser {
public:
    PatternParser(std::vector<Token> tokens, const CompileOptions& options, EncodingCallback encode)
        : m_tokens(std::move(tokens)), m_options(options), m_encode(std::move(encode)),
          m_segment_wildcard_regexp(segment_wildcard_regexp(options)) {}

    Result<std::vector<Part>> run() {
        while (m_index < m_tokens.size()) {
            // Takes a character before knowing whether a group follows, since it may be that
            // group's prefix. If no group follows, the same token is used below as fixed text.
            const Token* char_token = try_consume(TokenType::Char);
            const Token* name_token = try_consume(TokenType::Name);
            const Token* regexp_or_wildcard_token = try_consume_regexp_or_wildcard(name_token);
            if (name_token || regexp_or_wildcard_token) {
                std::string prefix = char_token ? char_token->value : "";
                // In a pathname, "/:id?" keeps "/" as the group's prefix, so the slash is optional
                // together with the id. In "/a-:id" the "-" is not the configured prefix, so it
                // joins the pending text and is required whatever the modifier says.
                if (!prefix.empty() && prefix != m_options.prefix) {
                    m_pending_fixed_value += prefix;
                    prefix.clear();
                }
                TRY(maybe_add_part_from_pending_fixed_value());
                const Token* modifier_token = try_consume_modifier();
                TRY(add_part(prefix, name_token, regexp_or_wildcard_token, "", modifier_token));
                continue;
            }
            const Token* fixed_token = char_token ? char_token : try_consume(TokenType::EscapedChar);
            if (fixed_token) {
                m_pending_fixed_value += fixed_token->value;
                continue;
            }
            // Inside braces the order is text, group, text, and the first two or all three may be
            // absent. A nested "{" fits none of them and fails at the required Close.
            if (try_consume(TokenType::Open)) {
                const std::string prefix = consume_text();
                name_token = try_consume(TokenType::Name);
                regexp_or_wildcard_token = try_consume_regexp_or_wildcard(name_token);
                const std::string suffix = consume_text();
                TRY(consume_required(TokenType::Close));
                const Token* modifier_token = try_consume_modifier();
                TRY(add_part(prefix, name_token, regexp_or_wildcard_token, suffix, modifier_token));
                continue;
            }
            // What is left must be the end of the pattern. A stray "}" or a modifier with nothing
            // to modify fails here with its own offset.
            TRY(maybe_add_part_from_pending_fixed_value());
            TRY(consume_required(TokenType::End));
        }
        return std::move(m_parts);
    }

private:
    // Needs no bounds check: End is the last token, and once it is consumed the loop in run stops
    // before another read.
    const Token* try_consume(TokenType type) {
        if (m_tokens[m_index].type != type) return nullptr;
        return &m_tokens[m_index++];
    }
    const Token* try_consume_modifier() {
        if (const Token* token = try_consume(TokenType::OtherModifier)) return token;
        return try_consume(TokenType::Asterisk);
    }
    const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
        const Token* token = try_consume(TokenType::Regexp);
        // After a name the "*" is left alone to be read as a modifier, so ":id*" is a repeated
        // group. Without a name it is a wildcard, and in "**" the second star is the modifier.
        if (!name_token && !token) token = try_consume(TokenType::Asterisk);
        return token;
    }
    Result<void> consume_required(TokenType type) {
        if (!try_consume(type)) {
            // A failed try_consume does not advance, so m_index still points at the offending
            // token for the message.
            return invalid("unexpected \"" + m_tokens[m_index].value + "\" at " + std::to_string(m_tokens[m_index].index));
        }
        return {};
    }
    std::string consume_text() {
        std::string result;
        while (true) {
            const Token* token = try_consume(TokenType::Char);
            if (!token) token = try_consume(TokenType::EscapedChar);
            if (!token) break;
            result += token->value;
        }
        return result;
    }
    Result<void> maybe_add_part_from_pending_fixed_value() {
        if (m_pending_fixed_value.empty()) return {};
        // The run is encoded in one piece because canonicalization depends on neighbouring
        // characters: "/a/../b" becomes "/b", which could not come out of encoding single
        // characters.
        auto encoded = TRY(m_encode(m_pending_fixed_value));
        m_pending_fixed_value.clear();
        m_parts.push_back({Part::Type::FixedText, Part::Modifier::None, std::move(encoded), {}, {}, {}});
        return {};
    }

    // Turns one group, or one braced piece of text, into a part. A missing modifier token means
    // exactly once. The suffix matters only when there is a name, regexp or wildcard, since
    // otherwise consume_text has already put the whole text into the prefix.
    Result<void> add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard_token,
                          const std::string& suffix, const Token* modifier_token) {
        auto modifier = Part::Modifier::None;
        if (modifier_token) {
            if (modifier_token->value == "?") modifier = Part::Modifier::Optional;
            else if (modifier_token->value == "*") modifier = Part::Modifier::ZeroOrMore;
            else modifier = Part::Modifier::OneOrMore;
        }
        // "{foo}" without a modifier is the same as "foo", so it joins the pending text and is
        // encoded together with its neighbours.
        if (!name_token && !regexp_or_wildcard_token && modifier == Part::Modifier::None) {
            m_pending_fixed_value += prefix;
            return {};
        }
        // Text collected earlier has to become a part first, or it would end up behind this one.
        TRY(maybe_add_part_from_pending_fixed_value());
        if (!name_token && !regexp_or_wildcard_token) {
            // "{}?" repeats nothing and adds no part.
            if (prefix.empty()) return {};
            auto encoded = TRY(m_encode(prefix));
            m_parts.push_back({Part::Type::FixedText, modifier, std::move(encoded), {}, {}, {}});
            return {};
        }
        std::string regexp_value;
        if (!regexp_or_wildcard_token) {
            regexp_value = m_segment_wildcard_regexp;
        } else if (regexp_or_wildcard_token->type == TokenType::Asterisk) {
            regexp_value = full_wildcard_regexp;
        } else {
            regexp_value = regexp_or_wildcard_token->value;
        }
        Part::Type type;
        // Classified by text, so a group spelled exactly like a wildcard is accepted: "(.*)"
        // equals "*", and in a pathname "([^\/]+?)" equals an unnamed segment wildcard. Other
        // regexps are refused, as Matcher has no regexp engine.
        if (regexp_value == m_segment_wildcard_regexp) {
            type = Part::Type::SegmentWildcard;
        } else if (regexp_value == full_wildcard_regexp) {
            type = Part::Type::FullWildcard;
        } else {
            return invalid("regular expression groups are not supported: (" + regexp_value + ")");
        }
        std::string name;
        if (name_token) {
            name = name_token->value;
        } else {
            name = std::to_string(m_next_numeric_name++);
        }
        for (const Part& part : m_parts) {
            if (part.type != Part::Type::FixedText && part.name == name) return invalid("duplicate group name " + name);
        }
        // Prefix and suffix are encoded apart from each other and are often empty, so an encoding
        // callback must accept an empty string.
        auto encoded_prefix = TRY(m_encode(prefix));
        auto encoded_suffix = TRY(m_encode(suffix));
        m_parts.push_back({type, modifier, {}, std::move(name), std::move(encoded_prefix), std::move(encoded_suffix)});
        return {};
    }

    std::vector<Token> m_tokens;
    const CompileOptions& m_options;
    EncodingCallback m_encode;
    std::string m_segment_wildcard_regexp;
    std::vector<Part> m_parts;
    std::string m_pending_fixed_value;
    std::size_t m_index = 0;
    std::size_t m_next_numeric_name = 0;
};

// The code points must stay alive while the tokenizer views them; the tokens own their strings.
// Delimiter and case flag are copied into the component because matching happens long after the
// options are gone.
Result<Component> compile_component(std::string_view input, const EncodingCallback& encode, const CompileOptions& options) {
    const auto code_points = to_code_points(input);
    auto tokens = TRY(Tokenizer(code_points, TokenizePolicy::Strict).run());
    Component component;
    component.parts = TRY(PatternParser(std::move(tokens), options, encode).run());
    component.delimiter = options.delimiter;
    component.ignore_case = options.ignore_case;
    return component;
}

// ---- Matching ----
//
// A component's parts stand for the anchored regular expression the standard builds from them, and
// are matched here with the same priorities (greedy modifiers and "*", lazy segment wildcards), so
// that groups capture what the standard's expression would. Component inputs come from a parsed
// URL and hold no line breaks, so "*" may take any code point. Failed (part, position) states are
// remembered, which bounds the work at parts × length² even for patterns full of wildcards.

class Matcher {
public:
    // m_failed has one bit for each part index, including the one past the end, each position,
    // including the end of the input, and each of two phases. The group slots are sized here and
    // not resized later, so match_part can hold a reference to one across recursion.
    Matcher(const Component& component, std::string_view input)
        : m_component(component), m_in(input), m_failed((component.parts.size() + 1) * (input.size() + 1) * 2) {
        std::size_t groups = 0;
        for (const Part& part : component.parts) {
            m_group_index.push_back(groups);
            if (part.type != Part::Type::FixedText) ++groups;
        }
        m_groups.resize(groups);
    }

    bool run() { return match_from(0, 0); }
    // The views point into the input given to the constructor, so they must be copied before that
    // string goes away. They are meaningful after run has returned true.
    const std::vector<std::optional<std::string_view>>& groups() const { return m_groups; }

private:
    bool literal_at(std::size_t pos, std::string_view text) const {
        // Testing pos first keeps the unsigned subtraction from wrapping around.
        if (pos > m_in.size() || m_in.size() - pos < text.size()) return false;
        if (!m_component.ignore_case) return m_in.compare(pos, text.size(), text) == 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Case folding covers ASCII letters only; other bytes must be equal.
            if (ascii_lower(m_in[pos + i]) != ascii_lower(text[i])) return false;
        }
        return true;
    }

    // Moves at least one byte and then over UTF-8 continuation bytes, so a wildcard cannot end
    // inside a character: from the start of a two-byte character at 3 it goes to 5.
    // previous_boundary mirrors it and needs pos above 0.
    std::size_t next_boundary(std::size_t pos) const {
        do ++pos;
        while (pos < m_in.size() && is_continuation_byte(pos));
        return pos;
    }
    std::size_t previous_boundary(std::size_t pos) const {
        do --pos;
        while (pos > 0 && is_continuation_byte(pos));
        return pos;
    }
    bool is_continuation_byte(std::size_t pos) const { return (static_cast<unsigned char>(m_in[pos]) & 0xC0) == 0x80; }

    // Where a segment wildcard starting at `start` may end at the latest.
    std::size_t segment_limit(std::size_t start) const {
        // The delimiter is optional. A character never equals an empty optional, so without a
        // delimiter the limit is the end of the input.
        std::size_t pos = start;
        while (pos < m_in.size() && m_in[pos] != m_component.delimiter) pos = next_boundary(pos);
        return pos;
    }

    // Calls `next(end)` for each place one wildcard starting at `start` may end, in the order the
    // standard's expression tries them (a full wildcard greedy, a segment wildcard lazy), until it
    // returns true.
    template <typename Next>
    bool each_wildcard_end(const Part& part, std::size_t start, Next&& next) const {
        if (part.type == Part::Type::FullWildcard) return each_end_longest_first(start, m_in.size(), next);
        // A segment wildcard takes at least one character, so the first end tried is one character
        // past the start. With input "ab/c", delimiter "/" and start 0, the ends tried are 1 and
        // 2; a full wildcard would try 4, 3, 2, 1, 0.
        const std::size_t limit = segment_limit(start);
        for (std::size_t pos = start; pos < limit;) {
            pos = next_boundary(pos);
            if (next(pos)) return true;
        }
        return false;
    }

    // The same for a repeated wildcard with nothing between the repetitions: that covers exactly the
    // spans of one longer wildcard, and the greedy repetition tries them longest first.
    template <typename Next>
    bool each_repeated_wildcard_end(const Part& part, std::size_t start, bool at_least_one, Next&& next) const {
        // A full wildcard matches the empty string, so even "one or more" may end at the start and
        // at_least_one has no influence.
        if (part.type == Part::Type::FullWildcard) return each_end_longest_first(start, m_in.size(), next);
        const std::size_t limit = segment_limit(start);
        if (limit == start) return !at_least_one && next(start);
        // The empty span comes last and only when zero rounds are allowed, because greedy
        // repetition prefers any longer one.
        if (!each_end_longest_first(next_boundary(start), limit, next)) return !at_least_one && next(start);
        return true;
    }

    template <typename Next>
    bool each_end_longest_first(std::size_t shortest, std::size_t longest, Next&& next) const {
        for (std::size_t pos = longest;; pos = previous_boundary(pos)) {
            if (next(pos)) return true;
            // Tested before stepping back, so previous_boundary is not called at position 0.
            if (pos <= shortest) return false;
        }
    }

    // Memoised failures: phase 0 is the start of part `index`, phase 1 a point inside a repeated
    // group with prefix or suffix, just after one of its wildcards.
    bool failed_before(std::size_t index, std::size_t pos, std::size_t phase) const {
        // Lays the table out by part, then position, then phase. With an input of 5 bytes, part 1,
        // position 2 and phase 1 use bit (1 * 6 + 2) * 2 + 1 = 17.
        return m_failed[(index * (m_in.size() + 1) + pos) * 2 + phase];
    }
    void mark_failed(std::size_t index, std::size_t pos, std::size_t phase) {
        m_failed[(index * (m_in.size() + 1) + pos) * 2 + phase] = true;
    }

    // Matches the parts from index onward against the input from pos onward. Whether that succeeds
    // does not depend on what earlier groups captured, which is what lets a failure be remembered
    // by part and position alone. Reaching the last part counts only at the end of the input, so a
    // match covers the whole component.
    bool match_from(std::size_t index, std::size_t pos) {
        if (index == m_component.parts.size()) return pos == m_in.size();
        if (failed_before(index, pos, 0)) return false;
        if (match_part(index, pos)) return true;
        mark_failed(index, pos, 0);
        return false;
    }

    // Tries the ways one part can match and hands each to match_from for the rest, so backtracking
    // is the return of false. Skipping an optional part is tried last, which makes the modifiers
    // greedy.
    bool match_part(std::size_t index, std::size_t pos) {
        const Part& part = m_component.parts[index];
        const bool repeated = part.modifier == Part::Modifier::ZeroOrMore || part.modifier == Part::Modifier::OneOrMore;
        const bool optional = part.modifier == Part::Modifier::Optional || part.modifier == Part::Modifier::ZeroOrMore;

        if (part.type == Part::Type::FixedText) {
            // Empty text matches without moving. It must be handled before the counting loop
            // below, which would otherwise find it at the same place forever.
            if (part.value.empty()) return match_from(index + 1, pos);
            if (!repeated) {
                if (literal_at(pos, part.value) && match_from(index + 1, pos + part.value.size())) return true;
                return optional && match_from(index + 1, pos);
            }
            std::size_t count = 0;
            while (literal_at(pos + count * part.value.size(), part.value)) ++count;
            // Counts down from the most repetitions to the fewest allowed. The comparison sees n
            // before the decrement: with a count of 2 the body runs for 2, 1 and 0 if the text is
            // optional, and for 2 and 1 if it is not.
            for (std::size_t n = count + 1; n-- > (optional ? 0u : 1u);) {
                if (match_from(index + 1, pos + n * part.value.size())) return true;
            }
            return false;
        }

        // The slot is written before the rest is matched and overwritten by later attempts, so
        // after success it holds the span that led to the match.
        auto& group = m_groups[m_group_index[index]];
        if (literal_at(pos, part.prefix)) {
            const std::size_t start = pos + part.prefix.size();
            bool matched = false;
            // Repetitions with nothing between them need no round-by-round search, since their
            // combined span is one stretch of characters.
            if (repeated && part.prefix.empty() && part.suffix.empty()) {
                matched = each_repeated_wildcard_end(part, start, !optional, [&](std::size_t end) {
                    group = m_in.substr(start, end - start);
                    return match_from(index + 1, end);
                });
            } else if (repeated) {
                matched = each_wildcard_end(part, start, [&](std::size_t end) { return repeat_from(index, start, end); });
            } else {
                matched = each_wildcard_end(part, start, [&](std::size_t end) {
                    if (!literal_at(end, part.suffix)) return false;
                    group = m_in.substr(start, end - start);
                    return match_from(index + 1, end + part.suffix.size());
                });
            }
            if (matched) return true;
        }
        // Clears what failed attempts left behind, so a group that is skipped is reported as unset
        // and not with a stale capture.
        group.reset();
        return optional && match_from(index + 1, pos);
    }

    // Inside "prefix (wildcard (suffix prefix wildcard)*) suffix" after a wildcard that ended at
    // `pos`: one more round first (greedy), else close the group. `start` is where the group began.
    bool repeat_from(std::size_t index, std::size_t start, std::size_t pos) {
        // The start is not part of the key. It affects only the captured text, not whether the
        // rest can match.
        if (failed_before(index, pos, 1)) return false;
        const Part& part = m_component.parts[index];
        if (literal_at(pos, part.suffix) && literal_at(pos + part.suffix.size(), part.prefix)) {
            // Another round moves forward by at least the suffix and prefix, which are not both
            // empty on this path, so the recursion ends. For "/:p+" on "/a/b" the group starts at
            // 1, the first round ends at 2, the "/" leads to a second round ending at 4, and the
            // capture is "a/b".
            const std::size_t next = pos + part.suffix.size() + part.prefix.size();
            if (each_wildcard_end(part, next, [&](std::size_t end) { return repeat_from(index, start, end); })) {
                return true;
            }
        }
        if (literal_at(pos, part.suffix)) {
            // The capture runs from the first wildcard to the last one, with the suffixes and
            // prefixes between rounds included and the outermost ones left out.
            m_groups[m_group_index[index]] = m_in.substr(start, pos - start);
            if (match_from(index + 1, pos + part.suffix.size())) return true;
        }
        mark_failed(index, pos, 1);
        return false;
    }

    const Component& m_component;
    std::string_view m_in;
    std::vector<bool> m_failed;
    std::vector<std::size_t> m_group_index;  // per part: its group's slot (groups are numbered in order)
    std::vector<std::optional<std::string_view>> m_groups;
};

// Answers yes or no without captures. The shortcuts give the result Matcher would give but skip
// its table; exec needs the groups and goes to Matcher directly.
bool component_matches(const Component& component, std::string_view input) {
    // Most components are a lone "*" (every component a pattern leaves out) or plain text.
    if (component.parts.size() == 1 && component.parts[0].modifier == Part::Modifier::None) {
        const Part& part = component.parts[0];
        if (part.type == Part::Type::FullWildcard && part.prefix.empty() && part.suffix.empty()) return true;
        if (part.type == Part::Type::FixedText && !component.ignore_case) return input == part.value;
    }
    // A component compiled from an empty string has no parts and matches only an empty input.
    if (component.parts.empty()) return input.empty();
    return Matcher(component, input).run();
}

// ---- Canonicalization of fixed text, through the URL parser ----

// The record that canonicalization edits a copy of.
Url dummy_url() {
    static const Url dummy = *Url::parse("https://dummy.invalid/");  // NOLINT(bugprone-unchecked-optional-access): a constant that parses
    return dummy;
}

// Lets the full URL parser judge the scheme by placing the value in front of a fixed host, then
// reads back the normalized form: "HTTP" becomes "http".
Result<std::string> canonicalize_protocol(std::string_view value) {
    if (value.empty()) return std::string();
    const auto url = Url::parse(std::string(value) + "://dummy.invalid/");
    if (!url) return invalid("bad protocol \"" + std::string(value) + "\"");
    return url->scheme();
}

Result<std::string> canonicalize_username(std::string_view value) {
    if (value.empty()) return std::string();
    auto url = dummy_url();
    url.set_username(value);
    return url.username();
}

Result<std::string> canonicalize_password(std::string_view value) {
    if (value.empty()) return std::string();
    auto url = dummy_url();
    url.set_password(value);
    return url.password();
}

Result<std::string> canonicalize_hostname(std::string_view value) {
    // Empty prefixes and suffixes of groups arrive here too and must succeed, whereas the URL
    // parser refuses an empty host for a special scheme such as the dummy's.
    if (value.empty()) return std::string();
    auto url = dummy_url();
    if (UrlParser::run(value, nullptr, url, UrlState::Hostname) == UrlParser::Result::Failure) {
        return invalid("bad hostname \"" + std::string(value) + "\"");
    }
    return url.hostname();
}

// Checks characters and not the address as a whole, because a piece between groups may be just
// part of an address, such as "[::" before a wildcard. Letters are lowered to agree with the
// serialized form of a host.
Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string out;
    for (const char c : value) {
        if (!url_detail::is_ascii_hex_digit(c) && c != '[' && c != ']' && c != ':') {
            return invalid("bad IPv6 hostname \"" + std::string(value) + "\"");
        }
        out += ascii_lower(c);
    }
    return out;
}

Result<std::string> canonicalize_port(std::string_view value) {
    if (value.empty()) return std::string();
    auto url = dummy_url();
    if (UrlParser::run(value, nullptr, url, UrlState::Port) == UrlParser::Result::Failure) {
        return invalid("bad port \"" + std::string(value) + "\"");
    }
    return url.port();
}

std::optional<std::string> parse_pathname(const std::string& text) {
    auto url = dummy_url();
    // The dummy already has the path "/", and new segments would be added behind it if it were not
    // cleared.
    UrlParser::clear_path(url);
    if (UrlParser::run(text, nullptr, url, UrlState::PathStart) == UrlParser::Result::Failure) return std::nullopt;
    return url.pathname();
}

Result<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    const auto bad = [&] { return invalid("bad pathname \"" + std::string(value) + "\""); };
    if (value.front() == '/') {
        auto result = parse_pathname(std::string(value));
        if (!result) return bad();
        return std::move(*result);
    }
    // A piece that does not start with "/" goes behind a marker ("/-", glued to its first segment),
    // which keeps the parser from adding its own slash or folding a leading dot segment, and is cut
    // off again. A ".." that removes the marker climbs above the piece's start, which nothing here
    // can resolve; two different markers tell that case apart, since it loses both.
    const std::string text(value);
    const auto with_minus = parse_pathname("/-" + text);
    const auto with_plus = parse_pathname("/+" + text);
    if (!with_minus || !with_plus) return bad();
    // "a/./b" becomes "/-a/b" and is cut to "a/b". "x/../-y" shows why two markers are needed: the
    // first text gives "/-y", which looks intact, but the second gives "/-y" as well and has lost
    // its "/+".
    if (!with_minus->starts_with("/-") || !with_plus->starts_with("/+")) {
        return invalid("pathname \"" + text + "\" goes above its own start with \"..\"");
    }
    return with_minus->substr(2);
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    auto url = dummy_url();
    // Gives the record an opaque path to append to, in place of the dummy's list of segments.
    UrlParser::set_opaque_path(url, "");
    if (UrlParser::run(value, nullptr, url, UrlState::OpaquePath) == UrlParser::Result::Failure) {
        return invalid("bad pathname \"" + std::string(value) + "\"");
    }
    return url.pathname();
}

Result<std::string> canonicalize_search(std::string_view value) {
    if (value.empty()) return std::string();
    auto url = dummy_url();
    // Replaces the absent query with an empty one for the parser to fill. The result of the run is
    // not checked, since the query state of the URL Standard has no failure; the same goes for the
    // fragment below.
    UrlParser::set_query(url, "");
    UrlParser::run(value, nullptr, url, UrlState::Query);
    return url.query().value_or("");
}

Result<std::string> canonicalize_hash(std::string_view value) {
    if (value.empty()) return std::string();
    auto url = dummy_url();
    UrlParser::set_fragment(url, "");
    UrlParser::run(value, nullptr, url, UrlState::Fragment);
    return url.fragment().value_or("");
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// Asks whether the pattern can match a special scheme, not whether its text is one: "http{s}?" and
// "*" both qualify. The answer decides how the pathname is compiled and what a constructor
// string's left-out path means.
bool protocol_component_matches_a_special_scheme(const Component& protocol) {
    for (const std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
        if (component_matches(protocol, scheme)) return true;
    }
    return false;
}

// ---- Constructor strings ----

class ConstructorStringParser {
public:
    // The input is kept as code points because token indexes count them, and make_component_string
    // cuts the components out by those indexes.
    explicit ConstructorStringParser(std::string_view input) : m_input(to_code_points(input)) {}

    Result<UrlPatternInit> run() {
        m_tokens = TRY(Tokenizer(m_input, TokenizePolicy::Lenient).run());
        while (m_token_index < m_tokens.size()) {
            // One token per round is the default. change_state and rewind set the increment to 0,
            // because they have already placed m_token_index on the token to look at next.
            m_token_increment = 1;
            if (m_tokens[m_token_index].type == TokenType::End) {
                // The end was reached without a protocol delimiter, so the text is a relative
                // pattern. Reading starts again from the first token, as a hash, a search or else
                // a pathname.
                if (m_state == State::Init) {
                    rewind();
                    if (is_hash_prefix()) {
                        change_state(State::Hash, 1);
                    } else if (is_search_prefix()) {
                        change_state(State::Search, 1);
                    } else {
                        change_state(State::Pathname, 0);
                    }
                    m_token_index += m_token_increment;
                    continue;
                }
                // No "@", "/", "?" or "#" turned up, so what was scanned is the hostname and
                // perhaps a port, and is read again as such.
                if (m_state == State::Authority) {
                    rewind_and_set_state(State::Hostname);
                    m_token_index += m_token_increment;
                    continue;
                }
                change_state(State::Done, 0);
                break;
            }
            // Delimiters inside braces do not split the string, so tokens are skipped until the
            // group closes; the "}" itself goes on to step, where it matches no delimiter.
            if (m_tokens[m_token_index].type == TokenType::Open) {
                ++m_group_depth;
                m_token_index += m_token_increment;
                continue;
            }
            if (m_group_depth > 0) {
                if (m_tokens[m_token_index].type == TokenType::Close) {
                    --m_group_depth;
                } else {
                    m_token_index += m_token_increment;
                    continue;
                }
            }
            TRY(step());
            m_token_index += m_token_increment;
        }
        // A pattern that names a host but no port means the default port, which a Url reports as
        // an empty string. Left unset, it would become "*" in create and match every port.
        if (m_result.hostname && !m_result.port) m_result.port = "";
        return std::move(m_result);
    }

private:
    enum class State : std::uint8_t { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

    Result<void> step() {
        switch (m_state) {
        case State::Init:
            // The first pass only establishes that there is a ":" delimiter. The tokens are then
            // read again in the Protocol state so that its text is recorded from the start.
            if (is_non_special_pattern_char(m_token_index, ":")) rewind_and_set_state(State::Protocol);
            break;
        case State::Protocol:
            if (is_non_special_pattern_char(m_token_index, ":")) {
                // Compiled here just to learn whether it can match a special scheme; create
                // compiles the text again for the pattern itself.
                const auto protocol = TRY(compile_component(make_component_string(), canonicalize_protocol, default_options));
                m_protocol_matches_a_special_scheme = protocol_component_matches_a_special_scheme(protocol);
                State next_state = State::Pathname;
                std::size_t skip = 1;
                if (is_non_special_pattern_char(m_token_index + 1, "/") &&
                    is_non_special_pattern_char(m_token_index + 2, "/")) {
                    next_state = State::Authority;
                    skip = 3;
                } else if (m_protocol_matches_a_special_scheme) {
                    next_state = State::Authority;
                }
                change_state(next_state, skip);
            }
            break;
        case State::Authority:
            // This state only looks ahead: an "@" means credentials come first, a delimiter before
            // it means there are none. Both cases rewind so the text is read in the right state.
            if (is_non_special_pattern_char(m_token_index, "@")) {
                rewind_and_set_state(State::Username);
            } else if (is_non_special_pattern_char(m_token_index, "/") || is_search_prefix() || is_hash_prefix()) {
                rewind_and_set_state(State::Hostname);
            }
            break;
        case State::Username:
            if (is_non_special_pattern_char(m_token_index, ":")) {
                change_state(State::Password, 1);
            } else if (is_non_special_pattern_char(m_token_index, "@")) {
                change_state(State::Hostname, 1);
            }
            break;
        case State::Password:
            if (is_non_special_pattern_char(m_token_index, "@")) change_state(State::Hostname, 1);
            break;
        case State::Hostname:
            if (is_non_special_pattern_char(m_token_index, "[")) {
                // Colons between the brackets of an IPv6 address belong to the host, so ":" starts
                // the port only at depth 0.
                ++m_hostname_ipv6_bracket_depth;
            } else if (is_non_special_pattern_char(m_token_index, "]")) {
                --m_hostname_ipv6_bracket_depth;
            } else if (is_non_special_pattern_char(m_token_index, ":") && m_hostname_ipv6_bracket_depth == 0) {
                change_state(State::Port, 1);
            } else if (is_non_special_pattern_char(m_token_index, "/")) {
                // The "/" is not skipped because it is part of the pathname, whereas ":", "?" and
                // "#" are separators and are dropped.
                change_state(State::Pathname, 0);
            } else if (is_search_prefix()) {
                change_state(State::Search, 1);
            } else if (is_hash_prefix()) {
                change_state(State::Hash, 1);
            }
            break;
        case State::Port:
            if (is_non_special_pattern_char(m_token_index, "/")) {
                change_state(State::Pathname, 0);
            } else if (is_search_prefix()) {
                change_state(State::Search, 1);
            } else if (is_hash_prefix()) {
                change_state(State::Hash, 1);
            }
            break;
        case State::Pathname:
            if (is_search_prefix()) {
                change_state(State::Search, 1);
            } else if (is_hash_prefix()) {
                change_state(State::Hash, 1);
            }
            break;
        case State::Search:
            if (is_hash_prefix()) change_state(State::Hash, 1);
            break;
        case State::Hash:
        case State::Done:
            break;
        }
        return {};
    }

    // Init, Authority and Done collect no text of their own and give null, which change_state
    // takes as nothing to store.
    std::optional<std::string>* field(State state) {
        switch (state) {
        case State::Protocol: return &m_result.protocol;
        case State::Username: return &m_result.username;
        case State::Password: return &m_result.password;
        case State::Hostname: return &m_result.hostname;
        case State::Port: return &m_result.port;
        case State::Pathname: return &m_result.pathname;
        case State::Search: return &m_result.search;
        case State::Hash: return &m_result.hash;
        default: return nullptr;
        }
    }

    void change_state(State new_state, std::size_t skip) {
        // Has to run before the indexes move, since the text reaches from m_component_start up to
        // the current token, which is not included.
        if (auto* current = field(m_state)) *current = make_component_string();
        if (m_state != State::Init && new_state != State::Done) {
            const bool before_host = m_state == State::Protocol || m_state == State::Authority ||
                                     m_state == State::Username || m_state == State::Password;
            const bool before_path = before_host || m_state == State::Hostname || m_state == State::Port;
            if (before_host &&
                (new_state == State::Port || new_state == State::Pathname || new_state == State::Search ||
                 new_state == State::Hash) &&
                !m_result.hostname) {
                m_result.hostname = "";
            }
            if (before_path && (new_state == State::Search || new_state == State::Hash) && !m_result.pathname) {
                m_result.pathname = m_protocol_matches_a_special_scheme ? "/" : "";
            }
            if ((before_path || m_state == State::Pathname) && new_state == State::Hash && !m_result.search) {
                m_result.search = "";
            }
        }
        m_state = new_state;
        m_token_index += skip;
        m_component_start = m_token_index;
        m_token_increment = 0;
    }

    void rewind() {
        m_token_index = m_component_start;
        m_token_increment = 0;
    }
    void rewind_and_set_state(State state) {
        rewind();
        m_state = state;
    }

    // Indexes past the end give the End token, so looking one or two tokens ahead needs no length
    // check.
    const Token& safe_token(std::size_t index) const {
        return index < m_tokens.size() ? m_tokens[index] : m_tokens.back();
    }
    // True for a character that stands for itself. Modifiers, braces, names and groups do not
    // count, whatever their value is.
    bool is_non_special_pattern_char(std::size_t index, std::string_view value) const {
        const Token& token = safe_token(index);
        return token.value == value &&
               (token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
                token.type == TokenType::InvalidChar);
    }
    bool is_search_prefix() const {
        if (is_non_special_pattern_char(m_token_index, "?")) return true;
        // A "?" is usually a modifier token. It begins the search unless the token before it could
        // be modified: in "/a?b" it does, in "/:id?" it makes the group optional. Writing "\?"
        // after a group forces a search.
        if (m_tokens[m_token_index].value != "?") return false;
        if (m_token_index == 0) return true;
        const TokenType previous = safe_token(m_token_index - 1).type;
        return previous != TokenType::Name && previous != TokenType::Regexp && previous != TokenType::Close &&
               previous != TokenType::Asterisk;
    }
    bool is_hash_prefix() const { return is_non_special_pattern_char(m_token_index, "#"); }

    std::string make_component_string() const {
        const std::size_t end = m_tokens[m_token_index].index;
        const std::size_t start = safe_token(m_component_start).index;
        return to_utf8(std::u32string_view(m_input).substr(start, end - start));
    }

    std::u32string m_input;
    std::vector<Token> m_tokens;
    UrlPatternInit m_result;
    std::size_t m_component_start = 0, m_token_index = 0, m_token_increment = 1;
    int m_group_depth = 0, m_hostname_ipv6_bracket_depth = 0;
    bool m_protocol_matches_a_special_scheme = false;
    State m_state = State::Init;
};

// Recognizes an address by its opening bracket, which may be written bare, inside a brace group or
// escaped.
bool is_ipv6_hostname_pattern(std::string_view input) {
    if (input.size() < 2) return false;
    return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

std::string_view default_port_text(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return "80";
    if (scheme == "https" || scheme == "wss") return "443";
    if (scheme == "ftp") return "21";
    // Other schemes, "file" among them, have no default port; the empty result equals only a port
    // that is already empty.
    return {};
}

UrlPatternComponentResult component_result(const Component& component, std::string_view input,
                                           const std::vector<std::optional<std::string_view>>& groups) {
    UrlPatternComponentResult result;
    result.input = input;
    // Walks the non-fixed parts in the order in which Matcher numbered its slots, so the counter
    // picks the matching capture. Values are copied to strings, and a group that took no part
    // stays nullopt.
    std::size_t group = 0;
    for (const Part& part : component.parts) {
        if (part.type == Part::Type::FixedText) continue;
        const auto& value = groups[group++];
        result.groups.emplace_back(part.name, value ? std::optional<std::string>(*value) : std::nullopt);
    }
    return result;
}

std::array<std::string, 8> url_components(const Url& url) {
    // A missing query or fragment is given as an empty string, so a pattern cannot tell it from
    // one that is present but empty.
    return {url.scheme(), url.username(), url.password(), url.hostname(), url.port(), url.pathname(),
            url.query().value_or(""), url.fragment().value_or("")};
}

}  // namespace

Result<UrlPatternInit> UrlPattern::parse_constructor_string(std::string_view text) {
    if (auto repaired = url_detail::repair_utf8(text)) return ConstructorStringParser(*repaired).run();
    return ConstructorStringParser(text).run();
}

Result<UrlPattern> UrlPattern::parse(std::string_view text, UrlPatternOptions options) {
    const auto init = TRY(parse_constructor_string(text));
    // A relative string such as "/foo" is refused here, as there is no base URL to complete it.
    // create accepts an init without a protocol and lets it match any.
    if (!init.protocol) return invalid("\"" + std::string(text) + "\" names no protocol");
    return create(init, options);
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
    // Processed as the standard does for a pattern without base URL: only the delimiters go.
    UrlPatternInit processed = init;
    if (processed.protocol && processed.protocol->ends_with(':')) processed.protocol->pop_back();
    if (processed.search && processed.search->starts_with('?')) processed.search->erase(0, 1);
    if (processed.hash && processed.hash->starts_with('#')) processed.hash->erase(0, 1);
    for (auto* field : {&processed.protocol, &processed.username, &processed.password, &processed.hostname,
                        &processed.port, &processed.pathname, &processed.search, &processed.hash}) {
        // Unset means anything goes; an empty string is kept and matches only an empty component.
        if (!*field) *field = "*";
    }
    // A Url reports its default port as empty, so "https" with "443" must become "" to match. The
    // comparison is on the pattern's text, so it applies to a scheme written out in full.
    if (is_special_scheme(*processed.protocol) && *processed.port == default_port_text(*processed.protocol)) {
        processed.port = "";
    }

    std::array<Component, 8> components;
    components[0] = TRY(compile_component(*processed.protocol, canonicalize_protocol, default_options));
    components[1] = TRY(compile_component(*processed.username, canonicalize_username, default_options));
    components[2] = TRY(compile_component(*processed.password, canonicalize_password, default_options));
    if (is_ipv6_hostname_pattern(*processed.hostname)) {
        components[3] = TRY(compile_component(*processed.hostname, canonicalize_ipv6_hostname, hostname_options));
    } else {
        components[3] = TRY(compile_component(*processed.hostname, canonicalize_hostname, hostname_options));
    }
    components[4] = TRY(compile_component(*processed.port, canonicalize_port, default_options));
    CompileOptions compile_options = default_options;
    // The option reaches the pathname, search and hash alone; the components above are compiled
    // with case sensitivity on.
    compile_options.ignore_case = options.ignore_case;
    // Needs the compiled protocol, so component 0 has to come first. Paths of special schemes are
    // split at "/", while others are treated as opaque text without a delimiter.
    if (protocol_component_matches_a_special_scheme(components[0])) {
        CompileOptions path_options = pathname_options;
        path_options.ignore_case = options.ignore_case;
        components[5] = TRY(compile_component(*processed.pathname, canonicalize_pathname, path_options));
    } else {
        components[5] = TRY(compile_component(*processed.pathname, canonicalize_opaque_pathname, compile_options));
    }
    components[6] = TRY(compile_component(*processed.search, canonicalize_search, compile_options));
    components[7] = TRY(compile_component(*processed.hash, canonicalize_hash, compile_options));
    return UrlPattern(std::move(components));
}

bool UrlPattern::test(const Url& url) const {
    const auto inputs = url_components(url);
    for (std::size_t i = 0; i < m_components.size(); ++i) {
        if (!component_matches(m_components[i], inputs[i])) return false;
    }
    return true;
}

// Text that does not parse as a URL matches no pattern, not even one made of wildcards.
bool UrlPattern::test(std::string_view url) const {
    const auto parsed = Url::parse(url);
    return parsed && test(*parsed);
}

std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
    const auto inputs = url_components(url);
    UrlPatternResult result;
    UrlPatternComponentResult* outputs[] = {&result.protocol, &result.username, &result.password, &result.hostname,
                                            &result.port,     &result.pathname, &result.search,   &result.hash};
    for (std::size_t i = 0; i < m_components.size(); ++i) {
        // The captures are views into inputs, so they are copied into the result inside the loop
        // while that array is alive. One mismatch discards the components filled so far.
        Matcher matcher(m_components[i], inputs[i]);
        if (!matcher.run()) return std::nullopt;
        *outputs[i] = component_result(m_components[i], inputs[i], matcher.groups());
    }
    return result;
}

}  // namespace orvane::base
