// Runs the real orvane-desktop binary with a chosen environment and working directory and checks what
// start-up leaves behind: the log files, the start line, the what's-new state.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "base/files.h"
#include "devhost/host.h"
#include "dispatch_test_support.h"
#include "ipc/dispatcher.h"
#include "testing/scoped_env.h"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;

struct ProcessRun {
    int status = -1;
    std::string out, err;
};

std::string drain(int fd) {
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return s;
}

ProcessRun run_desktop_binary(const std::map<std::string, std::string>& env, const fs::path& cwd) {
    std::vector<std::string> env_text;
    env_text.reserve(env.size());
    for (const auto& [k, v] : env) env_text.push_back(std::string(k).append("=").append(v));
    std::vector<char*> envp;
    envp.reserve(env_text.size() + 1);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        if (::chdir(cwd.c_str()) != 0) ::_exit(120);
        char* argv[] = {const_cast<char*>(ORVANE_DESKTOP_BIN), nullptr};
        ::execve(ORVANE_DESKTOP_BIN, argv, envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ProcessRun r;
    std::thread t([&] { r.err = drain(err[0]); });
    r.out = drain(out[0]);
    t.join();
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Without a display the program gets through start-up (logging, .env files, the start line) and then
// stops where the shell needs one: a fatal stop, status 101, with the reason on standard error.
void expect_stopped_for_lack_of_display(const ProcessRun& r) {
    EXPECT_EQ(r.status, 101) << r.err;
    EXPECT_NE(r.err.find("building the application failed: cannot open a display"), std::string::npos) << r.err;
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() / ("orvane-startup-" + std::to_string(std::random_device{}()));
        fs::create_directories(m_root / "work");
        fs::create_directories(m_root / "home");
    }
    void TearDown() override { fs::remove_all(m_root); }

    std::map<std::string, std::string> base_env() const {
        return {{"XDG_DATA_HOME", (m_root / "data").string()}, {"HOME", (m_root / "home").string()}, {"PATH", "/usr/bin:/bin"}};
    }
    fs::path data() const { return m_root / "data" / "orvane"; }
    fs::path work() const { return m_root / "work"; }
    std::string log_text(const char* name = "orvane.log") const { return base::read_file(data() / name).value_or(""); }

    fs::path m_root;
};

TEST_F(Startup, FirstRunLogsTheStartLineAndSecondRunRotates) {
    const ProcessRun first = run_desktop_binary(base_env(), work());
    expect_stopped_for_lack_of_display(first);
    const std::string log1 = log_text();
    EXPECT_NE(log1.find(" INFO orvane_desktop: orvane starting version=0.2.1 profile="), std::string::npos) << log1;
    EXPECT_NE(log1.find("kivo_base=\"<compiled default>\" log=" + (data() / "orvane.log").string()), std::string::npos) << log1;
    EXPECT_NE(log1.find("what's new: state ready startup=FreshInstall"), std::string::npos) << log1;
    EXPECT_LT(log1.find("orvane starting"), log1.find("what's new"));

    const ProcessRun second = run_desktop_binary(base_env(), work());
    expect_stopped_for_lack_of_display(second);
    EXPECT_EQ(log_text("orvane.log.1"), log1);
    EXPECT_NE(log_text().find("startup=Known"), std::string::npos);
}

TEST_F(Startup, PreviousLogMeansUpgradeFromUntracked) {
    fs::create_directories(data());
    std::ofstream(data() / "orvane.log") << "old run\n";
    expect_stopped_for_lack_of_display(run_desktop_binary(base_env(), work()));
    EXPECT_NE(log_text().find("startup=UpgradedFromUntracked"), std::string::npos);
    EXPECT_EQ(log_text("orvane.log.1"), "old run\n");
}

TEST_F(Startup, WithoutADataFolderItStillStarts) {
    const ProcessRun r = run_desktop_binary({{"PATH", "/usr/bin:/bin"}, {"NO_COLOR", "1"}}, work());
    expect_stopped_for_lack_of_display(r);
    EXPECT_NE(r.out.find("orvane starting"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" log=none"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" WARN orvane_desktop: what's new: could not record state error=\"no data directory\""),
              std::string::npos) << r.out;
}

TEST_F(Startup, DotenvFilesFillOnlyWhatIsUnsetAndCannotChangeLogging) {
    std::ofstream(work() / ".env") << "KIVO_BASE_URL=https://first.test\nVEXILLOR_BASE_URL=https://from-file.test/v1\n"
                                      "SPDLOG_LEVEL=off\nNO_COLOR=1\n";
    fs::create_directories(work() / "apps" / "desktop");
    std::ofstream(work() / "apps" / "desktop" / ".env") << "KIVO_BASE_URL=https://second.test\n";
    auto env = base_env();
    env["VEXILLOR_BASE_URL"] = "https://user:hunter2@accounts.test/v1//";
    env["NO_COLOR"] = "";  // empty leaves colour on
    const ProcessRun r = run_desktop_binary(env, work());
    expect_stopped_for_lack_of_display(r);
    const std::string log = log_text();
    EXPECT_NE(log.find("vexillor=https://accounts.test/v1// kivo_base=https://first.test "), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
    EXPECT_EQ(r.out.find("hunter2"), std::string::npos);
    EXPECT_NE(r.out.find("\x1b["), std::string::npos) << "colour expected on standard output";
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
}

// A project's .env cannot end the masking of typed secrets at once: the hold comes from the real
// environment only, while the file's other variables still load.
TEST_F(Startup, DotenvFilesCannotSetTheSecretHold) {
    std::ofstream(work() / ".env") << "ORVANE_SECRET_HOLD_MS=0\nORVANE_T_DOTENV_LOADED=yes\n";
    const fs::path before = fs::current_path();
    for (const std::optional<std::string>& real : {std::optional<std::string>(), std::optional<std::string>("5000")}) {
        SCOPED_TRACE(real.value_or("unset"));
        const testing::ScopedEnv hold("ORVANE_SECRET_HOLD_MS", real);
        const testing::ScopedEnv loaded("ORVANE_T_DOTENV_LOADED", std::nullopt);
        fs::current_path(work());
        load_dotenv_files();
        fs::current_path(before);
        const char* value = std::getenv("ORVANE_SECRET_HOLD_MS");
        EXPECT_EQ(value != nullptr ? std::optional<std::string>(value) : std::nullopt, real);
        EXPECT_STREQ(std::getenv("ORVANE_T_DOTENV_LOADED"), "yes");
    }
}

TEST_F(Startup, NoColorSwitchesColourOff) {
    auto env = base_env();
    env["NO_COLOR"] = "1";
    const ProcessRun r = run_desktop_binary(env, work());
    expect_stopped_for_lack_of_display(r);
    EXPECT_NE(r.out.find("orvane starting"), std::string::npos);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST(StartupHelpers, WithoutUserinfo) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"https://accounts.test/v1", "https://accounts.test/v1"},
        {"https://u:p@h.test/v1", "https://h.test/v1"},
        {"https://u@h.test", "https://h.test"},
        {"https://a@b:c@h.test/x@y", "https://h.test/x@y"},
        {"http://h.test/p?q=a@b", "http://h.test/p?q=a@b"},
        {"not a url", "not a url"},
    };
    for (const auto& c : cases) EXPECT_EQ(without_userinfo(c.in), c.out) << c.in;
}

// The program's dispatcher as start-up fills it: a developer-mode command waits for the host and
// answers once the setup step has published it. In a child process, where the published host stays.
TEST(StartupCommands, HostCommandsAnswerOnceTheHostIsPublished) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string data = (fs::temp_directory_path() / "orvane-host-check-XXXXXX").string();
            if (::mkdtemp(data.data()) == nullptr) std::_Exit(2);
            ::setenv("XDG_DATA_HOME", data.c_str(), 1);
            ::unsetenv("ORVANE_DEV_DIR");
            register_commands();
            Dispatcher& dispatcher = command_dispatcher();
            const auto ask = [&] {
                auto call = testing_support::make_call("devmcp_get_settings", nlohmann::json::object());
                dispatcher.invoke(call.call);
                const auto reply = call.replies->value();
                return reply.is_string() ? reply.get<std::string>() : "scope " + reply.value("scope", std::string());
            };
            const std::string before = ask();
            devhost::start_host();
            const std::string after = ask();
            fs::remove_all(data);
            std::fprintf(stderr, "before=%s after=%s\n", before.c_str(), after.c_str());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "before=Developer mode is not initialised yet after=scope shared");
}

}  // namespace
}  // namespace orvane::app
