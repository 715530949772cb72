/*
 * Checks how a request path becomes an embedded asset: the path is normalised, looked up with
 * fallbacks, decompressed, and for pages paired with a content security policy. FakeTable stands
 * in for the embedded table and holds Brotli data made by compress, so serve_asset goes through
 * real decompression. The remaining tests take the same steps one at a time through page_policy,
 * asset_key and brotli_decompress.
 */
#include <map>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "shell/assets.h"

namespace orvane::shell {
namespace {

std::string compress(std::string_view bytes) {
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
    std::string out(size, '\0');
    // size goes in as the room available in out and comes back as the number of bytes written,
    // which the resize then trims to.
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                          reinterpret_cast<const uint8_t*>(bytes.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// A small table shaped like the real one: two pages, a script, and one entry that does not decompress.
class FakeTable final : public AssetTable {
public:
    FakeTable() {
        add("/index.html", "text/html", "<main page>");
        add("/pip.html", "text/html", "<mini page>");
        add("/assets/index-a1.js", "text/javascript", "console.log(1)");
        add("/docs/index.html", "text/html", "<docs>");
        // Present in the table but not valid Brotli, so the lookup succeeds and the decompression
        // fails.
        m_compressed["/broken.html"] = "not brotli at all";
        m_assets["/broken.html"] = Asset{"/broken.html", "text/html", m_compressed["/broken.html"]};
    }
    const Asset* find(std::string_view path) const override {
        // An exact, case-sensitive lookup; the fallbacks are left to serve_asset. The returned
        // pointer stays valid as long as the table, since map nodes do not move.
        const auto it = m_assets.find(std::string(path));
        return it == m_assets.end() ? nullptr : &it->second;
    }
    std::vector<const Asset*> all() const override {
        std::vector<const Asset*> out;
        out.reserve(m_assets.size());
        for (const auto& [_, a] : m_assets) out.push_back(&a);
        return out;
    }
    std::vector<std::string> script_hashes(std::string_view page) const override {
        // One hash applies to every page and a second to pip alone, so a test can tell whether the
        // policy was built for the page that was served.
        std::vector<std::string> out{"'sha256-global'"};
        if (page == "/pip.html") out.emplace_back("'sha256-pip-inline'");
        return out;
    }

private:
    void add(const std::string& key, std::string_view mime, std::string_view bytes) {
        m_compressed[key] = compress(bytes);
        m_assets[key] = Asset{"", mime, m_compressed[key]};
    }
    std::map<std::string, std::string> m_compressed;
    std::map<std::string, Asset> m_assets;
};

struct ServeCase {
    std::string_view request;
    std::string_view key;
};

TEST(ServeAssetTest, LooksUpThePathThenItsFallbacks) {
    const FakeTable table;
    // The expected keys show the fallbacks: "/pip" finds "/pip.html", "/docs" finds
    // "/docs/index.html", and a path that matches nothing ends at "/index.html" instead of an
    // error. Escapes are decoded first, so "%70ip" reads "pip", and the query is left out of the
    // key.
    const ServeCase cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/pip", "/pip.html"},
        {"/pip.html/", "/pip.html"},
        {"/%70ip.html", "/pip.html"},
        {"/PIP.html", "/index.html"},  // keys compare byte for byte
        {"/assets/missing-x.js", "/index.html"},
        {"/assets//index-a1.js", "/assets/index-a1.js"},
        {"/assets/./index-a1.js?v=1", "/assets/index-a1.js"},
        {"/docs", "/docs/index.html"},
        {"/broken.html", "/index.html"},  // does not decompress: the next fallback answers
        {"/%ff%fe", "/index.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const auto served = serve_asset(table, c.request, "default-src 'self'");
        ASSERT_TRUE(served) << served.error().message;
        EXPECT_EQ(served->key, c.key);
    }
    const auto script = serve_asset(table, "/assets/index-a1.js", "default-src 'self'");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->bytes, "console.log(1)");
    EXPECT_EQ(script->mime_type, "text/javascript");
    // The policy goes with pages; a script is served without one.
    EXPECT_FALSE(script->content_security_policy.has_value());
}

TEST(ServeAssetTest, PagesCarryThePolicyWithTheirHashes) {
    const FakeTable table;
    const auto main = serve_asset(table, "/", "default-src 'self'; script-src 'self'");
    const auto pip = serve_asset(table, "/pip.html", "default-src 'self'; script-src 'self'");
    ASSERT_TRUE(main && pip);
    EXPECT_EQ(main->bytes, "<main page>");
    EXPECT_EQ(main->content_security_policy.value(),
              "default-src 'self'; script-src 'self' 'sha256-global'; media-src 'self' blob: https:");
    EXPECT_EQ(pip->content_security_policy.value(),
              "default-src 'self'; script-src 'self' 'sha256-global' 'sha256-pip-inline'; media-src 'self' blob: https:");
}

TEST(PagePolicyTest, CompletesScriptAndMediaSources) {
    struct Case {
        std::string_view csp;
        std::string_view expected;
    };
    const std::vector<std::string> hashes{"'sha256-a'"};
    // In turn: 'self' and the hash join an existing script-src; a missing script-src is created; a
    // source already there is not repeated and an existing media-src, even 'none', is left alone;
    // an empty directive disappears and new ones go at the end.
    const Case cases[] = {
        {"default-src 'self'; script-src https://x.test", "default-src 'self'; script-src https://x.test 'self' 'sha256-a'; media-src 'self' blob: https:"},
        {"default-src 'self'", "default-src 'self'; script-src 'self' 'sha256-a'; media-src 'self' blob: https:"},
        {"script-src 'self' 'sha256-a'; media-src 'none'", "script-src 'self' 'sha256-a'; media-src 'none'"},
        {"default-src 'self';  ; img-src data:", "default-src 'self'; img-src data:; script-src 'self' 'sha256-a'; media-src 'self' blob: https:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.csp);
        EXPECT_EQ(page_policy(c.csp, hashes), c.expected);
    }
}

TEST(AssetKeyTest, NormalisesSeparatorsAndDots) {
    EXPECT_EQ(asset_key("index.html"), "/index.html");
    EXPECT_EQ(asset_key("a//b/./c"), "/a/b/c");
    EXPECT_EQ(asset_key("a\\b"), "/a/b");
    // ".." is kept as an ordinary segment and climbs nowhere, unlike ".", which is dropped.
    EXPECT_EQ(asset_key("../x"), "/../x");
    EXPECT_EQ(asset_key(""), "/");
}

TEST(BrotliTest, RejectsTruncatedAndTrailingBytes) {
    const std::string packed = compress("hello hello hello");
    EXPECT_EQ(brotli_decompress(packed), "hello hello hello");
    // Both damaged inputs differ from a good one by a single byte, and each must give no result
    // rather than the part that could be decoded.
    EXPECT_FALSE(brotli_decompress(packed.substr(0, packed.size() - 1)).has_value());
    EXPECT_FALSE(brotli_decompress(packed + "x").has_value());
}

}  // namespace
}  // namespace orvane::shell
