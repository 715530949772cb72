/*
 * Checks what becomes of text typed as an address, which tab ids refuse commands that carry a URL,
 * and which popups open and under what title. Most tests run a table of inputs through one
 * function and trace each row by its input, so a failure names the row. The list of viewable
 * folders outlives a single call: the file test sets it, relies on it for its whole table and
 * empties it at the end.
 */
#include "browser/address.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "pagedata/secret_scope.h"
#include "testing/temp_dir.h"

namespace orvane::browser {
namespace {

namespace fs = std::filesystem;

// A row of the address table. An expected text that starts with "http" is compared whole; any
// other is the encoded query alone, without the search prefix.
struct AddressCase {
    std::string_view typed;
    std::string_view expected;  // the URL, or the error text's start
};

const std::string search = std::string(search_query_prefix);

TEST(NormalizeAddress, TypedTextBecomesAnAddressOrASearch) {
    const AddressCase cases[] = {
        {"", search_home},
        {"   \t ", search_home},
        {"  example.com  ", "https://example.com/"},
        {"http://localhost:3000", "http://localhost:3000/"},
        {"https://example.com/a?b#c", "https://example.com/a?b#c"},
        // Scheme letters in any case, local addresses and IP literals are addresses, never searches.
        {"HTTP://example.com", "http://example.com/"},
        {"HttpS://Example.com/x", "https://example.com/x"},
        {"localhost:3000", "http://localhost:3000/"},
        {"localhost", "http://localhost/"},
        {"127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
        {"[::1]:3000", "http://[::1]:3000/"},
        {"[::1]", "http://[::1]/"},
        // Everything else keeps the search rule.
        {"weather in st. louis", "weather%20in%20st.%20louis"},
        {"café", "caf%C3%A9"},
        {"a+b", "a%2Bb"},
        {"A-z_0~9", "A-z_0~9"},
        {"localhost:abc", "localhost%3Aabc"},
        {"foo:3000", "foo%3A3000"},
        {"what is 127.0.0.1", "what%20is%20127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed));
        const auto got = normalize_address(c.typed);
        // A fatal check, since the lines below read the value of got, which a failed result does
        // not have.
        ASSERT_TRUE(got) << got.error().message;
        // For "a+b" the expected text is "a%2Bb", which lacks "http", so the result must be the
        // search prefix followed by "a%2Bb". The encoded query of a search row must therefore not
        // begin with "http" itself.
        const bool is_search = !c.expected.starts_with("http");
        EXPECT_EQ(*got, is_search ? search + std::string(c.expected) : std::string(c.expected));
    }
}

TEST(NormalizeAddress, UnparsableAddressesFailWithTheParserReason) {
    // A missing host, a space in the host and an unclosed bracket. Each has a scheme, so it has to
    // fail as a URL and not turn into a search, even the one with a space.
    for (const std::string_view typed : {"http://", "https://exa mple.com", "http://[::1"}) {
        SCOPED_TRACE(std::string(typed));
        const auto got = normalize_address(typed);
        ASSERT_FALSE(got) << *got;
        EXPECT_TRUE(got.error().message.starts_with("Invalid URL: ")) << got.error().message;
    }
}

TEST(NormalizeAddress, FileAddressesOnlyForFilesInTheViewableFolders) {
    const testing::TempDir dir("ovaddr");
    const fs::path runs = dir.path() / "test-runs";
    fs::create_directories(runs / "run-1");
    // A sibling whose name begins with the name of the viewable folder: comparing paths as plain
    // text would let it through.
    fs::create_directories(dir.path() / "test-runs-2");
    std::ofstream(runs / "run-1" / "report.html") << "<p>report</p>";
    // The space makes the lookup decode %20 to find the file, while the resulting address keeps it
    // encoded.
    std::ofstream(runs / "run-1" / "my report.html") << "<p>report</p>";
    std::ofstream(dir.path() / "secret.txt") << "secret";
    std::ofstream(dir.path() / "test-runs-2" / "report.html") << "<p>other</p>";
    // The link lies inside the viewable folder and its target outside, so the check has to go by
    // the target.
    fs::create_symlink(dir.path() / "secret.txt", runs / "run-1" / "link.html");
    set_viewable_file_folders({runs});
    const std::string root = "file://" + dir.path().string();
    struct Case {
        std::string typed;
        std::optional<std::string> expected;
    };
    // Rows without an expected address climb out with "..", follow the link, use the sibling
    // folder, name a folder or a missing file, or give a relative path.
    const Case cases[] = {
        {root + "/test-runs/run-1/report.html", root + "/test-runs/run-1/report.html"},
        {"FILE://" + dir.path().string() + "/test-runs/run-1/report.html", root + "/test-runs/run-1/report.html"},
        {root + "/test-runs/run-1/my%20report.html", root + "/test-runs/run-1/my%20report.html"},
        {root + "/test-runs/run-1/../../secret.txt", std::nullopt},
        {root + "/test-runs/run-1/link.html", std::nullopt},
        {root + "/test-runs-2/report.html", std::nullopt},
        {root + "/test-runs/run-1", std::nullopt},
        {root + "/test-runs/run-1/missing.html", std::nullopt},
        {"file:relative.html", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto got = normalize_address(c.typed);
        if (c.expected) {
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(*got, *c.expected);
        } else {
            ASSERT_FALSE(got) << *got;
            // The message repeats the address as typed, so the row with ".." shows its dots and
            // not the path they lead to.
            EXPECT_EQ(got.error().message, "Invalid URL: " + c.typed + " is not a report or recording of a test run");
        }
    }
    // An empty list makes no file viewable, rather than lifting the limit: the address accepted
    // above is now refused. It also leaves no folder behind for tests that run later in the
    // process.
    set_viewable_file_folders({});
    EXPECT_FALSE(normalize_address(root + "/test-runs/run-1/report.html"));
}

TEST(StreamingSurfaces, UrlBearingCommandsRefuseTheirTabIds) {
    const auto refusal = refuse_on_streaming_surface("streaming-app-crunchyroll", "browser_tab_open");
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(refusal->starts_with("browser_tab_open refused: streaming-app-crunchyroll is a mounted streaming "
                                     "service, and the URL of a"));
    EXPECT_NE(refusal->find("streaming_app_mount"), std::string::npos);
    // The prefix alone is enough to refuse, with no service named after it. The two checks below
    // show that it is matched with its case and in full.
    EXPECT_TRUE(refuse_on_streaming_surface("streaming-app-", "browser_tab_navigate"));
    EXPECT_FALSE(refuse_on_streaming_surface("Streaming-app-x", "browser_tab_open"));
    EXPECT_FALSE(refuse_on_streaming_surface("streaming-ap", "browser_tab_open"));
}

TEST(Popups, OnlyWebPagesOpen) {
    EXPECT_TRUE(decide_popup("https://example.com/login"));
    EXPECT_TRUE(decide_popup("http://127.0.0.1:9/"));
    for (const std::string_view url : {"mailto:a@b.c", "about:blank", "orvane://localhost/index.html", "javascript:1", ""}) {
        SCOPED_TRACE(std::string(url));
        EXPECT_FALSE(decide_popup(url));
    }
}

// A popup's frame names the page's site beside its title, and shows no held secret.
TEST(Popups, APopupsTitleNamesItsSiteAndShowsNoHeldSecret) {
    // The title is cut to 79 letters plus the ellipsis, 80 characters, before the site is added,
    // so a long title cannot push the site out.
    const std::string long_title(100, 'x');
    const struct {
        const char* what;
        std::string title, url, shown;
    } cases[] = {
        {"title and site", "Sign in", "https://accounts.example.com/login?next=/",
         "Sign in \u2014 accounts.example.com"},
        {"a port of its own", "Target page", "http://127.0.0.1:8123/target", "Target page \u2014 127.0.0.1:8123"},
        {"the scheme's own port", "Home", "https://example.com:443/", "Home \u2014 example.com"},
        {"no title yet", "", "https://example.com/", "example.com"},
        {"a title that names another site", "bank.example \u2014 Sign in", "https://evil.test/",
         "bank.example \u2014 Sign in \u2014 evil.test"},
        {"direction marks and controls", "\u202Emoc.knab\u202C\nSign in", "https://evil.test/",
         "moc.knab  Sign in \u2014 evil.test"},
        {"an international name as the engine sends it", "Hi", "https://xn--bcher-kva.example/",
         "Hi \u2014 xn--bcher-kva.example"},
        {"a long title keeps the site", long_title, "https://example.com/",
         std::string(79, 'x') + "\u2026 \u2014 example.com"},
        {"no address yet", "", "", ""},
        {"no host", "Blank", "about:blank", "Blank \u2014 about:blank"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(popup_window_title(c.title, c.url), c.shown);
    }
    // Kept in a variable so that the scope is still open when the title below is built.
    const auto scope = pagedata::open_secret_scope();
    scope->add_typed(std::nullopt, "hunter-2-secret");
    // The secret stands in the title and in the query of the URL; neither may show it, and the
    // site must stay readable.
    const std::string masked = popup_window_title("Welcome hunter-2-secret", "https://example.com/?t=hunter-2-secret");
    EXPECT_EQ(masked.find("hunter-2-secret"), std::string::npos) << masked;
    EXPECT_NE(masked.find("example.com"), std::string::npos) << masked;
}

}  // namespace
}  // namespace orvane::browser
