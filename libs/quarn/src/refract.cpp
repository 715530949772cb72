/*
 * Turns the HTML of a fetched page into a quarn record, returned as plain JSON or as a
 * ReaderRecord. Both entry points stamp the page in whole seconds, build it with new_quarn_page,
 * refuse deep nesting and only then derive the record. A failure in any step returns early, so
 * derive_record sees only pages that passed the depth check.
 */
#include "quarn/refract.h"

#include <chrono>

#include <fmt/format.h>

#include "base/time_text.h"
#include "quarn/derive.h"
#include "quarn/html.h"

namespace quarn {

namespace {

// Compares an estimated depth with the limit; a page exactly at max_nesting_depth still passes.
base::Result<void> check_nesting(std::string_view html) {
    if (estimate_nesting_depth(html) > max_nesting_depth)
        return base::fail(base::ErrorCode::InvalidData,
                          fmt::format("Page nested too deeply to refract: over {} levels of elements", max_nesting_depth));
    return {};
}

}  // namespace

base::Result<nlohmann::json> refract_page(std::string_view url, std::string_view html) {
    // Tested before the copy into a std::string below, so an oversized page costs no second
    // buffer.
    if (html.size() > max_refract_html_bytes) return base::fail(base::ErrorCode::InvalidData, "Page too large to refract: over 5 MB");
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A clock set before 1970 gives a negative count, which the cast alone would turn into a huge
    // unsigned time.
    const std::uint64_t fetched_at = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
    auto page = TRY(new_quarn_page(url, std::string(html), fetched_at));
    TRY(check_nesting(page.html));
    return record_to_json(derive_record(page, MarkBy::Client));
}

base::Result<ReaderRecord> refract_page_for_reader(std::string_view url, std::string html) {
    const std::int64_t now_ms = base::now_unix_ms();
    // Milliseconds are cut to whole seconds, so 1999 becomes 1.
    const std::uint64_t fetched_at = now_ms < 0 ? 0 : static_cast<std::uint64_t>(now_ms) / 1000;
    auto page = TRY(new_quarn_page(url, std::move(html), fetched_at));
    TRY(check_nesting(page.html));
    const QuarnRecord record = derive_record(page, MarkBy::Client);
    // The flag is true when the record's body holds any alternative other than QuarnWebPage.
    return ReaderRecord{record_to_json(record), !std::holds_alternative<QuarnWebPage>(record.body)};
}

}  // namespace quarn
