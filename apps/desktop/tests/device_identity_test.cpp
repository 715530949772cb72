/*
 * Tests where a process gets its device id: from ORVANE_DEVICE_ID if that holds usable text, else
 * from the credential store, else newly made and then stored. Most tests run on MemoryCredentials,
 * whose failure hook can fail or hold back a chosen operation. The cell tests add time:
 * app::DeviceIdentity goes on with an id of its own when the store is late. The keyring tests
 * start this same program as child processes in one keyring session and compare what they print.
 * One rule runs through all of them: a read that failed is not a missing id, so nothing may be
 * written over it.
 */
#include "app_commands/device_identity.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

#include "base/files.h"
#include "platform/credential_store.h"
#include "platform/errors.h"
#include "platform/memory_credentials.h"
#include "platform/secret_service.h"
#include "testing/glib_pump.h"
#include "testing/keyring.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using platform::CredentialStore;
using platform::MemoryCredentials;
using testing::LogCapture;
using testing::ScopedEnv;

// The third group starts with the version digit 4. The fourth starts with 8, 9, a or b, the digits
// whose top two bits are 10. Capitals do not match.
const std::regex uuid_v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

// Has the same name as the class under test, so the tests write app::DeviceIdentity for that one:
// a qualified name finds the member of the namespace itself before the one in the unnamed
// namespace.
class DeviceIdentity : public ::testing::Test {
protected:
    // Must stay above `store`, whose initialiser uses it; members are initialised in the order
    // they are declared.
    std::shared_ptr<MemoryCredentials> backend = std::make_shared<MemoryCredentials>();
    CredentialStore store{"app.test", backend};
    DeviceIdSources sources = system_device_id_sources();

    // Looks at the backend's entries directly, past CredentialStore, so it shows the raw text and
    // still works while the failure hook refuses reads. The service is the store's name with
    // ".session" added.
    std::optional<std::string> stored(const std::string& account = "device_id") const {
        const auto all = backend->entries();
        const auto it = all.find({"app.test.session", account});
        return it == all.end() ? std::nullopt : std::optional(it->second);
    }
};

TEST(DeviceIdFormat, MarksVersionFourAndTheRfcVariant) {
    // All ones show which bits are forced: byte 6 goes from ff to 4f and byte 8 from ff to bf. All
    // zeros show the same bits from the other side, as 40 and 80.
    std::array<std::uint8_t, 16> ones{};
    ones.fill(0xFF);
    EXPECT_EQ(format_device_id(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(format_device_id({}), "00000000-0000-4000-8000-000000000000");
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(std::regex_match(format_device_id(system_device_id_sources().random().value_or(std::array<std::uint8_t, 16>{})), uuid_v4));
}

TEST_F(DeviceIdentity, CreatesStoresAndThenReusesTheId) {
    const std::string first = load_or_create_device_id(store, sources);
    EXPECT_TRUE(std::regex_match(first, uuid_v4)) << first;
    EXPECT_EQ(stored(), first);
    // Beside the id the store keeps an __index entry naming the accounts it holds. That makes two
    // entries, and a second load that stored anything new would raise the count checked below.
    EXPECT_EQ(stored("__index"), "device_id");
    EXPECT_EQ(load_or_create_device_id(store, sources), first);
    EXPECT_EQ(backend->entries().size(), 2u);
}

TEST_F(DeviceIdentity, StoredValuesAreTrimmedAndBlankOnesReplaced) {
    ASSERT_TRUE(backend->set({"app.test.session", "device_id"}, "  kept-id\n"));
    EXPECT_EQ(load_or_create_device_id(store, sources), "kept-id");
    EXPECT_EQ(stored(), "  kept-id\n");  // reading never rewrites

    // Nothing but whitespace trims to an empty text and counts as no id. Unlike a failed read,
    // this read did succeed, so the new id may replace the entry.
    ASSERT_TRUE(backend->set({"app.test.session", "device_id"}, " \t\n"));
    const std::string fresh = load_or_create_device_id(store, sources);
    EXPECT_TRUE(std::regex_match(fresh, uuid_v4));
    EXPECT_EQ(stored(), fresh);
}

TEST_F(DeviceIdentity, StoreFailuresAreWarningsAndNeverStopTheId) {
    struct Case {
        const char* what;
        MemoryCredentials::Op op;
        const char* account;
        const char* warning;
        bool id_stored;
    };
    const Case cases[] = {
        // Nothing is written over what a failed read could not see.
        {"unreadable", MemoryCredentials::Op::Read, "device_id",
         "[device] could not read device id from keychain: keyring error: locked", false},
        {"not writable", MemoryCredentials::Op::Write, "device_id",
         "[device] could not persist device id: keyring error: locked", false},
        {"index not writable", MemoryCredentials::Op::Write, "__index",
         "[device] could not persist device id: keyring error: locked", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own backend, so an id stored by one case cannot be found by the next.
        auto fresh = std::make_shared<MemoryCredentials>();
        CredentialStore s("app.test", fresh);
        fresh->set_failure_hook([&](MemoryCredentials::Op op, const platform::CredentialEntry& e) -> std::optional<std::string> {
            // Returning a text makes the operation fail with it, which the log then shows as
            // "keyring error: locked"; nullopt lets the operation through.
            if (op == c.op && e.account == c.account) return "locked";
            return std::nullopt;
        });
        LogCapture log;
        const std::string id = load_or_create_device_id(s, sources);
        EXPECT_TRUE(std::regex_match(id, uuid_v4));
        EXPECT_TRUE(log.contains(c.warning)) << log.text();
        EXPECT_TRUE(log.contains("WARN orvane_desktop::device")) << log.text();
        // In the index case the id is there in spite of the warning: the id's entry is written
        // first and only the __index write after it fails.
        EXPECT_EQ(fresh->entries().contains({"app.test.session", "device_id"}), c.id_stored);
    }
}

TEST_F(DeviceIdentity, AnIdTheReadCouldNotSeeIsNeverReplaced) {
    ASSERT_TRUE(backend->set({"app.test.session", "device_id"}, "kept-id"));
    bool locked = true;
    backend->set_failure_hook(
        [&](MemoryCredentials::Op op, const platform::CredentialEntry&) -> std::optional<std::string> {
            // Only reads fail. Writes would go through, so an attempt to replace the kept id would
            // succeed and show up in stored(). `locked` is captured by reference, so clearing it
            // later opens the same hook.
            if (locked && op == MemoryCredentials::Op::Read) return "locked";
            return std::nullopt;
        });
    const std::string this_run = load_or_create_device_id(store, sources);
    EXPECT_TRUE(std::regex_match(this_run, uuid_v4)) << this_run;
    EXPECT_EQ(stored(), "kept-id");
    // The process's own cell settles the same way.
    app::DeviceIdentity identity(std::make_shared<CredentialStore>("app.test", backend), sources,
                                 std::chrono::seconds(30));
    // The limit of 30 seconds leaves the failed read, not the clock, to decide that the process
    // goes on with an id of its own.
    EXPECT_NE(identity.get(), "kept-id");
    EXPECT_EQ(stored(), "kept-id");
    // Once the keyring answers again, the next start finds the id it always had.
    locked = false;
    EXPECT_EQ(load_or_create_device_id(store, sources), "kept-id");
}

TEST_F(DeviceIdentity, WithoutRandomSourceTheClockSeedsTheId) {
    // The clock stands 490560 hours after the epoch, about 1.77e18 nanoseconds, which fits in the
    // first eight bytes. The other eight stay zero, and with the variant bits set they print as
    // 8000-000000000000.
    const DeviceIdSources no_random{[] { return std::nullopt; },
                                    [] { return std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 56)); }};
    LogCapture log;
    const std::string id = load_or_create_device_id(store, no_random);
    EXPECT_TRUE(std::regex_match(id, uuid_v4)) << id;
    EXPECT_TRUE(id.ends_with("-8000-000000000000")) << id;
    EXPECT_TRUE(log.contains("[device] OS RNG unavailable, falling back to a time-seeded device id"));

    // The nanosecond count is laid out lowest byte first: 0x0102 gives 02, then 01, then zeros.
    EXPECT_EQ(time_seeded_bytes(std::chrono::system_clock::time_point(std::chrono::nanoseconds(0x0102))),
              (std::array<std::uint8_t, 16>{0x02, 0x01}));
    // A clock set before the epoch gives zeros instead of a negative count wrapped round to a huge
    // one.
    EXPECT_EQ(time_seeded_bytes(std::chrono::system_clock::time_point(std::chrono::seconds(-5))),
              (std::array<std::uint8_t, 16>{}));
}

TEST_F(DeviceIdentity, EnvironmentOverrideWinsAndLeavesTheStoreAlone) {
    {
        // U+00A0 is a no-break space, so trimming has to know Unicode whitespace and not just the
        // ASCII kind.
        ScopedEnv env("ORVANE_DEVICE_ID", " \u00a0 my-device \t");
        EXPECT_EQ(resolve_device_id(store, sources), "my-device");
        EXPECT_TRUE(backend->entries().empty());
    }
    {
        ScopedEnv env("ORVANE_DEVICE_ID", "   ");
        const std::string id = resolve_device_id(store, sources);
        EXPECT_TRUE(std::regex_match(id, uuid_v4));
        EXPECT_EQ(stored(), id);
    }
    {
        ScopedEnv env("ORVANE_DEVICE_ID", "\xff\xfe");  // not Unicode: counts as unset
        // The id found here is the one the block before created and stored.
        EXPECT_EQ(resolve_device_id(store, sources), stored());
    }
}

// A store call held until the test lets it go, as a keyring prompt holds it until the user answers.
class HeldCall {
public:
    // Runs on the thread that makes the store call and blocks it there. It returns nullopt, the
    // hook's word for "no failure", so the operation goes on as normal after release().
    std::optional<std::string> hold() {
        std::unique_lock lock(m_mutex);
        m_held = true;
        m_changed.notify_all();
        // The predicate covers both spurious wakeups and a release() that came before hold().
        m_changed.wait(lock, [&] { return m_released; });
        m_returned = true;
        m_changed.notify_all();
        return std::nullopt;
    }
    void release() {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    // True means that hold() has got past its wait, not that the store operation behind it is
    // finished; what that operation writes still has to be waited for. The time limit turns a hang
    // into a failed test.
    bool wait_returned() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_returned; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false, m_released = false, m_returned = false;
};

TEST(DeviceIdentityCell, AStoreThatWaitsForTheUserNeverHoldsTheIdBack) {
    struct Case {
        const char* what;
        MemoryCredentials::Op held;
        std::optional<std::string> stored_before;
        // What the store holds once the held call has gone through: the process's own id, or the old one.
        bool store_gets_process_id;
    };
    const Case cases[] = {
        {"locked keyring, no id yet", MemoryCredentials::Op::Read, std::nullopt, true},
        {"locked keyring with an id", MemoryCredentials::Op::Read, "old-id", false},
        {"new keyring asks for a password", MemoryCredentials::Op::Write, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv no_override("ORVANE_DEVICE_ID", "");
        auto backend = std::make_shared<MemoryCredentials>();
        if (c.stored_before) {
            ASSERT_TRUE(backend->set({"app.test.session", "device_id"}, *c.stored_before));
        }
        auto held = std::make_shared<HeldCall>();
        // The hook owns a share of `held` and a copy of the operation, because a store call on
        // another thread may still be inside hold() when this loop body ends. Only the device_id
        // account is held; calls for __index pass.
        backend->set_failure_hook([held, op = c.held](MemoryCredentials::Op o, const platform::CredentialEntry& e) {
            if (o == op && e.account == "device_id") return held->hold();
            return std::optional<std::string>();
        });
        LogCapture log;
        app::DeviceIdentity identity(std::make_shared<CredentialStore>("app.test", backend), system_device_id_sources(),
                                     std::chrono::milliseconds(100));
        identity.start();
        // Nothing has released the store yet, so this can return only because the 100 ms ran out.
        const std::string id = identity.get();
        EXPECT_TRUE(std::regex_match(id, uuid_v4)) << id;
        EXPECT_TRUE(identity.settled());
        EXPECT_TRUE(log.contains("[device] the keychain did not answer within 100 ms")) << log.text();

        held->release();
        ASSERT_TRUE(held->wait_returned());
        if (c.store_gets_process_id) {
            const auto stored = [&] {
                const auto all = backend->entries();
                const auto it = all.find({"app.test.session", "device_id"});
                return it == all.end() ? std::string() : it->second;
            };
            // The write follows the held call on its own time, so the entry is polled for instead
            // of read once.
            EXPECT_TRUE(testing::pump_until([&] { return stored() == id; }, std::chrono::seconds(30))) << stored();
        } else {
            // The late read did find an id, so the process's own id must not be written over it.
            EXPECT_EQ(backend->entries().at({"app.test.session", "device_id"}), *c.stored_before);
        }
        // The process keeps the id it went on with.
        EXPECT_EQ(identity.get(), id);
    }
}

// Helper run as a child process by the next test: prints this process's device id.
TEST(DeviceIdentityKeyring, PrintsTheDeviceId) {
    // The variable is both the switch and the output path: in an ordinary run it is unset and this
    // test skips itself.
    const char* out = std::getenv("ORVANE_DEVICE_ID_OUT");
    if (out == nullptr) GTEST_SKIP() << "helper of StableAcrossStartsAndReadableWithSecretTool";
    std::ofstream(out) << current_device_id();
}

// Three starts of a program in one keyring session, then what another program sees; once with the
// login keyring alone, once with another keyring locked beside it (a copy of its file, which the
// daemon, started again, leaves locked): a generic read's miss in the unlocked default is "not
// stored", so the id is stored once and stays.
TEST(DeviceIdentityKeyring, StableAcrossStartsAndReadableWithSecretTool) {
    // A child started by this test has the variable set, so it can never start children of its
    // own.
    if (std::getenv("ORVANE_DEVICE_ID_OUT") != nullptr) GTEST_SKIP();
    const fs::path wrapper = testing::with_keyring_script();
    ASSERT_TRUE(fs::exists(wrapper)) << wrapper;
    // Resolved here because /proc/self/exe names whichever process reads it; inside the script
    // that would no longer be this program.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string service = std::string(platform::application_identifier()) + ".session";
    struct Case {
        const char* what;
        // A shell command to run ahead of the three starts. ":" does nothing and succeeds, which
        // keeps the && chain going.
        const char* before;
    };
    const Case cases[] = {
        {"the login keyring alone", ":"},
        {"another keyring locked beside it",
         "cp \"$XDG_DATA_HOME/keyrings/login.keyring\" \"$XDG_DATA_HOME/keyrings/other.keyring\" && "
         "echo -n pass | gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null 2>&1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The random suffix keeps runs at the same time, and the two cases, out of each other's
        // directory.
        const fs::path dir = fs::temp_directory_path() / ("orvane-device-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        std::string script = "unset ORVANE_DEVICE_ID; d='" + dir.string() + "'; self='" + self + "'; " + c.before +
                             " && ";
        // Each start is a separate process, so an id can pass from one to the next only through
        // the keyring. The && links stop at the first failure, and its exit status reaches the
        // ASSERT below.
        for (const char* start : {"first", "second", "third"}) {
            script.append("ORVANE_DEVICE_ID_OUT=$d/")
                .append(start)
                .append(" \"$self\" --gtest_filter=DeviceIdentityKeyring.PrintsTheDeviceId >/dev/null && ");
        }
        script.append("secret-tool lookup service ").append(service).append(" account device_id > $d/secret_tool && ");
        script.append("secret-tool lookup service ").append(service).append(" account __index > $d/index");
        // The script sits inside double quotes for the outer shell, so quotes, dollar signs,
        // backticks and backslashes each get a backslash. $d/first goes out as \$d/first and is
        // expanded by the inner sh, where d is set, not by the outer one, where it is not.
        const std::string command = "'" + wrapper.string() + "' sh -c \"" +
                                    std::regex_replace(script, std::regex("[\"$`\\\\]"), "\\$&") + "\" 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        // A file that was never written reads as "<missing>". The pattern check on "first" keeps
        // two missing files from passing as equal ids.
        const auto read = [&](const char* name) { return base::read_file(dir / name).value_or("<missing>"); };
        EXPECT_TRUE(std::regex_match(read("first"), uuid_v4)) << read("first");
        EXPECT_EQ(read("second"), read("first"));
        EXPECT_EQ(read("third"), read("first"));
        EXPECT_EQ(read("secret_tool"), read("first"));
        EXPECT_EQ(read("index"), "device_id");
        fs::remove_all(dir);
    }
}

// After the user dismissed the keyring's dialog, the device id's read at start shows none: it says the
// keyring is locked (keyring_locked) and how to unlock it, and writes nothing over the kept id.
TEST_F(DeviceIdentity, ALockedKeyringAfterADismissalShowsNoDialog) {
    ASSERT_TRUE(backend->set({"app.test.session", "device_id"}, "kept-id"));
    backend->set_locked(true);
    // The dismissal is noted through a free function and not on the backend, so it has to come
    // before the load whose behaviour it changes.
    platform::keyring_dialog_was_dismissed();
    LogCapture log;
    const std::string id = load_or_create_device_id(store, sources);
    platform::keyring_dialog_asked();
    EXPECT_NE(id, "kept-id");
    // The backend is locked, so a load that tried to unlock it would have counted a dialog here.
    EXPECT_EQ(backend->dialogs_shown(), 0);
    EXPECT_TRUE(log.contains(std::string("[device] could not read device id from keychain: ") +
                             std::string(platform::errors::keyring_locked_message)))
        << log.text();
    EXPECT_EQ(stored(), "kept-id");
}

}  // namespace
}  // namespace orvane::app
