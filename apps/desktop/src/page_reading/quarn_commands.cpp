#include "page_reading/quarn_commands.h"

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
    auto job = [url = std::move(url), html = std::move(html)]() -> CommandResult {
        auto record = quarn::refract_page(url, html);
        if (!record) return command_error(record.error().message);
        return std::move(*record);
    };
    co_return co_await on_blocking_pool(std::move(job), "quarn task failed");
}

CommandResult quarn_shareable(const std::string& url) {
    return nlohmann::json(std::holds_alternative<std::string>(quarn::quarn_shareable(url)));
}

asio::awaitable<CommandResult> fetch_url(std::string url, std::optional<std::string> language) {
    auto job = [url = std::move(url), language = std::move(language)]() -> CommandResult {
        const std::optional<std::string_view> wanted = language ? std::optional<std::string_view>(*language) : std::nullopt;
        const PageFetch override = page_fetch_override();
        auto text = override ? override(url, wanted) : quarn::fetch_url(url, wanted);
        if (!text) return command_error(text.error());
        return nlohmann::json(std::move(*text));
    };
    co_return co_await on_blocking_pool(std::move(job), "fetch task failed");
}

base::Result<void> register_quarn_commands(Dispatcher& d) {
    TRY(d.add("quarn_refract", &quarn_refract));
    TRY(d.add("quarn_shareable", &quarn_shareable));
    TRY(d.add("fetch_url", &fetch_url));
    return {};
}

}  // namespace orvane::app
