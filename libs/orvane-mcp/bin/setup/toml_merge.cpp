/*
 * Adds or updates one server entry in a TOML configuration by editing the text in place, so
 * comments, order and spacing elsewhere survive. The TOML library decides whether the text is
 * valid and what it means; Scanner then walks the same text to learn the offsets of headers,
 * values and inline tables. From both, merge_toml_config collects Edit records that suit the form
 * the entry has, apply carries them out from the back, and the result is parsed again before it is
 * returned. The scan must follow a successful parse, since Scanner indexes the text without
 * checking its grammar.
 */
#include "setup/toml_merge.h"

#include <algorithm>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "base/unicode.h"
#include "setup/json_merge.h"

namespace orvane::devmcp::setup {

namespace {

using Path = std::vector<std::string>;

// ---- A scanner for the places of keys and values in a TOML text ---------------------------------------
// It runs only on text that the TOML reader accepted, so it follows the grammar without checking it.

struct Header {
    // The dotted name split into parts, with quotes and escapes resolved: [a."b.c"] gives the two
    // parts a and b.c.
    Path path;
    std::size_t line_start = 0, line_end = 0;  // line_end: after the line break (or the end of the text)
};

struct KeyValue {
    Path path;                 // absolute: the section's path and the dotted key
    std::size_t section_depth = 0;  // how many parts of `path` come from the section or inline table
    std::size_t value_start = 0, value_end = 0;
    std::size_t line_end = 0;  // for a line of its own: after its line break; in an inline table: value_end
    int inline_table = -1;     // the inline table it belongs to, or -1 for a line of its own
    // Members of an inline table keep -1 here too, because only lines of their own get a section;
    // test inline_table before reading -1 as the root.
    int section = -1;          // the header it follows, or -1 for the root
};

struct InlineTable {
    Path path;
    std::size_t open = 0, close = 0;  // the braces
    // The place where a further member can be inserted; it means something only when members is
    // not zero.
    std::size_t last_member_end = 0;
    std::size_t members = 0;
};

class Scanner {
public:
    // Keeps just a view, so the text must outlive the scanner, and the recorded offsets hold only
    // for that unedited text.
    explicit Scanner(std::string_view text) : m_text(text) {}

    void scan() {
        Path section;
        int section_index = -1;
        while (m_pos < m_text.size()) {
            skip_space();
            if (at_end()) break;
            const char c = m_text[m_pos];
            if (c == '\n' || c == '\r') {
                skip_line_break();
            } else if (c == '#') {
                skip_comment();
            } else if (c == '[') {
                Header h;
                // The start of the line, not of the bracket, so text inserted there goes ahead of
                // any indentation.
                h.line_start = line_start_of(m_pos);
                // [[name]] is recorded like [name]; only the number of brackets to step over
                // differs.
                const bool array = m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '[';
                m_pos += array ? 2 : 1;
                h.path = read_key();
                skip_space();
                m_pos += array ? 2 : 1;
                finish_line();
                h.line_end = m_pos;
                section = h.path;
                headers.push_back(std::move(h));
                section_index = static_cast<int>(headers.size()) - 1;
            } else {
                KeyValue kv = read_key_value(section, -1);
                kv.section = section_index;
                // Taken after read_key_value, because an inline table as the value pushes its
                // members into values first. An owner therefore comes after its members in the
                // vector.
                const std::size_t index = values.size();
                values.push_back(std::move(kv));
                finish_line();
                // The end of the line is known only once a trailing comment and the line break
                // have been passed.
                values[index].line_end = m_pos;
            }
        }
    }

    std::vector<Header> headers;
    std::vector<KeyValue> values;
    std::vector<InlineTable> inline_tables;

private:
    bool at_end() const { return m_pos >= m_text.size(); }

    void skip_space() {
        while (!at_end() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t')) ++m_pos;
    }

    // Stops at the line feed, so in CR LF text the CR is passed as part of the comment.
    void skip_comment() {
        while (!at_end() && m_text[m_pos] != '\n') ++m_pos;
    }

    void skip_line_break() {
        // Takes LF or CR LF as one break and does nothing at the end of the text, so a last line
        // without a break ends at the text's size.
        if (!at_end() && m_text[m_pos] == '\r') ++m_pos;
        if (!at_end() && m_text[m_pos] == '\n') ++m_pos;
    }

    // Space, a comment and the line break after a header or a value.
    void finish_line() {
        skip_space();
        if (!at_end() && m_text[m_pos] == '#') skip_comment();
        skip_line_break();
    }

    // Space, comments and line breaks inside an array.
    void skip_array_space() {
        for (;;) {
            skip_space();
            if (at_end()) return;
            const char c = m_text[m_pos];
            if (c == '#') skip_comment();
            else if (c == '\n' || c == '\r') skip_line_break();
            else return;
        }
    }

    std::size_t line_start_of(std::size_t pos) const {
        // With a line a, a line feed, then [b], the bracket is at offset 2: the search from 1
        // finds the line feed at 1, and the line starts at 2.
        const std::size_t nl = m_text.rfind('\n', pos == 0 ? 0 : pos - 1);
        return pos == 0 || nl == std::string_view::npos ? 0 : nl + 1;
    }

    // The decoded text matters for keys, which are compared with plain names; read_value calls
    // this just to get past the string.
    std::string read_basic_string() {
        ++m_pos;  // the opening quote
        std::string out;
        while (!at_end() && m_text[m_pos] != '"') {
            if (m_text[m_pos] != '\\') {
                out += m_text[m_pos++];
                continue;
            }
            ++m_pos;
            const char e = at_end() ? '\0' : m_text[m_pos++];
            switch (e) {
            case 'b': out += '\b'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'f': out += '\f'; break;
            case 'r': out += '\r'; break;
            case 'u':
            case 'U': {
                const std::size_t digits = e == 'u' ? 4 : 8;
                const auto code = std::stoul(std::string(m_text.substr(m_pos, digits)), nullptr, 16);
                base::append_utf8(out, static_cast<char32_t>(code));
                m_pos += digits;
                break;
            }
            // An escaped quote or backslash stands for itself. Taking it here keeps an escaped
            // quote from ending the string.
            default: out += e;
            }
        }
        ++m_pos;  // the closing quote
        return out;
    }

    std::string read_literal_string() {
        const std::size_t end = m_text.find('\'', m_pos + 1);
        std::string out(m_text.substr(m_pos + 1, end - m_pos - 1));
        m_pos = end + 1;
        return out;
    }

    // Leaves the position behind the key and any space, on the equals sign or bracket that
    // follows. Names are decoded, so a."b" and a.b give the same path.
    Path read_key() {
        Path path;
        for (;;) {
            skip_space();
            if (m_text[m_pos] == '"') {
                path.push_back(read_basic_string());
            } else if (m_text[m_pos] == '\'') {
                path.push_back(read_literal_string());
            } else {
                const std::size_t start = m_pos;
                while (!at_end() && (std::isalnum(static_cast<unsigned char>(m_text[m_pos])) || m_text[m_pos] == '_' || m_text[m_pos] == '-'))
                    ++m_pos;
                path.emplace_back(m_text.substr(start, m_pos - start));
            }
            skip_space();
            if (at_end() || m_text[m_pos] != '.') return path;
            ++m_pos;
        }
    }

    // Under [mcp_servers], the line orvane.command = "x" gets the path mcp_servers, orvane,
    // command and a section_depth of 1: one part from the prefix, two from the key.
    KeyValue read_key_value(const Path& prefix, int inline_table) {
        KeyValue kv;
        kv.path = prefix;
        kv.section_depth = prefix.size();
        const Path key = read_key();
        kv.path.insert(kv.path.end(), key.begin(), key.end());
        skip_space();
        ++m_pos;  // '='
        skip_space();
        kv.value_start = m_pos;
        read_value(kv.path);
        kv.value_end = m_pos;
        kv.line_end = m_pos;
        kv.inline_table = inline_table;
        return kv;
    }

    void skip_multiline(std::string_view delimiter, bool escapes) {
        m_pos += 3;
        for (;;) {
            // Stepping over two characters hides an escaped quote from the delimiter test. Literal
            // strings have no escapes, so there a backslash is an ordinary character.
            if (escapes && m_text[m_pos] == '\\') {
                m_pos += 2;
                continue;
            }
            if (m_text.substr(m_pos, 3) == delimiter) {
                m_pos += 3;
                // Up to two more quotes right before the delimiter belong to the string.
                for (int i = 0; i < 2 && !at_end() && m_text[m_pos] == delimiter[0]; ++i) ++m_pos;
                return;
            }
            ++m_pos;
        }
    }

    void read_value(const Path& path) {
        const char c = m_text[m_pos];
        // Triple quotes are tested before single ones; otherwise the first two would be read as an
        // empty string and the third would be left over.
        if (m_text.substr(m_pos, 3) == "\"\"\"") {
            skip_multiline("\"\"\"", true);
        } else if (m_text.substr(m_pos, 3) == "'''") {
            skip_multiline("'''", false);
        } else if (c == '"') {
            read_basic_string();
        } else if (c == '\'') {
            read_literal_string();
        } else if (c == '[') {
            ++m_pos;
            for (;;) {
                skip_array_space();
                if (m_text[m_pos] == ']') break;
                // Elements get the array's own path, so an inline table inside an array is
                // recorded under the path of the array.
                read_value(path);
                skip_array_space();
                if (m_text[m_pos] == ',') ++m_pos;
            }
            ++m_pos;
        } else if (c == '{') {
            // Held as an index, not a reference: a nested inline table grows the vector and may
            // move its elements.
            const int index = static_cast<int>(inline_tables.size());
            inline_tables.push_back({path, m_pos, 0, m_pos + 1, 0});
            ++m_pos;
            for (;;) {
                skip_array_space();
                if (m_text[m_pos] == '}') break;
                KeyValue member = read_key_value(path, index);
                // Each member overwrites this, so it ends at the last value, before any trailing
                // space or comma.
                inline_tables[static_cast<std::size_t>(index)].last_member_end = member.value_end;
                ++inline_tables[static_cast<std::size_t>(index)].members;
                values.push_back(std::move(member));
                skip_array_space();
                if (m_text[m_pos] == ',') ++m_pos;
            }
            inline_tables[static_cast<std::size_t>(index)].close = m_pos;
            ++m_pos;
        } else {
            // Numbers, booleans, dates and times; a date may be followed by a space and a time.
            const auto scalar_end = [&] {
                while (!at_end() && std::string_view(" \t\r\n,]}#").find(m_text[m_pos]) == std::string_view::npos) ++m_pos;
            };
            const std::size_t start = m_pos;
            scalar_end();
            // In 1979-05-27 07:32:00 the first stretch stops at the space after ten characters,
            // with dashes at offsets 4 and 7. A space, two digits and a colon follow, so the time
            // is read as part of the same value.
            const bool date = m_pos - start == 10 && m_text[start + 4] == '-' && m_text[start + 7] == '-';
            if (date && m_pos + 3 < m_text.size() && m_text[m_pos] == ' ' && std::isdigit(static_cast<unsigned char>(m_text[m_pos + 1])) &&
                std::isdigit(static_cast<unsigned char>(m_text[m_pos + 2])) && m_text[m_pos + 3] == ':') {
                ++m_pos;
                scalar_end();
            }
        }
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

// ---- Values as the editor writes them -------------------------------------------------------------------

std::string toml_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
            else out += c;
        }
    }
    return out + "\"";
}

std::string toml_array(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + toml_string(items[i]);
    return out + "]";
}

std::string toml_key(std::string_view key) {
    // A name such as my.server has to be quoted, because a bare dot would split it into two parts;
    // an empty key also needs its quotes.
    const bool bare = !key.empty() && std::ranges::all_of(key, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
    return bare ? std::string(key) : toml_string(key);
}

std::string dotted(const Path& path, std::size_t from = 0) {
    std::string out;
    for (std::size_t i = from; i < path.size(); ++i) {
        if (i > from) out += '.';
        out += toml_key(path[i]);
    }
    return out;
}

bool starts_with(const Path& path, const Path& prefix) {
    // A path counts as starting with itself, so a search for tables under a prefix also finds the
    // prefix's own header.
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

struct Edit {
    // A half-open range of the unedited text; an insertion has start equal to end.
    std::size_t start, end;
    std::string text;
};

std::string apply(std::string text, std::vector<Edit> edits) {
    // Working from the highest offset down keeps the remaining offsets valid: an insertion at 25
    // is done before the value at 20 to 25 is replaced by one of another length. The ranges must
    // not overlap.
    std::ranges::stable_sort(edits, [](const Edit& a, const Edit& b) { return a.start > b.start; });
    for (const Edit& e : edits) text.replace(e.start, e.end - e.start, e.text);
    return text;
}

// "TOML parse error at line 3, column 7", the line with a caret under the column, then the reason.
std::string parse_error_report(std::string_view text, const toml::parse_error& e) {
    const auto line_no = static_cast<std::size_t>(e.source().begin.line);
    const auto column = static_cast<std::size_t>(e.source().begin.column);
    std::string_view line;
    std::size_t start = 0;
    for (std::size_t n = 1; n < line_no && start != std::string_view::npos; ++n) {
        start = text.find('\n', start);
        if (start != std::string_view::npos) ++start;
    }
    if (start != std::string_view::npos && start <= text.size()) {
        line = text.substr(start);
        line = line.substr(0, line.find('\n'));
        if (line.ends_with('\r')) line.remove_suffix(1);
    }
    const std::string number = std::to_string(line_no);
    const std::string pad(number.size(), ' ');
    return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}^\n{}", line_no, column, pad, number, line, pad,
                       std::string(column > 0 ? column - 1 : 0, ' '), e.description());
}

bool entry_matches(const toml::table& entry, std::string_view command, const std::vector<std::string>& args) {
    // Just command and args are compared, so an entry with further keys, such as env, can still
    // match and be left alone.
    const auto* cmd = entry.get_as<std::string>("command");
    if (cmd == nullptr || cmd->get() != command) return false;
    const toml::node* found = entry.get("args");
    // A missing args counts as an empty list, so an entry with the right command alone is not
    // rewritten when no arguments are wanted.
    if (found == nullptr) return args.empty();
    const toml::array* array = found->as_array();
    if (array == nullptr) return false;
    std::vector<std::string> strings;
    for (const toml::node& item : *array)
        if (const auto* s = item.as_string()) strings.push_back(s->get());
    return strings == args;
}

}  // namespace

FileMerge merge_toml_config(const std::optional<std::string>& text, std::string_view name, std::string_view command,
                            const std::vector<std::string>& args) {
    const std::string source = text.value_or("");
    toml::table doc;
    try {
        doc = toml::parse(source);
    } catch (const toml::parse_error& e) {
        return MergeError{"invalid TOML: " + std::string(base::trim_white_space(parse_error_report(source, e)))};
    }

    const Path parent_path{"mcp_servers"};
    const Path entry_path{"mcp_servers", std::string(name)};
    // The values are finished TOML text, ready to be pasted over an old value. Missing keys are
    // written in the order given here.
    const std::vector<std::pair<std::string, std::string>> wanted{{"command", toml_string(command)}, {"args", toml_array(args)}};
    const std::string new_table = fmt::format("[mcp_servers.{}]\ncommand = {}\nargs = {}\n", toml_key(name), wanted[0].second,
                                              wanted[1].second);
    const std::string inline_entry = fmt::format("{} = {{ command = {}, args = {} }}", toml_key(name), wanted[0].second, wanted[1].second);

    const toml::node* parent = doc.get("mcp_servers");
    if (parent != nullptr && !parent->is_table()) return MergeError{"mcp_servers is not a table"};
    const toml::node* entry = parent != nullptr ? parent->as_table()->get(name) : nullptr;
    if (entry != nullptr && !entry->is_table()) return MergeError{fmt::format("mcp_servers.{} is not a table", name)};
    // Compared by parsed value, so an entry that differs only in quoting or layout is not
    // rewritten.
    if (entry != nullptr && entry_matches(*entry->as_table(), command, args)) return MergeUnchanged{};

    Scanner scanner(source);
    scanner.scan();
    std::vector<Edit> edits;
    // Gives a line feed when the insertion would otherwise be glued to an unfinished line, as at
    // the end of a file without a final line break.
    const auto line_break_before = [&](std::size_t at) {
        return at > 0 && source[at - 1] != '\n' ? std::string("\n") : std::string();
    };

    if (entry == nullptr && (parent == nullptr || !parent->as_table()->is_inline())) {
        // A new table after the last table of mcp_servers (or at the end when it has none).
        std::size_t at = source.size();
        // Later matches overwrite earlier ones, so at ends behind the last key line of the last
        // table under mcp_servers. Blank lines and comments that follow that line end up behind
        // the new table.
        for (std::size_t h = 0; h < scanner.headers.size(); ++h) {
            if (!starts_with(scanner.headers[h].path, parent_path)) continue;
            at = scanner.headers[h].line_end;
            for (const KeyValue& kv : scanner.values)
                if (kv.section == static_cast<int>(h) && kv.inline_table < 0) at = kv.line_end;
        }
        // If the text is [a], a line feed and x = 1 with no final break, at is 9: the first line
        // feed ends that line and the second leaves a blank one before the new header.
        std::string insert = line_break_before(at);
        const bool first_thing = base::trim_white_space(std::string_view(source).substr(0, at)).empty();
        const bool blank_before = at >= 2 && source.compare(at - 2, 2, "\n\n") == 0;
        if (!first_thing && !blank_before) insert += "\n";
        edits.push_back({at, at, insert + new_table});
    } else if (entry == nullptr) {
        // mcp_servers is an inline table: the entry goes into it, inline too.
        const auto table = std::ranges::find_if(scanner.inline_tables, [&](const InlineTable& t) { return t.path == parent_path; });
        if (table == scanner.inline_tables.end()) return MergeError{"could not find mcp_servers in the file; add the entry by hand"};
        // The comma leads because the text goes in right behind the last value. An empty table has
        // no value to follow, so it is replaced together with its braces.
        if (table->members > 0) edits.push_back({table->last_member_end, table->last_member_end, ", " + inline_entry});
        else edits.push_back({table->open, table->close + 1, "{ " + inline_entry + " }"});
    } else if (entry->as_table()->is_inline()) {
        const auto table = std::ranges::find_if(scanner.inline_tables, [&](const InlineTable& t) { return t.path == entry_path; });
        if (table == scanner.inline_tables.end()) return MergeError{"could not find the entry in the file; add it by hand"};
        const int index = static_cast<int>(table - scanner.inline_tables.begin());
        std::vector<std::string> missing;
        for (const auto& [key, value] : wanted) {
            const Path key_path = [&] { Path p = entry_path; p.push_back(key); return p; }();
            // The table index is compared as well as the path, so only members written directly in
            // this inline table are matched.
            const auto kv = std::ranges::find_if(scanner.values, [&](const KeyValue& v) { return v.inline_table == index && v.path == key_path; });
            if (kv != scanner.values.end()) edits.push_back({kv->value_start, kv->value_end, value});
            else missing.push_back(std::string(key).append(" = ").append(value));
        }
        // All missing keys go into one insertion, so their order does not depend on how edits at
        // the same offset are applied.
        if (!missing.empty()) {
            std::string list;
            for (const std::string& m : missing) list += (list.empty() ? "" : ", ") + m;
            if (table->members > 0) edits.push_back({table->last_member_end, table->last_member_end, ", " + list});
            else edits.push_back({table->open, table->close + 1, "{ " + list + " }"});
        }
    } else {
        // A table of its own: under its header, through dotted keys, or only through its subtables.
        const auto header = std::ranges::find_if(scanner.headers, [&](const Header& h) { return h.path == entry_path; });
        const int header_index = header == scanner.headers.end() ? -1 : static_cast<int>(header - scanner.headers.begin());
        std::optional<std::size_t> at;
        std::string key_prefix;
        if (header_index >= 0) {
            // New keys go behind the header's own last line, ahead of any subtable header that
            // follows; behind that header they would belong to the subtable.
            at = header->line_end;
            for (const KeyValue& kv : scanner.values)
                if (kv.section == header_index && kv.inline_table < 0) at = kv.line_end;
        }
        std::vector<std::string> missing;
        for (const auto& [key, value] : wanted) {
            const Path key_path = [&] { Path p = entry_path; p.push_back(key); return p; }();
            // Paths are absolute, so one test covers command under [mcp_servers.orvane] as well as
            // orvane.command under [mcp_servers].
            const auto kv = std::ranges::find_if(scanner.values, [&](const KeyValue& v) { return v.inline_table < 0 && v.path == key_path; });
            if (kv != scanner.values.end()) edits.push_back({kv->value_start, kv->value_end, value});
            else missing.push_back(std::string(key).append(" = ").append(value).append("\n"));
        }
        if (header_index < 0) {
            // Dotted keys: new ones follow the entry's last line, written with the same prefix.
            for (const KeyValue& kv : scanner.values) {
                // Only lines whose own key runs through the entry; a subtable's lines are not the entry's.
                if (kv.inline_table >= 0 || !starts_with(kv.path, entry_path) || kv.section_depth >= entry_path.size()) continue;
                at = kv.line_end;
                // The prefix leaves out what the section already supplies. Under [mcp_servers] the
                // depth is 1 and a new line starts with "orvane."; at the root the depth is 0 and
                // it starts with "mcp_servers.orvane.".
                key_prefix = dotted(entry_path, kv.section_depth) + ".";
            }
        }
        if (!missing.empty()) {
            if (at) {
                std::string insert = line_break_before(*at);
                for (const std::string& m : missing) insert += key_prefix + m;
                edits.push_back({*at, *at, insert});
            } else {
                // Only subtables define the entry so far: its own header goes before the first of them.
                const auto first = std::ranges::find_if(scanner.headers, [&](const Header& h) { return starts_with(h.path, entry_path); });
                if (first == scanner.headers.end()) return MergeError{"could not find the entry in the file; add it by hand"};
                std::string insert = fmt::format("[{}]\n", dotted(entry_path));
                for (const std::string& m : missing) insert += m;
                // The extra line feed leaves a blank line between the new table and the subtable's
                // header.
                edits.push_back({first->line_start, first->line_start, insert + "\n"});
            }
        }
    }

    std::string merged = apply(source, std::move(edits));
    if (merged.empty() || !merged.ends_with('\n')) merged += '\n';

    // The edit is only handed on when the text reads back with the entry as asked.
    try {
        // Some layouts do not fit the edits. With only a subtable [mcp_servers.orvane.args], the
        // scan finds no args value, the inserted key defines args twice, and this parse fails, so
        // the caller gets an error instead of a broken file.
        const toml::table check = toml::parse(merged);
        const toml::table* written = check.at_path("mcp_servers").as_table();
        const toml::node* written_entry = written != nullptr ? written->get(name) : nullptr;
        if (written_entry == nullptr || !written_entry->is_table() || !entry_matches(*written_entry->as_table(), command, args))
            return MergeError{"the entry could not be placed in this file; add it by hand (--print)"};
    } catch (const toml::parse_error&) {
        return MergeError{"the entry could not be placed in this file; add it by hand (--print)"};
    }
    return MergeText{std::move(merged)};
}

std::string render_toml_config(const std::filesystem::path& binary) {
    // With no text the insertion lands at offset 0 with nothing before it, so the result is the
    // bare table without a leading blank line. A merge that yields no text gives an empty string.
    const FileMerge merge = merge_toml_config(std::nullopt, "orvane", path_text(binary), {});
    const auto* text = std::get_if<MergeText>(&merge);
    return text ? text->text : std::string();
}

}  // namespace orvane::devmcp::setup
