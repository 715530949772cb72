/*
 * Turns one tab's page into structured content: the page library hands over the HTML, a record is
 * derived from it and the tab's address, and a typed record is the whole answer. For an untyped
 * one a second page call fetches the readable text, and both go back in one object.
 */
#include <fmt/format.h>

#include "devmcp/page_call.h"
#include "devmcp/tools.h"

namespace orvane::devmcp {

asio::awaitable<ToolOutcome> tool_read_page(ToolCall& call) {
    constexpr auto limit = std::chrono::seconds(10);
    auto page = co_await call_page_library(call.pages, call.tab_id, "html", nlohmann::json::object(), limit);
    if (!page) co_return std::unexpected(std::move(page.error()));
    // An answer without a text `html` is no error: the record is then derived from an empty page.
    std::string html;
    if (page->is_object()) {
        if (const auto it = page->find("html"); it != page->end() && it->is_string()) html = it->get<std::string>();
    }
    // The tab record's address, not what the page says about itself.
    std::string url = call.tab ? call.tab->url : std::string();
    auto derived = co_await call.pages.derive_page_record(std::move(url), std::move(html));
    if (!derived) co_return std::unexpected(std::move(derived.error().message));
    auto& [record, typed] = *derived;
    // Invalid UTF-8 is replaced, since the default handler would throw out of the dump.
    const auto indented = [](const nlohmann::ordered_json& value) {
        return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    };
    if (typed) {
        co_return TextOutput{fmt::format("the structured content of tab {}, derived by Quarn", call.tab_id),
                             indented(nlohmann::ordered_json(record)), ""};
    }
    auto readable = co_await call_page_library(call.pages, call.tab_id, "readable", nlohmann::json::object(), limit);
    nlohmann::ordered_json both;
    both["quarn"] = nlohmann::ordered_json(record);
    if (readable) {
        both["readable"] = std::move(*readable);
    } else {
        // A failed second call does not fail the tool: its error takes the place of the text and
        // the record still goes out.
        both["readable"] = nlohmann::ordered_json{{"error", readable.error()}};
    }
    co_return TextOutput{fmt::format("the content of tab {}: Quarn's structured object first, then the page's readable "
                                     "text, headings and links",
                                     call.tab_id),
                         indented(both), ""};
}

}  // namespace orvane::devmcp
