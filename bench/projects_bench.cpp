// The projects goals: the project list of 20 projects with git present (each with a local secrets
// file, so the git guard runs for each) within 400 ms, a 256 KiB config.json read within 5 ms, and the
// information of a project outside git whose .gitignore is built to hang a backtracking glob within 2 s.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "platform/credential_store.h"
#include "platform/memory_credentials.h"
#include "projects/config.h"
#include "projects/info.h"
#include "projects/project_list.h"
#include "projects/resolution.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

// Lays out project folders in a temporary directory through write, then times the project readers
// over them. The setup stands before each state loop, so making files and running git init is not
// measured. Inside the loops the results are checked, and an unexpected one marks the benchmark as
// failed instead of leaving a misleadingly quick figure.
void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    // Binary mode keeps the byte count equal to the text's size, which the size-limited files
    // below rely on. The stream is a temporary, so the file is flushed and closed when this
    // statement ends and can be read straight after.
    std::ofstream(path, std::ios::binary) << text;
}

// The configurations here name no collections, so no saved test is read.
std::vector<std::string> no_saved_tests(const fs::path&) { return {}; }

// One credential draws on three kinds of source: keychain, local file and environment. The local
// name "demo-otp" matches the key written to secrets.local.json in the project list benchmark.
constexpr std::string_view config_text = R"({"project": "Shop",
  "envs": {"local": {"baseUrl": "http://127.0.0.1:4555"}, "prod": {"baseUrl": "https://shop.test", "protected": true}},
  "defaultEnv": "local",
  "credentials": {"demo": {"username": "demo@shop.test", "password": {"keychain": "demo-pw"},
                           "otpSecret": {"local": "demo-otp"}, "fields": {"token": {"env": "ORVANE_TEST_TOKEN"}}}}})";

// What orvane_projects_list does in its blocking job: the known projects, then each one's information.
void BM_ProjectsList20(benchmark::State& state) {
    // An in-memory backend takes the place of the system keychain, so the run needs no unlocked
    // keyring. Nothing is stored in it, so "demo-pw" has no value there.
    platform::install_credential_store(
        std::make_shared<platform::CredentialStore>("app.bench", std::make_shared<platform::MemoryCredentials>()));
    testing::TempDir dir;
    // user_projects() takes no path, so this variable has to lead it to the same projects.json
    // that add_project fills below.
    testing::ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").string());
    const fs::path list = dir.path() / "data/orvane/projects.json";
    for (int i = 0; i < 20; ++i) {
        const fs::path root = dir.path() / ("p" + std::to_string(i));
        fs::create_directories(root);
        if (std::system(("git init -q '" + root.string() + "'").c_str()) != 0) {
            state.SkipWithError("git is not installed");
            return;
        }
        // This line is what makes the secrets file count as ignored; without it the check in the
        // loop would fail.
        write(root / ".gitignore", ".orvane/secrets.local.json\n");
        write(root / ".orvane/config.json", config_text);
        write(root / ".orvane/secrets.local.json", R"({"demo-otp": "JBSWY3DPEHPK3PXP"})");
        if (!projects::add_project(list, root.string(), i)) state.SkipWithError("could not add a project");
    }
    for (auto _ : state) {
        std::vector<projects::ProjectInfo> infos;
        for (const auto& project : projects::known_projects({}, projects::user_projects())) {
            infos.push_back(projects::load_project_info(project.root, project.source, projects::store_keychain_reader(),
                                                        no_saved_tests));
        }
        // The size is compared first, so back() is not reached on an empty list. The ignored
        // verdict is looked at for the last project only.
        if (infos.size() != 20 || !infos.back().secrets_local.ignored) state.SkipWithError("unexpected project list");
        benchmark::DoNotOptimize(infos);
    }
}
BENCHMARK(BM_ProjectsList20)->Unit(benchmark::kMillisecond)->Iterations(10);

// Fills a single config with as many credentials as fit under the project file limit, so the read
// is timed close to the largest size allowed.
void BM_ReadConfig256KiB(benchmark::State& state) {
    testing::TempDir dir;
    std::string text = R"({"envs": {"local": {"baseUrl": "http://127.0.0.1:4555"}}, "credentials": {)";
    for (int i = 0;; ++i) {
        // The comma leads each entry except the first: i = 0 gives "user0": {...} and i = 1 gives
        // ,"user1": {...}, so the JSON has no trailing comma whenever the loop stops.
        const std::string entry = (i ? "," : "") + std::string("\"user") + std::to_string(i) +
                                  R"(": {"username": "user@shop.test", "password": {"keychain": "pw-)" + std::to_string(i) +
                                  R"("}, "fields": {"team": "blue", "otpCode": {"local": "k)" + std::to_string(i) + "\"}}}";
        // The 2 keeps room for the closing braces added after the loop. With 101 bytes left, a
        // 99-byte entry still fits and the finished text lands exactly on the limit, while a
        // 100-byte one ends the loop.
        if (text.size() + entry.size() + 2 > projects::max_project_file_bytes) break;
        text += entry;
    }
    text += "}}";
    write(dir.path() / ".orvane/config.json", text);
    state.counters["bytes"] = static_cast<double>(text.size());
    for (auto _ : state) {
        auto config = projects::read_project_config(dir.path());
        // Two levels are tested: the read itself may fail, or it may succeed and hold no config.
        if (!config || !*config) state.SkipWithError("the config did not read");
        benchmark::DoNotOptimize(config);
    }
}
BENCHMARK(BM_ReadConfig256KiB)->Unit(benchmark::kMillisecond);

// An unpacked archive: no .git, so git cannot answer and the 2,000 crafted lines of .gitignore decide.
void BM_ProjectInfoCraftedGitignore(benchmark::State& state) {
    testing::TempDir dir;
    std::string crafted;
    for (int line = 0; line < 2000; ++line) {
        crafted += '/';
        for (int i = 0; i < 40; ++i) crafted += "**?";
        crafted += "x\n";
        // A line is 1 + 40 × 3 + 2 = 123 bytes, so 2,000 of them come to 246,000. Should the limit
        // cut in earlier, the text passes the threshold by at most 123 bytes and the last rule
        // adds 9, which still leaves 124 bytes spare.
        if (crafted.size() > projects::max_project_file_bytes - 256) break;
    }
    // The crafted patterns all end in x, which neither .orvane nor secrets.local.json does, so
    // this last rule alone yields the ignored verdict.
    write(dir.path() / ".gitignore", crafted + ".orvane/\n");
    write(dir.path() / ".orvane/secrets.local.json", "{}");
    state.counters["bytes"] = static_cast<double>(crafted.size());
    // Answers that there is no such entry, which is not an error, so this benchmark needs no
    // credential store.
    const projects::KeychainReader reader = [](std::string_view) -> base::Result<std::optional<std::string>> {
        return std::nullopt;
    };
    for (auto _ : state) {
        const auto info = projects::load_project_info(dir.path(), "user", reader, no_saved_tests);
        if (!info.secrets_local.ignored) state.SkipWithError("the verdict was not \"ignored\"");
        benchmark::DoNotOptimize(projects::describe_project(info));
    }
}
BENCHMARK(BM_ProjectInfoCraftedGitignore)->Unit(benchmark::kMillisecond);

}  // namespace
