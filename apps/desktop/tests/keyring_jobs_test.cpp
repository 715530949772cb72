// The process's end while the kept secrets' keyring jobs run: each case runs in a child process of its
// own (the end stops the jobs for good), which exits as a quit does, and must end in time, without a
// crash, with the write done or the entry as it was.
#include "devhost/keyring_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "devhost/kept_secrets.h"
#include "pagedata/secret_scope.h"
#include "platform/credential_store.h"
#include "platform/secret_service.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::devhost {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A keyring whose writes take `write_takes` (forever when negative), and which keeps what it was last
// given in a file, so that the parent can see whether the write went through.
class SlowKeyring final : public platform::CredentialBackend {
public:
    SlowKeyring(std::filesystem::path written_to, std::chrono::milliseconds write_takes)
        : m_file(std::move(written_to)), m_takes(write_takes) {}
    std::atomic<bool> writing{false};

    base::Result<platform::FoundCredential> get(const platform::CredentialEntry&,
                                                const platform::KeyringPlace&) override {
        return platform::FoundCredential{};
    }
    base::Result<std::string> set(const platform::CredentialEntry& entry, std::string_view secret,
                                  const platform::KeyringPlace&) override {
        if (entry.account == platform::index_key) return std::string();
        writing = true;
        if (m_takes < 0ms) {
            std::unique_lock lock(m_mutex);
            m_never.wait(lock, [] { return false; });
        }
        std::this_thread::sleep_for(m_takes);
        std::ofstream(m_file) << secret;
        return std::string();
    }
    base::Result<void> remove(const platform::CredentialEntry&, const platform::KeyringPlace&) override { return {}; }

private:
    std::filesystem::path m_file;
    std::chrono::milliseconds m_takes;
    std::mutex m_mutex;
    std::condition_variable m_never;
};

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// In the child: a secret typed into a tab starts a write that takes `write_takes`; once it runs, the
// process quits the way the program does.
[[noreturn]] void quit_while_writing(const std::filesystem::path& written_to, std::chrono::milliseconds write_takes) {
    auto keyring = std::make_shared<SlowKeyring>(written_to, write_takes);
    platform::install_credential_store(std::make_shared<platform::CredentialStore>("app.orvane.test", keyring));
    keep_tab_secrets_across_restarts();
    kept_tabs_came_back({});
    auto scope = pagedata::open_secret_scope();
    scope->add("t-1", "Typed!secret-1");
    const auto deadline = Clock::now() + 20s;
    while (!keyring->writing && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    if (!keyring->writing) std::_Exit(3);
    end_kept_secrets();
    std::exit(0);
}

// The child runs the test again from its start (the jobs' thread cannot be forked): it finds the
// parent's folder in the environment.
std::filesystem::path shared_folder(const testing::TempDir& own) {
    if (const char* parent = std::getenv("ORVANE_TEST_JOBS_DIR")) return parent;
    return own.path();
}

class KeyringJobsEnd : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    const testing::TempDir own{"ovjobs"};
    const std::filesystem::path dir = shared_folder(own);
    const testing::ScopedEnv shared{"ORVANE_TEST_JOBS_DIR", dir.string()};
    const testing::ScopedEnv data_home{"XDG_DATA_HOME", dir.string()};
    const std::filesystem::path written_to = dir / "keyring-holds";
};

TEST_F(KeyringJobsEnd, AWriteThatEndsWithinTheWaitIsDone) {
    const auto began = Clock::now();
    EXPECT_EXIT(quit_while_writing(written_to, 500ms), ::testing::ExitedWithCode(0), "");
    EXPECT_NE(read_text(written_to).find("Typed!secret-1"), std::string::npos);
    // The child started a whole program's keeper; what matters is that the end did not wait for good.
    EXPECT_LT(Clock::now() - began, 30s);
}

TEST_F(KeyringJobsEnd, AWriteThatHangsLeavesTheEntryAsItWasAndTheProcessEnds) {
    std::ofstream(written_to) << "as it was";
    EXPECT_EXIT(quit_while_writing(written_to, -1ms), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_text(written_to), "as it was");
}

// The jobs' own rule, without the keeper: the end waits for a call that shows no dialog, never for one
// that may, and what follows a call is dropped once the end began.
[[noreturn]] void end_during_call(platform::KeyringDialog dialog, std::chrono::milliseconds call_takes,
                                  const std::filesystem::path& followed) {
    std::atomic<bool> calling{false};
    post_keyring_job([&, dialog, call_takes, followed]() -> KeyringStep {
        return {[&calling, dialog, call_takes, followed] {
            // A call that shows the dialog says so as the store does.
            std::optional<platform::KeyringDialogSpan> showing;
            if (dialog == platform::KeyringDialog::may_show) showing.emplace();
            calling = true;
            std::this_thread::sleep_for(call_takes);
            return std::function<void()>([followed] { std::ofstream(followed) << "followed"; });
        }};
    });
    while (!calling) std::this_thread::sleep_for(1ms);
    const auto began = Clock::now();
    const bool idle = end_keyring_jobs(2s);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    std::ofstream(followed.string() + ".waited") << waited << (idle ? " idle" : " busy");
    std::_Exit(0);
}

TEST_F(KeyringJobsEnd, WaitsBrieflyForACallWithoutADialogNeverForOneThatMayShowOne) {
    struct Case {
        const char* name;
        platform::KeyringDialog dialog;
        std::chrono::milliseconds call_takes;
        long at_least_ms, at_most_ms;
        const char* idle;
    };
    const Case cases[] = {
        {"a short call without a dialog is waited for", platform::KeyringDialog::never, 300ms, 250, 1500, "idle"},
        {"a hung call without a dialog: two seconds at most", platform::KeyringDialog::never, 10s, 1900, 4000, "busy"},
        {"a call that shows the dialog is not waited for", platform::KeyringDialog::may_show, 10s, 0, 500, "busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto followed = dir / (std::string("followed-") + std::to_string(&c - cases));
        EXPECT_EXIT(end_during_call(c.dialog, c.call_takes, followed), ::testing::ExitedWithCode(0), "");
        std::ifstream in(followed.string() + ".waited");
        long waited = -1;
        std::string state;
        in >> waited >> state;
        EXPECT_GE(waited, c.at_least_ms);
        EXPECT_LE(waited, c.at_most_ms);
        EXPECT_EQ(state, c.idle);
        // Nothing follows a call once the end began, even one the end waited for.
        EXPECT_FALSE(std::filesystem::exists(followed));
    }
}

}  // namespace
}  // namespace orvane::devhost
