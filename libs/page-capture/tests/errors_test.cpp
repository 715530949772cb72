/*
 * These tests drive ErrorInbox, its key and text helpers, and ErrorsEventThrottle directly, with
 * hand-built events and no page. Events go in through group_into_inbox, which files them under a
 * tab and returns the groups it touched; later checks read the same inbox back through its lists,
 * counts and JSON. Each test owns its inbox, but the steps inside a test build on each other, so
 * counts and sequence numbers depend on the order of the calls. Time comes in as plain numbers or
 * computed time points, so nothing here sleeps.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "base/json_write.h"
#include "capture/errors.h"

namespace orvane::capture {
namespace {

// The source address is the same for every event built here, so tests vary the group through
// message and line, and the exact position through col.
ErrorEvent console_error(std::string message, std::uint32_t line, std::uint32_t col, std::int64_t ts = 1000) {
    ErrorEvent e;
    e.kind = ErrorKind::exception;
    e.ts = ts;
    e.message = std::move(message);
    e.source = SourcePosition{"http://127.0.0.1:8080/app.js?v=2", line, col, std::nullopt};
    return e;
}

ErrorEvent http_error(std::string url, std::uint16_t status, std::int64_t ts = 1000) {
    ErrorEvent e;
    e.kind = ErrorKind::http;
    e.ts = ts;
    e.message = "GET x";
    e.request = ErrorRequest{};
    e.request->url = std::move(url);
    e.request->status = status;
    return e;
}

TEST(ErrorInboxKeys, NormalisationFoldsVolatileParts) {
    // The leading blank lines are skipped and the text after the first real line is dropped. 3.5
    // folds to one mark, not two around a dot, and so does the whole UUID.
    EXPECT_EQ(normalize_error_message("\n  \nOrder 12 failed after 3.5 s (123e4567-e89b-12d3-a456-426614174000)\nmore"),
              "Order # failed after # s (#)");
    // deadbeefcafe stays because it holds no digit, while 0xFF folds whole. Digit runs fold inside
    // a word too, and the double space shrinks to one.
    EXPECT_EQ(normalize_error_message("bad deadbeefcafe 0xFF  x1234abcd9"), "bad deadbeefcafe # x#abcd#");
    EXPECT_EQ(normalize_error_url("http://127.0.0.1:3000/api/orders/12345/items?page=2#f"),
              "http://127.0.0.1:3000/api/orders/:id/items");
    struct Segment {
        const char* in;
        const char* out;
    };
    // Near misses sit beside the folds: 15 hex characters stay while 24 fold, and nine digits in a
    // long mixed segment fold while eight do not. The g segment stays despite its twenty digits,
    // so a digit count alone does not decide.
    const Segment segments[] = {
        {"", ""}, {"123456789012345678", ":id"}, {"abcdef123456789", "abcdef123456789"},
        {"123e4567-e89b-12d3-a456-426614174000", ":id"}, {"507f1f77bcf86cd799439011", ":id"},
        {"x123456789yzzzzzzzzzzzzzz", ":id"}, {"x12345678yzzzzzzzzzzzzzzz", "x12345678yzzzzzzzzzzzzzzz"},
        {"g12345678901234567890ggg", "g12345678901234567890ggg"},
        {"users", "users"}, {"v2", "v2"},
    };
    for (const Segment& s : segments) EXPECT_EQ(normalize_path_segment(s.in), s.out) << s.in;
    EXPECT_EQ(fold_url_path("http://127.0.0.1/"), "http://127.0.0.1/");
    // A data address has no real origin, so its origin part reads "null". Text that does not parse
    // as a URL, checked below, gives no value instead.
    EXPECT_EQ(fold_url_path("data:text/plain,x"), "null/");
    // Empty segments and the trailing slash survive the fold, so h/a//7/ and h/a/7 keep different
    // keys.
    EXPECT_EQ(fold_url_path("http://h/a//7/"), "http://h/a//:id/");
    EXPECT_FALSE(fold_url_path("no url"));
    EXPECT_EQ(error_group_id("http|GET|x|500").size(), 16u);
}

TEST(ErrorInbox, GroupingCountsRecurrencesAndKeepsResolution) {
    ErrorInbox inbox;
    auto touched = inbox.group_into_inbox("t", {console_error("Order 1 failed", 10, 5), console_error("Order 2 failed", 10, 7),
                                                console_error("Order 3 failed", 11, 5)});
    ASSERT_EQ(touched.size(), 2u);
    EXPECT_EQ(touched[0].count, 2u) << "same line, other column: one group";
    EXPECT_EQ(touched[0].message, "Order 2 failed");

    const std::string id = touched[0].id;
    // The position passed here is 10:7, that of the second event, because the newer event had
    // already replaced the group's source.
    inbox.set_resolved("t", id, SourcePosition{"http://127.0.0.1:8080/app.js?v=2", 10, 7, {}},
                       ResolvedSource{"src/app.ts", 3, 4, std::nullopt, std::nullopt});
    inbox.group_into_inbox("t", {console_error("Order 4 failed", 10, 7, 2000)});
    EXPECT_TRUE(inbox.get_error_group("t", id)->first.source->resolved) << "same position keeps the resolution";
    // Timestamp 500 is older than the 2000 already filed, so this event raises the count and moves
    // first_ts back, but its message and column 9 are not taken over. That is why the resolution
    // stays.
    inbox.group_into_inbox("t", {console_error("Order 5 failed", 10, 9, 500)});
    auto late = inbox.get_error_group("t", id)->first;
    EXPECT_EQ(late.message, "Order 4 failed") << "a late event does not replace the details";
    EXPECT_EQ(late.first_ts, 500);
    EXPECT_TRUE(late.source->resolved);
    // The count ends at 2 + 1 + 1 + 5 = 9, while the samples hold just the last five events, 3000
    // to 3004.
    for (int i = 0; i < 5; ++i) inbox.group_into_inbox("t", {console_error("Order 9 failed", 10, 1, 3000 + i)});
    const auto [group, samples] = *inbox.get_error_group("t", id);
    EXPECT_FALSE(group.source->resolved) << "another column replaces the source and drops its resolution";
    EXPECT_EQ(group.count, 9u);
    ASSERT_EQ(samples.size(), 5u);
    // The first 16 characters are the group id, cut off here because it is a hash. The line also
    // drops ?v=2 from the address.
    EXPECT_EQ(samples.front().ts, 3000);
    EXPECT_EQ(error_group_line(group).substr(16),
              " exception ×9 Order 9 failed | at http://127.0.0.1:8080/app.js:10:1");

    // Both /a/1 and /a/2?x=1 fold to /a/:id. Touched groups come back in the order of their last
    // event, so the second hit on A moves it behind B.
    const auto order = inbox.group_into_inbox("u", {http_error("http://h/a/1", 500), http_error("http://h/b", 500),
                                                    http_error("http://h/a/2?x=1", 500)});
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0].request->url, "http://h/b") << "A, B, A gives B then A";
    EXPECT_EQ(order[1].count, 2u);
}

TEST(ErrorInbox, EvictionSeenMarksAndNumberingSurviveResets) {
    ErrorInbox inbox;
    EXPECT_TRUE(inbox.group_into_inbox("t", {}).empty());
    EXPECT_TRUE(inbox.errors_summary().empty());
    // The inbox holds 200 groups per tab, and this loop fills it exactly. The names page-x0 to
    // page-x199 are not folded, so no two of them merge.
    for (int i = 0; i < 200; ++i) inbox.group_into_inbox("t", {http_error("http://h/page-x" + std::to_string(i), 500)});
    const std::string first_id = inbox.list_error_groups("t", 0).groups.back().id;
    // Filing the oldest group again makes it recent. Without this step it would be the one to go
    // when the next line adds group 201.
    inbox.group_into_inbox("t", {http_error(inbox.get_error_group("t", first_id)->first.request->url, 500)});
    inbox.group_into_inbox("t", {http_error("http://h/new", 500)});
    EXPECT_EQ(inbox.error_counts("t").first, 200u);
    EXPECT_TRUE(inbox.get_error_group("t", first_id)) << "the group that recurred survives the eviction";

    inbox.mark_errors_seen("t");
    EXPECT_EQ(inbox.error_counts("t").second, 0u);
    // A recurrence of a group already marked seen makes it unseen again, without adding a group.
    inbox.group_into_inbox("t", {http_error("http://h/new", 500)});
    EXPECT_EQ(inbox.error_counts("t").second, 1u);

    // An agent polling with its cursor must see errors filed after a reset or a forget.
    const std::uint64_t cursor = inbox.list_error_groups("t", 0).latest_seq;
    // The sequence has to go on across the clear. If it restarted, the new group would fall at or
    // below the old cursor and a poll would miss it.
    inbox.clear_all_error_groups();
    inbox.group_into_inbox("t", {http_error("http://h/after", 500)});
    const auto after_reset = inbox.list_error_groups("t", cursor);
    ASSERT_EQ(after_reset.groups.size(), 1u);
    EXPECT_GT(after_reset.latest_seq, cursor);
    inbox.forget_tab_errors("t");
    inbox.group_into_inbox("t", {http_error("http://h/again", 500)});
    EXPECT_EQ(inbox.list_error_groups("t", after_reset.latest_seq).groups.size(), 1u);
}

TEST(ErrorInbox, ListingTextFooterAndHiddenGroups) {
    ErrorInbox inbox;
    EXPECT_EQ(errors_listing(inbox, "t", VisibleKinds{}, 0, std::nullopt).text, "(no errors captured in this tab)");
    auto ex = console_error("Boom\r\nsecond line", 3, 1);
    ex.action = PageAction{ActionKind::key, "Search", std::nullopt, 990};
    inbox.group_into_inbox("t", {ex, console_error("Other", 4, 1), http_error("http://h/x", 404)});
    VisibleKinds no_console;
    no_console.console = false;
    // The filter keeps the two exception groups, and the switched-off console hides both, so
    // hidden is 2. The 404 is left out by the filter and is not counted as hidden.
    const auto listing = errors_listing(inbox, "t", no_console, 0, std::vector<ErrorKind>{ErrorKind::exception});
    EXPECT_EQ(listing.text, "(no errors captured in this tab)");
    EXPECT_EQ(listing.data["hidden"], 2);
    EXPECT_TRUE(listing.footer.ends_with(" 2 group(s) hidden: their kind needs a tool group (console or network) the user turned off."));
    const auto all = errors_listing(inbox, "t", VisibleKinds{}, 0, std::nullopt);
    EXPECT_EQ(all.data["nextSeq"], inbox.list_error_groups("t", 0).latest_seq);
    ASSERT_EQ(all.data["groups"].size(), 3u);
    // Groups are listed newest first, so the first one filed is at index 2.
    const auto& boom = all.data["groups"][2];
    EXPECT_EQ(boom["message"], "Boom");
    EXPECT_TRUE(boom["action"]["role"].is_null());
    EXPECT_EQ(boom["at"], "http://127.0.0.1:8080/app.js?v=2:3:1");
    // A missing duration is written as null here, not left out.
    EXPECT_TRUE(all.data["groups"][0]["request"]["durationMs"].is_null());
    EXPECT_NE(all.text.find(" | after Enter \"Search\""), std::string::npos);
    EXPECT_EQ(errors_listing(inbox, "t", VisibleKinds{}, all.data["nextSeq"], std::nullopt).text,
              "(no new or recurring errors since that cursor)");

    // The plain JSON keeps its insertion order, id first; sorting by key puts action first.
    const auto group = inbox.list_error_groups("t", 0).groups.back();
    EXPECT_EQ(error_group_json(group).begin().key(), "id");
    EXPECT_EQ(base::sorted(error_group_json(group)).begin().key(), "action");
    auto timed = http_error("http://h/y", 500);
    // The whole number 1500 must still be written as 1500.0, since the duration is a floating
    // value.
    timed.request->duration_ms = 1500;
    const auto filed = inbox.group_into_inbox("t", {timed});
    EXPECT_NE(base::write_json(base::sorted(error_group_json(filed[0]))).find("\"durationMs\":1500.0"),
              std::string::npos);
}

TEST(ErrorInbox, DrawerEventsAtMostOncePerTabIn250Ms) {
    using namespace std::chrono_literals;
    // The throttle takes the time as an argument, so the test walks through a 250 ms window by
    // adding to t0. The event at 100 ms is told to flush after the remaining 150 ms.
    ErrorsEventThrottle throttle;
    const auto t0 = ErrorsEventThrottle::Clock::now();
    ErrorGroup a, b, c;
    a.id = "a";
    b.id = "b";
    c.id = "c";
    EXPECT_TRUE(throttle.offer("t", a, t0).emit_now);
    const auto second = throttle.offer("t", b, t0 + 100ms);
    EXPECT_FALSE(second.emit_now);
    EXPECT_EQ(second.flush_in, std::chrono::steady_clock::duration(150ms));
    // This offer replaces the waiting group b with c and returns no delay, so the caller does not
    // start a second timer.
    const auto third = throttle.offer("t", c, t0 + 150ms);
    EXPECT_FALSE(third.emit_now);
    EXPECT_FALSE(third.flush_in) << "one flush is already waiting";
    EXPECT_EQ(throttle.flush("t", t0 + 250ms)->id, "c") << "the newest group at the window's end";
    EXPECT_FALSE(throttle.flush("t", t0 + 500ms)) << "no third event";
    EXPECT_TRUE(throttle.offer("u", a, t0 + 100ms).emit_now) << "tabs have windows of their own";
    // The last event went out at 250 ms, so at 800 ms the window is long over and the group goes
    // out at once.
    EXPECT_TRUE(throttle.offer("t", a, t0 + 800ms).emit_now);
}

}  // namespace
}  // namespace orvane::capture
