/*
 * Exercises reading one plugin registry file, scanning a directory of them, and judging whether a
 * process or a loopback port belongs to us. The cases run against the real system: files and FIFOs
 * in a temporary directory, forked children, /proc and a listening socket. Entries that should
 * count as live carry this test process's own pid, while stale ones carry the pid of a child
 * already collected. Error texts are compared word for word where the reader writes them itself,
 * so a change of wording there breaks these tests.
 */
#include "plugins/registry.h"

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace orvane::plugins {
namespace {

namespace fs = std::filesystem;

// Nothing is escaped, and `extra` lands just before the closing brace, so it must bring its own
// leading comma, as in `,"exe":"bin/player"`.
std::string entry_text(std::string_view id, std::uint32_t pid, std::string_view extra = "") {
    return "{\"orvane_plugin\":1,\"id\":\"" + std::string(id) + "\",\"type\":\"music\",\"pid\":" + std::to_string(pid) +
           ",\"port\":9000" + std::string(extra) + "}";
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a reader opens it. An existing file is replaced, not appended to.
void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

struct FileCase {
    std::string name;
    std::string text;
    std::string reason;  // empty: accepted
};

// Apart from the unparsable one, the refused rows hold well-formed JSON and break one rule, so the
// reason found names the check that fired. The type in long.json has 33 characters.
TEST(RegistryFile, ChecksInOrder) {
    const testing::TempDir dir;
    const auto me = static_cast<std::uint32_t>(::getpid());
    const FileCase cases[] = {
        {"player.json", entry_text("player", me), ""},
        {"player.txt", entry_text("player", me), "not a .json file"},
        {"Player.json", entry_text("Player", me), "file name is not a plugin id"},
        {"other.json", entry_text("player", me), "id differs from the file name"},
        {"v2.json", R"({"orvane_plugin":2,"id":"v2","type":"t","pid":1,"port":1})", "orvane_plugin is not 1"},
        {"zero.json", R"({"orvane_plugin":1,"id":"zero","type":"t","pid":1,"port":0})", "port or pid is 0"},
        {"long.json", R"({"orvane_plugin":1,"id":"long","type":"123456789012345678901234567890123","pid":1,"port":1})",
         "type, name or version out of bounds"},
        {"rel.json", entry_text("rel", me, R"(,"exe":"bin/player")"), "exe is not an absolute path"},
        {"abs.json", entry_text("abs", me, R"(,"exe":"/usr/bin/player")"), ""},
        {"bad.json", "{", "registry file bad: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / c.name;
        write(path, c.text);
        const auto r = read_registry_file(path);
        if (c.reason.empty()) {
            EXPECT_TRUE(r) << r.error().message;
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find(c.reason), std::string::npos) << r.error().message;
        // The text after the prefix for bad.json comes from JSON parsing, so only its start is
        // compared. That prefix names the id "bad", where the other messages give the full path.
        if (c.name != "bad.json") {
            EXPECT_EQ(r.error().message, "registry file " + path.string() + ": " + c.reason);
        }
    }
}

TEST(RegistryFile, SizeLimitAndFileKinds) {
    const testing::TempDir dir;
    std::string text = entry_text("big", 1);
    // Pads with spaces before the closing brace, where JSON allows them, until the file is exactly
    // registry_file_limit bytes: an entry of 70 bytes gets limit - 70 spaces. One more byte, added
    // below, must be refused.
    text.insert(text.size() - 1, std::string(registry_file_limit - text.size(), ' '));
    write(dir.path() / "big.json", text);
    EXPECT_TRUE(read_registry_file(dir.path() / "big.json"));
    write(dir.path() / "big.json", text + " ");
    EXPECT_EQ(read_registry_file(dir.path() / "big.json").error().message,
              "registry file " + (dir.path() / "big.json").string() + ": too large");

    fs::create_directory(dir.path() / "folder.json");
    // The FIFO has no writer, so a plain blocking open for reading would hang here instead of
    // failing.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.json").c_str(), 0600), 0);
    // The target holds a valid entry whose id matches link.json, which leaves the symbolic link
    // itself as the reason for refusal.
    write(dir.path() / "target", entry_text("link", 1));
    fs::create_symlink(dir.path() / "target", dir.path() / "link.json");
    for (const char* name : {"folder.json", "fifo.json", "link.json"}) {
        const auto r = read_registry_file(dir.path() / name);
        ASSERT_FALSE(r) << name;
        EXPECT_NE(r.error().message.find("not a regular file"), std::string::npos) << r.error().message;
    }
}

TEST(RegistryScan, KeepsLiveEntriesDeletesStaleOnesAndSurvivesAFifo) {
    const testing::TempDir dir;
    const pid_t gone = ::fork();
    // _exit keeps the child from running exit handlers or flushing output buffers copied from the
    // parent. Once waitpid has collected it, its pid no longer names a process.
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    write(dir.path() / "live.json", entry_text("live", static_cast<std::uint32_t>(::getpid())));
    write(dir.path() / "stale.json", entry_text("stale", static_cast<std::uint32_t>(gone)));
    write(dir.path() / "Upper.json", entry_text("Upper", 1));
    write(dir.path() / "skip.JSON", entry_text("skip", 1));
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.json").c_str(), 0600), 0);

    const auto started = std::chrono::steady_clock::now();
    const ScanResult scan = scan_plugin_registry(dir.path());
    // Bounds the scan's time, since opening the writerless FIFO must not make it wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    ASSERT_EQ(scan.live.size(), 1u);
    EXPECT_EQ(scan.live[0].id, "live");
    EXPECT_FALSE(fs::exists(dir.path() / "stale.json"));
    EXPECT_TRUE(fs::exists(dir.path() / "live.json"));
    ASSERT_EQ(scan.ignored.size(), 2u);  // the FIFO and the upper-case name; skip.JSON is not looked at
    // Byte order puts 'U' (0x55) before 'f' (0x66). Directory iteration promises no order, so
    // these indexes depend on the scan supplying one.
    EXPECT_EQ(scan.ignored[0].first.filename(), "Upper.json");
    EXPECT_EQ(scan.ignored[1].first.filename(), "fifo.json");

    EXPECT_TRUE(scan_plugin_registry(dir.path() / "missing").live.empty());
}

TEST(ProcessLiveness, ExitedZombieAndOtherUser) {
    EXPECT_TRUE(process_alive(static_cast<std::uint32_t>(::getpid())));
    // To kill(), pid 0 means the caller's own process group, so a bare signal probe would report
    // it as alive.
    EXPECT_FALSE(process_alive(0));

    const pid_t zombie = ::fork();
    if (zombie == 0) ::_exit(0);
    // Not collected yet: a zombie until waitpid.
    for (int i = 0; i < 200; ++i) {
        std::ifstream stat("/proc/" + std::to_string(zombie) + "/stat");
        std::string text;
        std::getline(stat, text);
        // In /proc/<pid>/stat the state letter follows the command name in parentheses. The loop
        // polls for at most 200 x 5 ms, about one second.
        if (text.find(") Z") != std::string::npos) break;
        ::usleep(5000);
    }
    // A zombie still has a pid that accepts signal 0, so existence alone is not enough to count as
    // alive.
    EXPECT_FALSE(process_alive(static_cast<std::uint32_t>(zombie)));
    ::waitpid(zombie, nullptr, 0);
    EXPECT_FALSE(process_alive(static_cast<std::uint32_t>(zombie)));
}

// A child that runs as another user sees our process as gone (EPERM) and our listening port as held by
// another user.
TEST(ProcessLiveness, AnotherUsersProcessAndPort) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0 from the initializer, so the kernel picks a free port; getsockname then
    // reads it back into addr.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const auto port = ntohs(addr.sin_port);
    EXPECT_TRUE(loopback_listener_is_ours(port));

    const auto parent = static_cast<std::uint32_t>(::getpid());
    // Only root can switch to another user. For anyone else `other` equals the current uid, and
    // the test skips after the check of our own port.
    const uid_t other = ::getuid() == 0 ? 65534 : ::getuid();
    if (other == ::getuid()) GTEST_SKIP() << "needs root to run a child as another user";
    const pid_t child = ::fork();
    if (child == 0) {
        // The group ids change first, because the process loses the right to change them once it
        // has given up root.
        if (::setresgid(other, other, other) != 0 || ::setresuid(other, other, other) != 0) ::_exit(3);
        // The child reports through its exit status, as its memory is separate from the parent's.
        // Bit 1 means alive and bit 2 means port ours; adding 10 keeps both together (13) apart
        // from the failed user switch (3).
        const int code = (process_alive(parent) ? 1 : 0) | (loopback_listener_is_ours(port) ? 2 : 0);
        ::_exit(code == 0 ? 0 : 10 + code);
    }
    // The child inherited the listening descriptor, so the port is free only after the child has
    // ended and the parent has closed its own copy.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(listener);
    EXPECT_FALSE(loopback_listener_is_ours(port));  // nothing listens there any more
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: alive, 2: port ours, 3: could not switch user";
}

}  // namespace
}  // namespace orvane::plugins
