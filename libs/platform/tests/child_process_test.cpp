// The helper-program runner against real programs (sh, env, head): how a child ended, what it printed,
// the environment it got, and the time limit that ends every process the child started.
#include "platform/child_process.h"

#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "base/dotenv.h"
#include "base/files.h"
#include "testing/child_process.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

ChildRun shell(std::string script, std::size_t output_cap = 4096) {
    ChildRun run;
    run.argv = {"sh", "-c", std::move(script)};
    run.limit = 20s;
    run.output_cap = output_cap;
    return run;
}

TEST(ChildProcess, EndingsAndStreams) {
    struct Case {
        std::string_view name;
        ChildRun run;
        ChildEnding ending;
        int code;
        std::string out, err;
    };
    const Case cases[] = {
        {"exit status and both streams", shell("echo out; echo err >&2; exit 3"), ChildEnding::exited, 3, "out\n",
         "err\n"},
        {"no input: cat ends at once", shell("cat; echo done"), ChildEnding::exited, 0, "done\n", ""},
        {"killed by a signal", shell("echo before; kill -TERM $$"), ChildEnding::signalled, SIGTERM, "before\n", ""},
        {"output discarded", shell("echo out; echo err >&2", 0), ChildEnding::exited, 0, "", ""},
        {"a bare name is found on PATH", ChildRun{.argv = {"true"}}, ChildEnding::exited, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ended = run_child(c.run);
        ASSERT_TRUE(ended) << ended.error().message;
        EXPECT_EQ(ended->ending, c.ending);
        EXPECT_EQ(ended->code, c.code);
        EXPECT_EQ(ended->out, c.out);
        EXPECT_EQ(ended->err, c.err);
        EXPECT_FALSE(ended->truncated);
    }

    const auto missing = run_child(ChildRun{.argv = {"/nonexistent/orvane-no-such-program", "x"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, base::ErrorCode::Io);
    EXPECT_EQ(missing.error().message, "could not run `orvane-no-such-program`: " + base::os_error_text(ENOENT));
}

// A thread that blocks signals (as event-loop threads do) must not hand that mask to the child.
TEST(ChildProcess, ChildStartsWithNoBlockedSignals) {
    sigset_t term, before;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &before), 0);
    const auto ended = run_child(shell("kill -TERM $$; echo survived"));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_TRUE(ended) << ended.error().message;
    EXPECT_EQ(ended->ending, ChildEnding::signalled);
    EXPECT_EQ(ended->out, "");
}

// Past the cap the output is still read, so a child that prints a lot ends instead of stalling on a
// full pipe.
TEST(ChildProcess, OutputPastTheCapIsDropped) {
    const auto ended = run_child(shell("head -c 1000000 /dev/zero; echo tail >&2", 1000));
    ASSERT_TRUE(ended) << ended.error().message;
    EXPECT_TRUE(ended->exited_with(0));
    EXPECT_EQ(ended->out, std::string(1000, '\0'));
    EXPECT_EQ(ended->err, "tail\n");
    EXPECT_TRUE(ended->truncated);
}

pid_t read_pid(const std::filesystem::path& file) {
    pid_t pid = 0;
    std::ifstream(file) >> pid;
    return pid;
}

// What a child keeps of our environment, as `env` in the child prints it: the default names, what the
// caller keeps besides (names and prefixes) and sets, and what a .env file set only when it is named.
TEST(ChildProcess, EnvironmentKeepsTheDefaultsAndWhatTheCallerNames) {
    const testing::TempDir dir;
    const testing::ScopedEnv tz("TZ", std::nullopt);
    const testing::ScopedEnv from_file("ORVANE_FROM_DOTENV", std::nullopt);
    std::ofstream(dir.path() / ".env") << "ORVANE_FROM_DOTENV=file\nTZ=Europe/Madrid\n";
    ASSERT_TRUE(base::dotenv::load_file(dir.path() / ".env"));
    const testing::ScopedEnv secret("ORVANE_SECRET_KEY", "sk-orvane");
    const testing::ScopedEnv locale("LC_MEASUREMENT", "C");
    const testing::ScopedEnv display("DISPLAY", ":orvane");
    const testing::ScopedEnv prefix_a("ORVANE_PREFIX_A", "1");
    const testing::ScopedEnv prefix_b("ORVANE_PREFIX_B", "2");
    const testing::ScopedEnv near_prefix("ORVANE_PREFIXED", "3");
    const std::string path = std::getenv("PATH");

    struct Case {
        std::string_view name;
        ChildEnvironment rule;
        std::vector<std::string> present;  // NAME=value, each exactly once
        std::vector<std::string> absent;   // names
    };
    const std::vector<std::string> ours = {"ORVANE_SECRET_KEY", "ORVANE_PREFIXED"};
    const Case cases[] = {
        {"the defaults alone",
         {},
         {"PATH=" + path, "LC_MEASUREMENT=C"},
         {"ORVANE_SECRET_KEY", "DISPLAY", "ORVANE_PREFIX_A", "ORVANE_FROM_DOTENV", "TZ"}},
        {"names and prefixes the caller keeps",
         {.keep = {"DISPLAY", "ORVANE_PREFIX_*"}},
         {"DISPLAY=:orvane", "ORVANE_PREFIX_A=1", "ORVANE_PREFIX_B=2", "PATH=" + path},
         ours},
        {"what a .env file set, only when named",
         {.keep = {"ORVANE_FROM_DOTENV", "TZ"}},
         {"ORVANE_FROM_DOTENV=file", "TZ=Europe/Madrid"},
         ours},
        {"what the caller sets replaces",
         {.set = {{"PATH", "/orvane/bin:" + path}, {"ORVANE_SET", "a=b"}}},
         {"PATH=/orvane/bin:" + path, "ORVANE_SET=a=b"},
         ours},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildRun run{.argv = {"env"}, .environment = c.rule, .output_cap = 65536};
        const auto ended = run_child(run);
        ASSERT_TRUE(ended && ended->exited_with(0)) << (ended ? ended->err : ended.error().message);
        std::vector<std::string> lines;
        for (std::size_t start = 0, end; start < ended->out.size(); start = end + 1) {
            end = ended->out.find('\n', start);
            if (end == std::string::npos) end = ended->out.size();
            lines.push_back(ended->out.substr(start, end - start));
        }
        for (const std::string& entry : c.present) EXPECT_EQ(std::ranges::count(lines, entry), 1) << entry;
        for (const std::string& name : c.absent) {
            EXPECT_FALSE(std::ranges::any_of(lines, [&](const std::string& l) { return l.starts_with(name + "="); }))
                << name;
        }
    }
}

// At the limit the child's whole group ends: a helper it started in the background does not outlive
// it, whether the child waits for the helper or has already left with the helper holding its output.
TEST(ChildProcess, TimeOutEndsWhatTheChildStarted) {
    const testing::TempDir dir;
    const std::filesystem::path pid_file = dir.path() / "helper.pid";
    struct Case {
        std::string_view name;
        std::string script;
        std::size_t output_cap;
    };
    const Case cases[] = {
        {"child waits for its helper", "sleep 60 & echo $! > '" + pid_file.string() + "'; echo started; wait", 4096},
        {"output discarded", "sleep 60 & echo $! > '" + pid_file.string() + "'; wait", 0},
        {"child gone, helper holds the output", "sleep 60 & echo $! > '" + pid_file.string() + "'; echo started", 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(pid_file);
        ChildRun run = shell(c.script, c.output_cap);
        run.limit = 500ms;
        const auto ended = run_child(run);
        ASSERT_TRUE(ended) << ended.error().message;
        EXPECT_EQ(ended->ending, ChildEnding::timed_out);
        EXPECT_EQ(ended->out, c.output_cap > 0 ? "started\n" : "");
        const pid_t helper = read_pid(pid_file);
        ASSERT_GT(helper, 0);
        EXPECT_TRUE(testing::process_ends_within(helper, 5s)) << "the helper " << helper << " outlived the time-out";
    }
}

}  // namespace
}  // namespace orvane::platform
