/*
 * Turns the JSON arguments of a call into either a request to close the drawer or one to show a
 * view, perhaps at a certain request. Each field is checked for its type first, and the
 * combinations are judged only when all fields have been read. Every refusal is a text for the
 * caller.
 */
#include "devmcp/drawer.h"

#include <charconv>

#include "base/unicode.h"
#include "pagedata/page_text.h"

namespace orvane::devmcp {
namespace {

constexpr std::string_view close_with_more = "close: true closes the drawer; leave out view and requestId";
constexpr std::string_view bad_request = "requestId must be a request id or a positive seq";

// Trims white space in the Unicode sense from both ends.
std::string_view trim_unicode(std::string_view text) {
    // Also hands back the byte length of the character, which the forward loop steps by.
    const auto space_at = [&](std::size_t pos, std::size_t* length) {
        const base::Utf8Char c = base::decode_utf8_at(text, pos);
        *length = c.length;
        return base::is_white_space(c.code);
    };
    std::size_t start = 0;
    std::size_t length = 0;
    while (start < text.size() && space_at(start, &length)) start += length;
    std::size_t end = text.size();
    // Going backwards, the start of a character must be found first: bytes of the form 10xxxxxx
    // are skipped until the lead byte. A no-break space, C2 A0, is thus tested as one character.
    while (end > start) {
        std::size_t back = end - 1;
        while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
        if (!space_at(back, &length)) break;
        end = back;
    }
    return text.substr(start, end - start);
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    // Counts every byte that is not a continuation byte, so a two-byte é counts once.
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::optional<std::uint64_t> positive_seq(std::string_view text) {
    // from_chars accepts no plus sign, so one is removed here: "+7" gives 7, while "++7" and "+-7"
    // are turned away by the next check.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The digits must fill the whole text. "12a", "0" and a number too large for 64 bits all give
    // nullopt.
    if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

}  // namespace

std::string_view drawer_view_name(DrawerView view) {
    switch (view) {
    case DrawerView::issues: return "issues";
    case DrawerView::network: return "network";
    case DrawerView::console: return "console";
    case DrawerView::performance: return "performance";
    }
    return "network";
}

std::expected<DevtoolsShowArgs, std::string> parse_devtools_show_args(const nlohmann::json& args) {
    // An explicit null counts as absent, and arguments that are no object have no members at all.
    const auto member = [&](const char* key) -> const nlohmann::json* {
        if (!args.is_object()) return nullptr;
        const auto it = args.find(key);
        return it == args.end() || it->is_null() ? nullptr : &*it;
    };
    bool close = false;
    if (const nlohmann::json* value = member("close")) {
        if (!value->is_boolean()) return std::unexpected("close must be a boolean");
        close = value->get<bool>();
    }
    std::optional<RequestRef> request;
    if (const nlohmann::json* value = member("requestId")) {
        if (value->is_number_unsigned() && value->get<std::uint64_t>() >= 1) {
            request = value->get<std::uint64_t>();
        } else if (value->is_number_integer() && !value->is_number_unsigned() && value->get<std::int64_t>() >= 1) {
            request = static_cast<std::uint64_t>(value->get<std::int64_t>());
        } else if (value->is_string()) {
            const std::string_view trimmed = trim_unicode(value->get_ref<const std::string&>());
            const std::size_t length = char_count(trimmed);
            // Measured in characters and after trimming, so a text of blanks has length 0 and is
            // refused.
            if (length < 1 || length > 200) return std::unexpected(std::string(bad_request));
            // A text that reads as a positive number is a seq: "12" becomes 12, while "req-12" and
            // "0" stay request ids.
            if (const auto seq = positive_seq(trimmed)) {
                request = *seq;
            } else {
                request = std::string(trimmed);
            }
        } else {
            return std::unexpected(std::string(bad_request));
        }
    }
    std::optional<DrawerView> view;
    if (const nlohmann::json* value = member("view")) {
        if (!value->is_string()) return std::unexpected("view must be issues, network, console or performance");
        const std::string& text = value->get_ref<const std::string&>();
        for (const DrawerView v : {DrawerView::issues, DrawerView::network, DrawerView::console, DrawerView::performance}) {
            if (text == drawer_view_name(v)) view = v;
        }
        // No known name matched. The caller's text passes through sanitize_page_text before it is
        // quoted back.
        if (!view) {
            return std::unexpected("view must be issues, network, console or performance, not " +
                                   pagedata::sanitize_page_text(text, 20, pagedata::LineBreaks::drop));
        }
    }
    // close: false is the same as leaving it out, so on its own it ends in the missing view error.
    if (close) {
        if (view || request) return std::unexpected(std::string(close_with_more));
        return DrawerClose{};
    }
    if (view && *view != DrawerView::network && request) return std::unexpected("requestId only goes with view: network");
    if (!view && !request) return std::unexpected("missing view (issues, network, console or performance), or close: true");
    // A requestId without a view means the network view, the only one it goes with.
    return DrawerShow{view.value_or(DrawerView::network), std::move(request)};
}

}  // namespace orvane::devmcp
