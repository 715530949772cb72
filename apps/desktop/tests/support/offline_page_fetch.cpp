// Linked into every binary that builds the main window: the UI's first-run landing asks `fetch_url` for
// the maker's site, an address built into the UI that no setting points elsewhere. Before each test the
// page fetch is the real, address-guarded one with a resolver that knows no name, so the landing fails at
// once as on a machine without a network, and nothing is looked up. A test that answers the page's
// addresses from a fixture sets its own fetch, which lasts until the next test starts.
#include <gtest/gtest.h>

#include "page_reading/quarn_commands.h"
#include "quarn/fetch.h"
#include "testing/stub_resolver.h"

namespace {

struct OfflinePageFetch : ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        orvane::app::set_page_fetch_for_tests([](const std::string& url, std::optional<std::string_view> language) {
            quarn::FetchOptions options;
            options.resolver = orvane::testing::StubResolver{}.get();
            return quarn::fetch_url(url, language, options);
        });
    }
};

[[maybe_unused]] const bool offline_page_fetch_installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new OfflinePageFetch);
    return true;
}();

}  // namespace
