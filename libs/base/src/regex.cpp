#include "base/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include "base/unicode.h"

namespace orvane::base {

struct Regex::Code {
    std::string pattern;
    pcre2_code* code = nullptr;
    std::size_t groups = 0;
    Code() = default;
    Code(const Code&) = delete;
    Code& operator=(const Code&) = delete;
    ~Code() { pcre2_code_free(code); }
};

namespace {

// Limits of one search. Ten million backtracking steps take well under a second, which bounds the worst
// pattern on the worst text; the memory limit bounds the backtracking frames of the interpreter.
constexpr std::uint32_t match_limit = 10'000'000;
constexpr std::uint32_t depth_limit = 1'000'000;
constexpr std::uint32_t heap_limit_kib = 64 * 1024;
// The JIT keeps its backtracking state on a stack of its own, which grows up to this size: a repeated
// group such as "(?:[^"\\]|\\.)*" takes some 50 bytes per character, so this serves texts of about 1 MiB.
constexpr std::size_t jit_stack_start = std::size_t{32} * 1024;
constexpr std::size_t jit_stack_max = std::size_t{64} * 1024 * 1024;

std::string pcre2_message(int code) {
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (length < 0) return fmt::format("error {}", code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

// The limits and a JIT stack for searches on one thread: a JIT stack must never be used by two searches
// at once, and one per thread avoids a lock.
class ThreadSearchContext {
public:
    ThreadSearchContext()
        : m_context(pcre2_match_context_create(nullptr)),
          m_stack(pcre2_jit_stack_create(jit_stack_start, jit_stack_max, nullptr)) {
        if (!m_context) return;
        pcre2_set_match_limit(m_context, match_limit);
        pcre2_set_depth_limit(m_context, depth_limit);
        pcre2_set_heap_limit(m_context, heap_limit_kib);
        // Without a stack of its own the JIT uses 32 KiB of the machine stack and fails sooner.
        if (m_stack) pcre2_jit_stack_assign(m_context, nullptr, m_stack);
    }
    ThreadSearchContext(const ThreadSearchContext&) = delete;
    ThreadSearchContext& operator=(const ThreadSearchContext&) = delete;
    ~ThreadSearchContext() {
        pcre2_jit_stack_free(m_stack);
        pcre2_match_context_free(m_context);
    }
    pcre2_match_context* get() const { return m_context; }

private:
    pcre2_match_context* m_context;
    pcre2_jit_stack* m_stack;
};

pcre2_match_context* thread_search_context() {
    thread_local ThreadSearchContext context;
    return context.get();
}

struct FreeMatchData {
    void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};
using MatchDataPtr = std::unique_ptr<pcre2_match_data, FreeMatchData>;

struct FreeCompileContext {
    void operator()(pcre2_compile_context* context) const noexcept { pcre2_compile_context_free(context); }
};

}  // namespace

std::optional<std::string_view> RegexMatch::group(std::size_t index) const {
    if (2 * index + 1 >= m_offsets.size() || m_offsets[2 * index] == std::string_view::npos) return std::nullopt;
    return m_text.substr(m_offsets[2 * index], m_offsets[2 * index + 1] - m_offsets[2 * index]);
}

Regex::Regex(std::shared_ptr<const Code> code) : m_code(std::move(code)) {}

Result<Regex> Regex::compile(std::string_view pattern, RegexOptions options) {
    // Matching ill-formed UTF-8 as "no character" keeps searches on page texts from failing; \C is refused
    // because it could split a character.
    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C;
    if (options.case_insensitive) flags |= PCRE2_CASELESS;
    const std::unique_ptr<pcre2_compile_context, FreeCompileContext> context(pcre2_compile_context_create(nullptr));
    if (!context) return fail(ErrorCode::Internal, "out of memory compiling a regular expression");
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error,
                                         &offset, context.get());
    if (!compiled)
        return fail(ErrorCode::InvalidData,
                    fmt::format("regular expression does not compile at offset {}: {}", offset, pcre2_message(error)));
    auto code = std::make_shared<Code>();
    code->pattern = std::string(pattern);
    code->code = compiled;
    // Where the machine has no JIT the interpreter runs the same pattern, under the same limits.
    pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
    std::uint32_t groups = 0;
    pcre2_pattern_info(compiled, PCRE2_INFO_CAPTURECOUNT, &groups);
    code->groups = groups;
    return Regex(std::move(code));
}

Result<bool> Regex::search(std::string_view text, std::size_t from, RegexMatch* match) const {
    pcre2_match_context* context = thread_search_context();
    if (!context) return fail(ErrorCode::Internal, "out of memory searching with a regular expression");
    const MatchDataPtr data(pcre2_match_data_create_from_pattern(m_code->code, nullptr));
    if (!data) return fail(ErrorCode::Internal, "out of memory searching with a regular expression");
    const int rc = pcre2_match(m_code->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0,
                               data.get(), context);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) return fail(ErrorCode::InvalidData, fmt::format("regular expression search failed: {}", pcre2_message(rc)));
    if (match) {
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        const std::size_t count = 2 * (m_code->groups + 1);
        match->m_text = text;
        match->m_offsets.assign(count, std::string_view::npos);
        for (std::size_t i = 0; i < count && i < 2 * static_cast<std::size_t>(rc); ++i)
            if (ovector[i] != PCRE2_UNSET) match->m_offsets[i] = ovector[i];
    }
    return true;
}

Result<bool> Regex::is_match(std::string_view text) const {
    return search(text, 0, nullptr);
}

Result<std::optional<RegexMatch>> Regex::find(std::string_view text, std::size_t from) const {
    if (from > text.size()) return std::optional<RegexMatch>();
    RegexMatch match;
    if (!TRY(search(text, from, &match))) return std::optional<RegexMatch>();
    return std::optional<RegexMatch>(std::move(match));
}

Result<std::vector<RegexMatch>> Regex::find_all(std::string_view text) const {
    std::vector<RegexMatch> matches;
    std::size_t from = 0;
    std::size_t last_end = std::string_view::npos;
    while (from <= text.size()) {
        RegexMatch match;
        if (!TRY(search(text, from, &match))) break;
        if (match.start() == match.end() && match.start() == last_end) {
            // An empty match touching the previous one would repeat it; look again one character on.
            if (match.start() >= text.size()) break;
            from = match.start() + decode_utf8_at(text, match.start()).length;
            continue;
        }
        last_end = from = match.end();
        matches.push_back(std::move(match));
    }
    return matches;
}

Result<std::string> Regex::replace_all(std::string_view text,
                                       const std::function<std::string(const RegexMatch&)>& replacement) const {
    const std::vector<RegexMatch> matches = TRY(find_all(text));
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const RegexMatch& match : matches) {
        out.append(text.substr(copied, match.start() - copied));
        out.append(replacement(match));
        copied = match.end();
    }
    out.append(text.substr(copied));
    return out;
}

Result<std::string> Regex::replace_all(std::string_view text, std::string_view literal) const {
    return replace_all(text, [literal](const RegexMatch&) { return std::string(literal); });
}

std::size_t Regex::group_count() const {
    return m_code->groups;
}

const std::string& Regex::pattern() const {
    return m_code->pattern;
}

}  // namespace orvane::base
