/*
 * Answers the page-reading commands: deriving a record from HTML, judging whether an address is
 * shareable, and fetching a page. The first and last move their arguments into a job and await it
 * on the blocking pool, so parsing and network work do not hold up the task executor; the address
 * check answers directly. A fetch first checks the header values and time limit the caller named,
 * then uses the test replacement if one is set, else the library's fetch. That replacement is the
 * one piece of shared state and is guarded by a mutex.
 */
#include "page_reading/quarn_commands.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>
#include <variant>

#include "ipc/blocking_command.h"
#include "quarn/fetch.h"
#include "quarn/refract.h"
#include "quarn/shareable.h"

namespace orvane::app {
namespace {

std::mutex page_fetch_mutex;
PageFetch page_fetch_for_tests;  // guarded by page_fetch_mutex

// Returns a copy, so the lock is released before the fetch runs. A slow fetch then blocks neither
// other fetches nor a test that swaps the function.
PageFetch page_fetch_override() {
    const std::lock_guard lock(page_fetch_mutex);
    return page_fetch_for_tests;
}

}  // namespace

void set_page_fetch_for_tests(PageFetch fetch) {
    const std::lock_guard lock(page_fetch_mutex);
    page_fetch_for_tests = std::move(fetch);
}

asio::awaitable<CommandResult> quarn_refract(std::string url, std::string html) {
    // The job owns both strings, because it runs on another thread. Only the error's message is
    // passed on below, so a failure reaches the page as a plain sentence without a code.
    auto job = [url = std::move(url), html = std::move(html)]() -> CommandResult {
        auto record = quarn::refract_page(url, html);
        if (!record) return command_error(record.error().message);
        return std::move(*record);
    };
    co_return co_await on_blocking_pool(std::move(job), "quarn task failed");
}

CommandResult quarn_shareable(const std::string& url) {
    // The library answers with a variant, and its string alternative means yes. The string itself
    // is dropped and the page gets just true or false.
    return nlohmann::json(std::holds_alternative<std::string>(quarn::quarn_shareable(url)));
}

namespace {

// The error texts in check_page_fetch_args spell out both limits, so they have to change together
// with these constants.
constexpr std::size_t max_header_value = 256;
constexpr std::uint64_t max_timeout_ms = 15000;

// Header values the caller names go out as they are: printable ASCII only, so nothing can end the line.
bool header_value_ok(std::string_view value, std::string_view extra_allowed = {}) {
    // An empty value is refused, not treated as absent; to leave a header to the defaults the
    // caller omits the argument.
    if (value.empty() || value.size() > max_header_value) return false;
    return std::ranges::all_of(value, [&](char c) {
        // With an extra set, letters, digits and that set are allowed: `en-US,en;q=0.8` passes the
        // language check, while a slash or a line break fails it.
        if (!extra_allowed.empty()) {
            const bool tag_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            return tag_char || extra_allowed.find(c) != std::string_view::npos;
        }
        // Bytes above 0x7f fail whether char is signed or not: as negative numbers they are below
        // 0x20, otherwise they are not below 0x7f.
        return c >= 0x20 && c < 0x7f;
    });
}

// The caller's optional settings, bundled so that they can be checked together and then moved into
// the job.
struct PageFetchArgs {
    std::optional<std::string> accept;
    std::optional<std::string> accept_language;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<bool> with_language;
};

// Why the caller's own header values or limit cannot be used, if they cannot.
std::optional<std::string> check_page_fetch_args(const PageFetchArgs& args) {
    if (args.accept && !header_value_ok(*args.accept)) return "accept must be 1 to 256 printable ASCII characters";
    if (args.accept_language && !header_value_ok(*args.accept_language, "-_,;=.* "))
        return "acceptLanguage must be a list of language tags with optional weights";
    // Zero is refused instead of meaning no limit; 15000 passes and 15001 does not. An absent
    // limit skips the test.
    if (args.timeout_ms && (*args.timeout_ms == 0 || *args.timeout_ms > max_timeout_ms))
        return "timeoutMs must be from 1 to 15000";
    return std::nullopt;
}

}  // namespace

// The three optional strings have the same shape to the table check, so swapping them here would
// still register and would mix up their values. Keep them in table order.
asio::awaitable<CommandResult> fetch_url(std::string url, std::optional<std::string> language,
                                         std::optional<std::string> accept, std::optional<std::string> accept_language,
                                         std::optional<std::uint64_t> timeout_ms, std::optional<bool> with_language) {
    PageFetchArgs args{std::move(accept), std::move(accept_language), timeout_ms, with_language};
    if (auto refused = check_page_fetch_args(args)) co_return command_error(*refused);
    auto job = [url = std::move(url), language = std::move(language), args = std::move(args)]() -> CommandResult {
        // The view points into the string the job captured, so it stays valid for the whole run.
        const std::optional<std::string_view> wanted = language ? std::optional<std::string_view>(*language) : std::nullopt;
        quarn::FetchedPage page;
        // The replacement receives just the address and the language; the accept values and the
        // time limit do not reach it, and it supplies no content language.
        if (const PageFetch override = page_fetch_override()) {
            auto text = override(url, wanted);
            if (!text) return command_error(text.error());
            page.body = std::move(*text);
        } else {
            quarn::FetchOptions options;
            options.accept = args.accept;
            options.accept_language = args.accept_language;
            // Without a limit from the caller, the default in FetchOptions stands.
            if (args.timeout_ms) options.timeout = std::chrono::milliseconds(*args.timeout_ms);
            auto fetched = quarn::fetch_page(url, wanted, options);
            if (!fetched) return command_error(fetched.error());
            page = std::move(*fetched);
        }
        // Without withLanguage the answer is the bare text. With it, the answer is an object whose
        // contentLanguage key is present even when the language is unknown, then as null.
        if (!args.with_language.value_or(false)) return nlohmann::json(std::move(page.body));
        return nlohmann::json{{"body", std::move(page.body)},
                              {"contentLanguage",
                               page.content_language ? nlohmann::json(*page.content_language) : nlohmann::json()}};
    };
    co_return co_await on_blocking_pool(std::move(job), "fetch task failed");
}

// A signature that no longer matches its table entry still compiles and fails here, when the body
// is added.
base::Result<void> register_quarn_commands(Dispatcher& d) {
    TRY(d.add("quarn_refract", &quarn_refract));
    TRY(d.add("quarn_shareable", &quarn_shareable));
    TRY(d.add("fetch_url", &fetch_url));
    return {};
}

}  // namespace orvane::app
