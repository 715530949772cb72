/*
 * Checks where the dev endpoint lives and how its token file is kept. The socket name is derived
 * from a normalized spelling of the folder, so two processes that write the same path differently
 * still meet at one socket. The folder comes from an environment variable or the user's data
 * folder, and the token path is built from it. Writing the token goes through a temporary file and
 * a rename, and the tests look at what is on disk after success and after failure.
 */
#include "devmcp/protocol/endpoint.h"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::devmcp {
namespace {

// Keeps only the file name, since the folder part repeats the spelling it was given and would
// differ even when the hashes agree.
std::string socket_name(const std::string& dir) { return std::filesystem::path(dev_pipe_name(dir)).filename().string(); }

TEST(DevPipeName, SpellingsOfOneFolderShareTheName) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Letter case, also beyond ASCII, the kind of slash and trailing slashes make no difference.
    // The path is compared as text only: a "." segment is not resolved, and a relative path is not
    // made absolute.
    const Case cases[] = {
        {"/Home/Me/Orvane/Dev/", "\\home\\me\\orvane\\dev", true},
        {"/home/me/dev///", "/home/me/dev", true},
        {"/home/ÄBC/dev", "/home/äbc/dev", true},
        {"/home/me/./dev", "/home/me/dev", false},
        {"relative/dev", "/relative/dev", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(socket_name(c.a) == socket_name(c.b), c.same);
    }
}

TEST(DevPipeName, IsTheFolderJoinedWithTwentyFourHexDigits) {
    const std::string name = dev_pipe_name("/tmp/some/dir");
    // Twenty-four hex digits are the twelve bytes kept from the hash. The folder itself appears in
    // the result as it was passed.
    EXPECT_TRUE(std::regex_match(name, std::regex("/tmp/some/dir/orvane-dev-mcp-[0-9a-f]{24}\\.sock"))) << name;
    // SHA-256 of "\tmp\some\dir", first twelve bytes.
    EXPECT_EQ(socket_name("/tmp/some/dir"), socket_name("\\TMP\\SOME\\DIR\\"));
}

TEST(DevSocketDir, FollowsTheVariableAndRefusesARelativeOne) {
    const orvane::testing::TempDir tmp;
    // Points the default location into the temporary folder, so the test doesn't depend on the
    // user's real data folder.
    orvane::testing::ScopedEnv data("XDG_DATA_HOME", tmp.path().string());
    {
        // An empty variable counts as unset, so the folder falls back to orvane/dev under
        // XDG_DATA_HOME.
        orvane::testing::ScopedEnv dev("ORVANE_DEV_DIR", "");
        const auto endpoint = dev_socket_dir();
        // The result can be an error or a success without an endpoint, so both layers are checked
        // before the double dereference.
        ASSERT_TRUE(endpoint && *endpoint);
        EXPECT_EQ((*endpoint)->dir, tmp.path() / "orvane" / "dev");
        EXPECT_EQ((*endpoint)->token_path, tmp.path() / "orvane" / "dev" / "token");
    }
    {
        orvane::testing::ScopedEnv dev("ORVANE_DEV_DIR", "/somewhere/else");
        const auto endpoint = dev_socket_dir();
        ASSERT_TRUE(endpoint && *endpoint);
        EXPECT_EQ((*endpoint)->dir, "/somewhere/else");
    }
    {
        orvane::testing::ScopedEnv dev("ORVANE_DEV_DIR", "dev-here");
        const auto endpoint = dev_socket_dir();
        // A relative value is an error and does not fall back to the default folder, even though
        // one is available here.
        ASSERT_FALSE(endpoint);
        EXPECT_NE(endpoint.error().text().find("ORVANE_DEV_DIR must be an absolute path"), std::string::npos);
    }
}

TEST(DevToken, IsSixtyFourHexDigitsAndFresh) {
    const auto a = new_dev_token();
    const auto b = new_dev_token();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{64}")));
    EXPECT_NE(*a, *b);
}

// The temporary name is fixed, so a leftover from an earlier process must not block the next write
// or leak its text into the token.
TEST(TokenFile, HoldsExactlyTheTokenWithMode0600AndReplacesALeftover) {
    const orvane::testing::TempDir tmp;
    const DevEndpoint endpoint = endpoint_for_dir(tmp.path());
    std::ofstream(tmp.path() / ".token.tmp") << "left over from a crash";
    const std::string token(64, 'a');
    ASSERT_TRUE(write_token_file(endpoint, token));
    // The comparison is exact: a trailing newline would already fail it.
    EXPECT_EQ(base::read_file(endpoint.token_path).value(), token);
    struct stat st {};
    ASSERT_EQ(::stat(endpoint.token_path.c_str(), &st), 0);
    // Only the owner may read or write the token.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / ".token.tmp"));

    // Writing again over an existing token replaces it whole.
    ASSERT_TRUE(write_token_file(endpoint, std::string(64, 'b')));
    EXPECT_EQ(base::read_file(endpoint.token_path).value(), std::string(64, 'b'));

    remove_token_file(endpoint);
    EXPECT_FALSE(std::filesystem::exists(endpoint.token_path));
    remove_token_file(endpoint);  // a missing file is no error
}

TEST(TokenFile, AFailedRenameLeavesTheOldFileAndNoTemporary) {
    const orvane::testing::TempDir tmp;
    const DevEndpoint endpoint = endpoint_for_dir(tmp.path());
    // A folder standing at the token path cannot be replaced by a file.
    std::filesystem::create_directories(endpoint.token_path / "inside");
    const auto written = write_token_file(endpoint, std::string(64, 'c'));
    ASSERT_FALSE(written);
    // The rename fails because a file can't take the place of a directory. The caller gets an Io
    // error, the folder stays as it was, and the temporary file is removed on this path too.
    EXPECT_EQ(written.error().kind, TransportError::Kind::Io);
    EXPECT_TRUE(std::filesystem::is_directory(endpoint.token_path));
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / ".token.tmp"));
}

}  // namespace
}  // namespace orvane::devmcp
