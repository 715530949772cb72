/*
 * Runs an operation of the page library in a tab and supplies the JavaScript for it: one source
 * carries the whole library along, the other relies on a copy already in the page.
 * call_page_library hands the operation to TabPages and turns the raw reply into JSON or an error
 * text.
 */
#include "devmcp/page_call.h"

#include <fmt/format.h>

#include "devmcp/page_library_js.h"
#include "pagedata/page_text.h"

namespace orvane::devmcp {

std::string_view page_library_source() { return page_library_js; }

const std::string& page_op_call_source() {
    static const std::string source =
        std::string(page_library_js) + "\nreturn await globalThis.__orvaneDev.call(op, args);";
    return source;
}

// Gives null instead of throwing when the page holds no library.
std::string_view page_op_installed_call_source() {
    return "const dev = globalThis.__orvaneDev;\nreturn dev ? await dev.call(op, args) : null;";
}

asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> call_page_library(TabPages& pages, std::string tab_id,
                                                                               std::string op, nlohmann::json args,
                                                                               std::chrono::milliseconds limit) {
    auto reply = co_await pages.run_page_op(std::move(tab_id), std::move(op), args.dump(), limit);
    if (!reply) co_return std::unexpected(std::move(reply.error().message));
    auto parsed = pagedata::parse_page_op_result(*reply);
    if (parsed) co_return parsed;
    std::string error = std::move(parsed.error());
    // Either mark is taken as a sign that the error repeats page text, which is then fenced as
    // untrusted; other errors pass unchanged.
    if (error.find("[ref=") != std::string::npos || error.find('"') != std::string::npos) {
        co_return std::unexpected(
            pagedata::fence_untrusted("an error from Orvane's page library that quotes page content", error));
    }
    co_return std::unexpected(std::move(error));
}

}  // namespace orvane::devmcp
