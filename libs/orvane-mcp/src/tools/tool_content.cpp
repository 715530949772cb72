// A tool's outcome as MCP content items: page-derived text fenced as untrusted, images as PNG data.
#include "base/encoding.h"
#include "devmcp/tools.h"
#include "pagedata/page_text.h"

namespace orvane::devmcp {

// The second value of the pair is the error flag: true for a failed outcome and for a
// FailureOutput, which carries its own JSON.
std::pair<nlohmann::ordered_json, bool> tool_output_content(const ToolOutcome& outcome) {
    const auto text_item = [](std::string text) {
        nlohmann::ordered_json item;
        item["type"] = "text";
        item["text"] = std::move(text);
        return item;
    };
    // Sanitized before fencing, so the fence is put around the text in its final form.
    const auto fenced = [](const std::string& label, const std::string& text) {
        return pagedata::fence_untrusted(label, pagedata::sanitize_page_text(text, 250000, pagedata::LineBreaks::keep));
    };
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    // An error message goes out as it is, without a fence, so tool bodies decide what it may
    // contain.
    if (!outcome) {
        items.push_back(text_item(outcome.error().message));
        return {items, true};
    }
    bool is_error = false;
    std::visit(
        [&](const auto& out) {
            using T = std::decay_t<decltype(out)>;
            if constexpr (std::is_same_v<T, JsonOutput>) {
                items.push_back(text_item(fenced(out.title, out.value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))));
            } else if constexpr (std::is_same_v<T, TextOutput>) {
                std::string text = fenced(out.title, out.text);
                // The note follows the closed fence, which keeps the tool's own hints apart from
                // the page's text.
                if (!out.note.empty()) text += "\n" + out.note;
                items.push_back(text_item(std::move(text)));
            } else if constexpr (std::is_same_v<T, TextWithDataOutput>) {
                // `data` is not part of the content items; only the text form is sent here.
                std::string text = fenced(out.title, out.text);
                if (!out.note.empty()) text += "\n" + out.note;
                items.push_back(text_item(std::move(text)));
            } else if constexpr (std::is_same_v<T, FailureOutput>) {
                items.push_back(text_item(fenced(out.title, out.value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))));
                is_error = true;
            } else if constexpr (std::is_same_v<T, PlainOutput>) {
                // The one JSON branch without a fence, so a body must not put page text into a
                // PlainOutput.
                items.push_back(text_item(out.value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
            } else {
                // What the picture shows comes before it.
                if (!out.about.is_null()) {
                    // Left out when `about` is null, in which case the image is the only item.
                    items.push_back(text_item(
                        fenced(out.about_title,
                               out.about.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))));
                }
                nlohmann::ordered_json image;
                image["type"] = "image";
                // JSON cannot hold raw bytes, so the PNG travels as base64 text.
                image["data"] = base::base64_encode(out.png);
                image["mimeType"] = "image/png";
                items.push_back(std::move(image));
            }
        },
        *outcome);
    return {items, is_error};
}

}  // namespace orvane::devmcp
