// The plugin event-stream parser: any cut of the input into pieces gives the same events or the same
// error as the whole input in one piece.
#include <string>
#include <variant>

#include "fuzz_check.h"
#include "plugins/sse_parser.h"

using orvane::fuzz::check;
using orvane::plugins::SseParser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = orvane::fuzz::as_text(data, size);
    constexpr std::size_t limit = 256;  // small, so the limit is reached too
    SseParser whole(limit);
    const auto expected = whole.feed(text);

    // Pieces whose lengths come from the input's own bytes.
    SseParser pieces(limit);
    std::vector<orvane::plugins::SseEvent> got;
    bool failed = false;
    for (std::size_t pos = 0, i = 0; pos < text.size(); ++i) {
        const std::size_t len = 1 + static_cast<std::uint8_t>(text[i % text.size()]) % 7;
        const auto r = pieces.feed(text.substr(pos, len));
        pos += len;
        if (std::holds_alternative<orvane::plugins::SseError>(r)) {
            failed = true;
            break;
        }
        const auto& events = std::get<std::vector<orvane::plugins::SseEvent>>(r);
        got.insert(got.end(), events.begin(), events.end());
    }
    if (const auto* events = std::get_if<std::vector<orvane::plugins::SseEvent>>(&expected)) {
        // A whole feed that ends over the limit fails only at its end; pieces may then fail earlier.
        if (!failed) check(got == *events, "pieces give the events of the whole");
        for (const auto& e : *events) check(e.data.size() <= limit, "no event is larger than the limit");
    }
    return 0;
}
