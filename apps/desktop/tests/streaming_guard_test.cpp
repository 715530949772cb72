// The service table, surface labels and the navigation guard; Node's URL parser is the oracle for
// the hosts the guard compares.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devhost/tab_access.h"
#include "streaming/services.h"
#include "testing/log_capture.h"

namespace orvane::streaming {
namespace {

// The lookup's result is used without a null check, so callers may pass only ids that are in the
// table; anything else, even "Netflix" with a capital, is answered with null.
const StreamingService& service(std::string_view id) { return *streaming_service_by_id(id); }

// True when the guard sends the page away from the surface. A URL that does not parse fails the
// expectation and then counts as staying, so the empty result is not dereferenced.
bool leaves(std::string_view id, std::string_view url) {
    const auto parsed = base::Url::parse(url);
    EXPECT_TRUE(parsed) << url;
    return parsed && guard_streaming_navigation(service(id), *parsed);
}

TEST(StreamingServices, TableHasTheEightServicesWithTheirHostCountsAndHomesUnderTheirFirstHost) {
    // Compared by position, so the table's order is checked too. A count includes the three shared
    // sign-in hosts at the end: netflix has 4, one of its own and those three.
    const std::vector<std::pair<std::string_view, std::size_t>> expected{
        {"netflix", 4}, {"prime-video", 16}, {"disney-plus", 8}, {"hbo-max", 7},
        {"apple-tv-plus", 7}, {"crunchyroll", 7}, {"youtube", 9}, {"twitch", 9}};
    // Fatal on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(streaming_apps().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& s = streaming_apps()[i];
        SCOPED_TRACE(s.id);
        EXPECT_EQ(s.id, expected[i].first);
        EXPECT_EQ(s.hosts.size(), expected[i].second);
        // The sign-in hosts are found from the end, since the number of hosts before them differs.
        // With netflix's 4 hosts they are at 1, 2 and 3, which leaves index 0 for its own domain.
        const auto n = s.hosts.size();
        EXPECT_EQ(s.hosts[n - 3], "accounts.google.com");
        EXPECT_EQ(s.hosts[n - 2], "appleid.apple.com");
        EXPECT_EQ(s.hosts[n - 1], "facebook.com");
        const auto home = base::Url::parse(s.home);
        ASSERT_TRUE(home);
        EXPECT_TRUE(host_under(home->hostname(), s.hosts[0]));
        // A web address without a path parses to "/", so a home may be written with or without the
        // final slash.
        EXPECT_EQ(home->pathname(), "/");
    }
    // Ids match exactly: no case folding and no trimming.
    EXPECT_EQ(streaming_service_by_id("Netflix"), nullptr);
    EXPECT_EQ(streaming_service_by_id(" netflix"), nullptr);
}

TEST(StreamingServices, UnknownServiceIsRefusedWithEveryKnownIdAndLogged) {
    testing::LogCapture logs;
    const std::string text = refuse_unknown_service("hulu", "mount");
    // The ids are listed in table order, so a service added or moved in the table changes this
    // text as well.
    EXPECT_EQ(text,
              "unknown streaming service: hulu. The known services are: netflix, prime-video, disney-plus, hbo-max, "
              "apple-tv-plus, crunchyroll, youtube, twitch.");
    EXPECT_TRUE(logs.contains("refused a streaming surface for an unknown service id"));
    EXPECT_TRUE(logs.contains("service_id=")) << logs.text();
    EXPECT_TRUE(logs.contains("mount")) << logs.text();
}

TEST(StreamingServices, LabelsReadBackToTheirServiceAndKind) {
    struct Case {
        std::string_view label;
        std::string_view id;  // empty: none
        SurfaceKind kind = SurfaceKind::Mounted;
    };
    // The prefix decides the kind and the rest must be a service id exactly. An ordinary tab's
    // label shares "orvane-tab-" with a mounted surface, yet "1234" names no service, so it reads
    // as none.
    const Case cases[] = {
        {"orvane-tab-streaming-app-netflix", "netflix", SurfaceKind::Mounted},
        {"orvane-app-youtube", "youtube", SurfaceKind::Window},
        {"orvane-tab-streaming-app-Netflix", ""},
        {"orvane-app-hulu", ""},
        {"orvane-tab-1234", ""},
        {"main", ""},
        {"pip", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto found = surface_from_label(c.label);
        if (c.id.empty()) {
            EXPECT_FALSE(found);
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(found->service->id, c.id);
        EXPECT_EQ(found->kind, c.kind);
    }
    // Developer mode reads app windows through the same table.
    EXPECT_TRUE(devhost::parse_tab_label("orvane-app-twitch"));
    EXPECT_FALSE(devhost::parse_tab_label("orvane-app-hulu"));
}

TEST(StreamingGuard, KeepsListedHostsAndSignInStepsAndSendsOtherPagesAway) {
    struct Case {
        std::string_view service, url;
        bool leaves;
    };
    // Hosts compare without case or a trailing dot, and a suffix counts only after a dot:
    // "evilnetflix.com" ends in the right letters and still leaves. On an unlisted host a sign-in
    // word in the path or query keeps the page, one in the fragment does not. Addresses that are
    // not http or https stay. The lists are per service: an Amazon shop stays under prime-video
    // while another leaves twitch.
    const Case cases[] = {
        {"netflix", "https://WWW.NETFLIX.COM./browse", false},
        {"netflix", "https://netflix.com/title/1", false},
        {"netflix", "https://evilnetflix.com/", true},
        {"netflix", "https://netflix.com.evil.example/", true},
        {"netflix", "https://example.com/LOGIN", false},
        {"netflix", "https://example.com/x?redirect_uri=a", false},
        {"netflix", "https://example.com/x#login", true},
        {"netflix", "https://example.com/forbidpage", false},  // "idp" inside a word counts
        {"netflix", "https://example.com/summfa", false},
        {"netflix", "https://example.com/news", true},
        {"netflix", "about:blank", false},
        {"netflix", "data:text/html,hi", false},
        {"netflix", "blob:https://example.com/1", false},
        {"netflix", "file:///etc/passwd", false},
        {"youtube", "https://accounts.google.com/v3/signin", false},
        {"youtube", "https://www.google.com/", false},
        {"prime-video", "https://www.amazon.co.jp/", false},
        {"twitch", "https://www.amazon.de/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.service) + " " + std::string(c.url));
        EXPECT_EQ(leaves(c.service, c.url), c.leaves);
    }
}

TEST(StreamingGuard, SignInOnAnUnlistedHostIsLoggedWithTheHostAsWritten) {
    testing::LogCapture logs;
    // The host is unlisted, so the path's "Login" alone keeps this page, whatever its case.
    EXPECT_FALSE(leaves("netflix", "https://Login.Example.com./Login"));
    EXPECT_TRUE(logs.contains("a sign-in step landed on a host that is not on netflix's allow-list"));
    // The logged host is the parser's: lower case, but with the trailing dot that the comparison
    // ignores.
    EXPECT_TRUE(logs.contains("login.example.com.")) << logs.text();
}

// Hosts as a browser reads them (Node's WHATWG URL): the guard sees the same host as our parser, and
// upper case, trailing dots and international names come out the same.
TEST(StreamingGuard, HostsAgreeWithNodesUrlParser) {
    // Each address is put between single quotes for the shell below, so none may contain one.
    const std::vector<std::string> inputs{"https://WWW.NETFLIX.COM./x", "https://www.netflix.com../",
                                          "https://xn--nflix-qsa.com/", "https://nétflix.com/",
                                          "https://ＮＥＴＦＬＩＸ.com/", "https://www.Netflix.Com:443/",
                                          "https://netflix%2ecom/", "https://www.youtube.com%2e/"};
    // With -e there is no script path in argv, so the addresses start at index 1. The script
    // stands in double quotes on the command line and must stay free of double quotes, dollar
    // signs and backticks. It prints one line per address, "!" where URL throws.
    std::string script = "const a=process.argv.slice(1);for(const u of a){let h;try{h=new URL(u).hostname}catch{h='!'}console.log(h)}";
    std::string command = "node -e \"" + script + "\"";
    for (const auto& u : inputs) command += " '" + u + "'";
    FILE* pipe = popen(command.c_str(), "r");
    // This only shows that a shell was started; a missing node appears as a non-zero exit status
    // at pclose.
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> node_hosts;
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        std::string h(line);
        while (!h.empty() && (h.back() == '\n' || h.back() == '\r')) h.pop_back();
        node_hosts.push_back(h);
    }
    ASSERT_EQ(pclose(pipe), 0) << "node is needed (scripts/bootstrap installs it)";
    // One line per address, in order, is what lets the loop pair the two lists by index.
    ASSERT_EQ(node_hosts.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(inputs[i]);
        const auto ours = base::Url::parse(inputs[i]);
        if (node_hosts[i] == "!") {
            EXPECT_FALSE(ours);
            continue;
        }
        ASSERT_TRUE(ours);
        EXPECT_EQ(ours->hostname(), node_hosts[i]);
        // The decision follows from the host alone here: Netflix's own domain stays, others leave.
        const bool own = host_under(comparable_host(node_hosts[i]), "netflix.com");
        // The guard answers true for leaving, hence the negation. The paths here are "/x" and "/",
        // with no sign-in word that could keep a foreign host.
        EXPECT_EQ(guard_streaming_navigation(service("netflix"), *ours), !own);
    }
}

TEST(StreamingGuard, OffListPagesGoOutOnlyWhenTheUserAskedAndAtMostOncePerSecond) {
    const std::string label = "orvane-tab-streaming-app-netflix";
    // What is remembered per label outlives a test, so it is dropped before the first check and
    // again at the end.
    forget_streaming_surface(label);
    std::vector<std::string> opened;
    const auto open = [&](const std::string& url) {
        opened.push_back(url);
        return false;  // even a failed hand-off keeps the surface where it is
    };
    EXPECT_EQ(surface_return_url(label, service("netflix")), "https://www.netflix.com");
    // The flags after the address say whether the user asked for the page and whether it is a
    // redirect. The last argument is the time in milliseconds, passed in so that the one-second
    // limit is tested without waiting. True lets the surface load the page.
    EXPECT_TRUE(on_streaming_navigation(label, service("netflix"), {"https://www.netflix.com/browse", false, false}, open, 1000));
    EXPECT_EQ(surface_return_url(label, service("netflix")), "https://www.netflix.com/browse");

    testing::LogCapture logs;
    // A script's bounce and a redirect of it: dropped, nothing opened.
    EXPECT_FALSE(on_streaming_navigation(label, service("netflix"), {"https://ads.example.com/", false, false}, open, 1100));
    EXPECT_FALSE(on_streaming_navigation(label, service("netflix"), {"https://ads.example.com/r", false, true}, open, 1150));
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(logs.contains("dropped an off-list page the page itself asked for"));
    // The user's click: one hand-off; another within the second is dropped; later ones go again.
    EXPECT_FALSE(on_streaming_navigation(label, service("netflix"), {"https://news.example.com/a", true, false}, open, 2000));
    EXPECT_FALSE(on_streaming_navigation(label, service("netflix"), {"https://news.example.com/b", true, false}, open, 2500));
    // 3001 is 1001 ms after the hand-off at 2000 but only 501 ms after the drop at 2500, so a
    // dropped page does not start the second anew. The hand-off at 2000 did count, although open
    // returned false.
    EXPECT_FALSE(on_streaming_navigation(label, service("netflix"), {"https://news.example.com/c", true, false}, open, 3001));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://news.example.com/a", "https://news.example.com/c"}));
    // Off-list pages never become the surface's page; a sign-in step does.
    EXPECT_EQ(surface_return_url(label, service("netflix")), "https://www.netflix.com/browse");
    // Nobody clicked and it is a redirect, but the path's sign-in word is enough to stay, so the
    // remembered page moves too.
    EXPECT_TRUE(on_streaming_navigation(label, service("netflix"), {"https://idp.example.com/login", false, true}, open, 4000));
    EXPECT_EQ(surface_return_url(label, service("netflix")), "https://idp.example.com/login");
    forget_streaming_surface(label);
    EXPECT_EQ(surface_return_url(label, service("netflix")), "https://www.netflix.com");
}

TEST(StreamingGuard, SiteDataHostOfWebAndOtherPages) {
    EXPECT_EQ(site_data_host(*base::Url::parse("https://WWW.Example.com/x")).value(), "www.example.com");
    // The refusal names the scheme, as there is no host to name.
    EXPECT_EQ(site_data_host(*base::Url::parse("about:blank")).error(),
              "this tab is not on a web page (about:), so it has no site data to clear");
}

}  // namespace
}  // namespace orvane::streaming
