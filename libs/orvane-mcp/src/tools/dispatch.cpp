/*
 * Hands a tool call to its body and turns the outcome into the content items and error flag that
 * go back to the client. Around that path it holds the argument readers and URL checks that tool
 * bodies share. It also gives the host's roles default behaviour for a program without tabs: lists
 * are empty, page operations answer with an error and recording does nothing. Some defaults are
 * built on others, so a role that replaces the basic method gets the derived one as well.
 */
#include <algorithm>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/ip_address.h"
#include "base/unicode.h"
#include "base/url.h"
#include "devmcp/tools.h"
#include "pagedata/page_text.h"

namespace orvane::devmcp {

// The ordered type keeps the members in the order they are assigned, so moving a line here changes
// the output.
nlohmann::ordered_json tab_info_json(const TabInfo& tab) {
    nlohmann::ordered_json out;
    out["id"] = tab.id;
    out["title"] = tab.title;
    out["url"] = tab.url;
    out["kind"] = tab.kind == TabKind::streaming ? "streaming" : "browser";
    out["shared"] = tab.shared;
    out["active"] = tab.active;
    out["profile"] = tab.profile;
    return out;
}

Settings ToolHost::settings_snapshot() const { return Settings{}; }

// Wraps the direct lookup, so a host that has no need to ask its client asynchronously supplies
// only client_project_roots.
asio::awaitable<std::vector<std::filesystem::path>> ToolHost::fetch_client_project_roots(std::uint64_t session_id) {
    co_return client_project_roots(session_id);
}

// The roles of a program without tabs: stateless, so one of each serves every host.
TabPages& ToolHost::tab_pages() {
    static TabPages none;
    return none;
}

CaptureSource& ToolHost::capture_source() {
    static CaptureSource none;
    return none;
}

ActivityRecorder& ToolHost::activity_recorder() {
    static ActivityRecorder none;
    return none;
}

TestRuns& ToolHost::test_runs() {
    static TestRuns none;
    return none;
}

// find_tab_info and tab_title search this list, so with the empty default both find nothing.
asio::awaitable<std::vector<TabInfo>> TabPages::list_tab_infos() { co_return std::vector<TabInfo>{}; }

// With no tabs, every id is unknown. The message covers a missing tab and an unshared one in the
// same words, so a caller cannot tell the two apart.
asio::awaitable<base::Result<std::string>> TabPages::run_page_op(std::string tab_id, std::string, std::string,
                                                                 std::chrono::milliseconds) {
    co_return base::fail(base::ErrorCode::NotFound, fmt::format("tab {} does not exist or is not shared with AI", tab_id));
}

asio::awaitable<base::Result<void>> TabPages::navigate_tab(std::string tab_id, NavigationKind, std::string) {
    co_return base::fail(base::ErrorCode::NotFound, fmt::format("tab {} does not exist or is not shared with AI", tab_id));
}

asio::awaitable<base::Result<std::string>> TabPages::open_tab(std::string) {
    co_return base::fail(base::ErrorCode::Unavailable,
                         "Orvane did not open the tab within 15 s (the window may be busy, or this build's UI does not "
                         "handle agent tab requests yet)");
}

// Ignores the second argument and opens an ordinary tab, so a host that does not tie tabs to chats
// needs only open_tab.
asio::awaitable<base::Result<std::string>> TabPages::open_tab_for_chat(std::string url, std::string) {
    co_return co_await open_tab(std::move(url));
}

asio::awaitable<base::Result<std::pair<std::string, bool>>> TabPages::tab_page_state(std::string tab_id) {
    co_return base::fail(base::ErrorCode::NotFound, fmt::format("tab {} does not exist or is not shared with AI", tab_id));
}

asio::awaitable<std::optional<std::string>> TabPages::load_failure(std::string) { co_return std::nullopt; }

base::Result<void> CaptureSource::show_devtools(const nlohmann::ordered_json&) {
    return base::fail(base::ErrorCode::Unavailable, "could not reach Orvane's window: there is no window");
}

void ActivityRecorder::record_activity(std::uint64_t, const std::string&, const std::optional<std::string>&,
                               const std::optional<std::string>&) {}

// Drops the last argument and records the rest as a normal activity, so a recorder that implements
// only record_activity still gets script calls.
void ActivityRecorder::record_script_activity(std::uint64_t session_id, const std::string& tool,
                                      const std::optional<std::string>& tab_id, const std::optional<std::string>& error,
                                      const std::string&) {
    record_activity(session_id, tool, tab_id, error);
}

void TabPages::remember_tab_action(const std::string&, const std::string&, const std::string&) {}

asio::awaitable<base::Result<std::pair<nlohmann::json, bool>>> TabPages::derive_page_record(std::string, std::string) {
    co_return base::fail(base::ErrorCode::Unavailable, "read_page failed: this program has no page deriver");
}

std::optional<std::int64_t> count_arg(const nlohmann::json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_number_integer()) return std::nullopt;
    // The parser stores non-negative integers as unsigned, so this is the usual path. The limit is
    // applied before the cast, because 9223372036854775808 would otherwise turn negative; it
    // becomes 9223372036854775807.
    if (it->is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX));
    const auto value = it->get<std::int64_t>();
    // Negative counts are treated as absent, so the caller's default applies instead of an error.
    if (value < 0) return std::nullopt;
    return value;
}

std::optional<std::string> string_arg(const nlohmann::json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

asio::awaitable<void> CaptureSource::drain_page_capture(std::string) { co_return; }

std::shared_ptr<capture::PerfStore> CaptureSource::perf_store() { return nullptr; }
capture::CaptureHub* CaptureSource::capture_hub() { return nullptr; }

std::optional<DrawerRequest> CaptureSource::find_drawer_request(const std::string&, const RequestRef&) { return std::nullopt; }

asio::awaitable<std::optional<TabInfo>> TabPages::find_tab_info(std::string tab_id) {
    std::optional<TabInfo> found;
    // The range-for keeps the returned list alive for the whole loop, and nobody else holds it, so
    // a matching entry can be moved out. The loop has no early exit: if an id came twice, the last
    // entry would win.
    for (TabInfo& entry : co_await list_tab_infos()) {
        if (entry.id == tab_id) found = std::move(entry);
    }
    co_return found;
}

// An empty title is still a found tab; only nullopt means that no tab has this id.
asio::awaitable<std::optional<std::string>> TabPages::tab_title(std::string tab_id) {
    std::optional<std::string> found;
    for (TabInfo& entry : co_await list_tab_infos()) {
        if (entry.id == tab_id) found = std::move(entry.title);
    }
    co_return found;
}

std::optional<TabState> tab_state_of(const std::optional<TabInfo>& tab) {
    if (!tab) return std::nullopt;
    return TabState{tab->kind == TabKind::streaming, tab->shared};
}

void SessionContext::forget_tab(const std::string& tab_id) {
    // The baselines are shared by the session's calls, so they are changed only under its mutex.
    // Forgetting a tab that has none does nothing.
    const std::lock_guard lock(mutex);
    snapshot_baselines.erase(tab_id);
}

namespace {

constexpr std::size_t max_open_url_bytes = 4096;

// Accepts only ASCII, since these are the characters a URL scheme may contain. check_url_for_open
// uses it to tell a real scheme from a "://" that appears later in the text.
bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool has_blank_or_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const base::Utf8Char c = base::decode_utf8_at(text, i);
        // Covers the ASCII blanks and controls, the second control range from 0x7f to 0x9f, and
        // Unicode white space such as U+3000. Decoding whole characters matters, because the bytes
        // of other letters also fall between 0x80 and 0x9f.
        if (c.code <= 0x20 || (c.code >= 0x7f && c.code <= 0x9f) || base::is_white_space(c.code)) return true;
        i += c.length;
    }
    return false;
}

}  // namespace

// Returns the normalized URL or a message for the caller. The text is checked first, a missing
// scheme is filled in, and the final rules are then applied to the parsed URL, so they judge what
// the parser understood and not how it was typed.
std::expected<std::string, std::string> check_url_for_open(std::string_view text) {
    // Blanks around the URL are forgiven; after this step only those inside it lead to a refusal.
    text = base::trim_white_space(text);
    if (text.empty()) return std::unexpected("empty URL");
    if (text.size() > max_open_url_bytes) {
        return std::unexpected(fmt::format("URL longer than {} characters", max_open_url_bytes));
    }
    if (has_blank_or_control(text)) return std::unexpected("URL contains whitespace or control characters");

    std::string candidate(text);
    const std::size_t separator = text.find("://");
    const bool own_scheme = separator != std::string_view::npos &&
                            std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(separator), is_scheme_char);
    if (!own_scheme) {
        const std::string lowered = base::to_ascii_lower(text);
        constexpr std::string_view refused[] = {"javascript:", "data:", "file:", "blob:",
                                                "about:", "vbscript:", "view-source:"};
        for (const std::string_view prefix : refused) {
            if (lowered.starts_with(prefix)) return std::unexpected("only http and https URLs can be opened");
        }
        // Only a host that really is this machine gets plain http: "localhost.example.com" is someone else's.
        const std::string_view host_part = std::string_view(lowered).substr(0, lowered.find_first_of("/?#"));
        const auto parsed = base::Url::parse("http://" + std::string(host_part));
        const bool loopback = parsed && base::is_loopback_host(parsed->hostname());
        // The lowered copy serves only the decisions above. The candidate keeps the caller's
        // spelling, since paths and queries can be case-sensitive.
        candidate = (loopback ? "http://" : "https://") + candidate;
    }
    auto url = base::Url::parse_or_failure(candidate);
    if (!url) return std::unexpected("not a URL: " + url.error());
    if (url->scheme() != "http" && url->scheme() != "https") {
        return std::unexpected(fmt::format("only http and https URLs can be opened, not {}:", url->scheme()));
    }
    if (url->hostname().empty()) return std::unexpected("the URL has no host");
    if (url->includes_credentials()) return std::unexpected("URLs with embedded credentials are refused");
    return url->href();
}

std::optional<std::string> openable_url_member(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find("url");
    if (it == value.end() || !it->is_string()) return std::nullopt;
    // Applies the same rules as opening a tab but drops the reason for a refusal, so the caller
    // sees only that there is no openable URL.
    auto url = check_url_for_open(it->get_ref<const std::string&>());
    if (!url) return std::nullopt;
    return std::move(*url);
}

// Stricter about form than check_url_for_open: no scheme is filled in, so a bare "example.com"
// gives nullopt.
std::optional<EnvRecord> env_from_url(std::string_view text) {
    auto url = base::Url::parse(text);
    if (!url || (url->scheme() != "http" && url->scheme() != "https")) return std::nullopt;
    if (url->hostname().empty() || url->includes_credentials()) return std::nullopt;
    return EnvRecord{"url", std::move(*url), false};
}

// Takes the call by value so that it lives in this coroutine while the body, which gets only a
// reference, is suspended.
asio::awaitable<ToolOutcome> dispatch_tool_call(ToolCall call) {
    const ToolBody body = call.tool.body;
    if (body == nullptr) co_return std::unexpected(fmt::format("{} is not implemented", call.tool.name));
    co_return co_await body(call);
}

std::pair<nlohmann::ordered_json, bool> tool_output_content(const ToolOutcome& outcome) {
    const auto text_item = [](std::string text) {
        nlohmann::ordered_json item;
        item["type"] = "text";
        item["text"] = std::move(text);
        return item;
    };
    // The text is cleaned and limited to 250000 before the fence goes round it, so the limit
    // cannot cut off the closing mark.
    const auto fenced = [](const std::string& label, const std::string& text) {
        return pagedata::fence_untrusted(label, pagedata::sanitize_page_text(text, 250000, true));
    };
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    // A tool that failed outright gives its message as a single unfenced item with the error flag
    // set.
    if (!outcome) {
        items.push_back(text_item(outcome.error().message));
        return {items, true};
    }
    bool is_error = false;
    std::visit(
        [&](const auto& out) {
            using T = std::decay_t<decltype(out)>;
            if constexpr (std::is_same_v<T, JsonOutput>) {
                // dump throws on invalid UTF-8 by default. The replace handler puts a replacement
                // character there, so one bad byte in page text does not lose the whole answer.
                items.push_back(text_item(fenced(out.title, out.value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))));
            } else if constexpr (std::is_same_v<T, TextOutput>) {
                std::string text = fenced(out.title, out.text);
                // The note goes after the fence, which keeps the tool's own advice apart from the
                // fenced text.
                if (!out.note.empty()) text += "\n" + out.note;
                items.push_back(text_item(std::move(text)));
            } else if constexpr (std::is_same_v<T, TextWithDataOutput>) {
                // The items carry the text and the note but not the structured data, so the text
                // has to make sense without it.
                std::string text = fenced(out.title, out.text);
                if (!out.note.empty()) text += "\n" + out.note;
                items.push_back(text_item(std::move(text)));
            } else if constexpr (std::is_same_v<T, FailureOutput>) {
                items.push_back(text_item(fenced(out.title, out.value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))));
                // Among the outcomes that hold a value, only this one raises the flag. A verify
                // tool whose check did not hold returns JsonOutput with pass false and is not an
                // error here.
                is_error = true;
            } else if constexpr (std::is_same_v<T, PlainOutput>) {
                // Goes out without a title or a fence; the two waits above that return small
                // status objects use it.
                items.push_back(text_item(out.value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
            } else {
                // What the picture shows comes before it.
                if (!out.about.is_null()) {
                    items.push_back(text_item(
                        fenced(out.about_title,
                               out.about.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))));
                }
                // This branch takes every type not named above, so a new alternative in the
                // variant would be treated as a picture unless it gets a branch of its own.
                nlohmann::ordered_json image;
                image["type"] = "image";
                image["data"] = base::base64_encode(out.png);
                image["mimeType"] = "image/png";
                items.push_back(std::move(image));
            }
        },
        *outcome);
    return {items, is_error};
}

}  // namespace orvane::devmcp
