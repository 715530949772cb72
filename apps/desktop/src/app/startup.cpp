#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "agent_runtime/llm_settings.h"
#include "app/version.h"
#include "app/whats_new.h"
#include "base/dotenv.h"
#include "base/logging.h"
#include "base/paths.h"
#include "base/unicode.h"

namespace orvane::app {
namespace {

// A variable's value when it is set and valid UTF-8; anything else counts as missing.
std::optional<std::string> env_unicode(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !base::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

}  // namespace

void fatal_stop(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(101);
}

void load_dotenv_files() {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return;
    for (const std::string_view relative : dotenv_paths) {
        if (auto found = base::dotenv::find_upwards(cwd, relative)) base::dotenv::load_file(*found);
    }
}

std::string without_userinfo(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    const std::size_t authority = scheme_end + 3;
    const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
    const std::size_t at = url.substr(authority, authority_end - authority).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

int run_desktop() {
    // What's new looks at the previous run's log before logging rotates it, so it comes first and
    // its outcome is logged only once logging exists.
    const auto whats_new = bootstrap_whats_new();

    const auto log_path = base::log::setup(base::data_dir());
    load_dotenv_files();

    const agent_runtime::LlmSettings llm = agent_runtime::load_llm_settings();
    const std::string vexillor = env_unicode("VEXILLOR_BASE_URL").value_or(ORVANE_VEXILLOR_BASE_URL);
    const auto kivo_base = env_unicode("KIVO_BASE_URL");

    const auto log = base::log::logger("orvane_desktop");
    log->info("orvane starting{}",
              base::log::fields({{"version", std::string(app_version())},
                                 {"profile", std::string(build_profile())},
                                 {"vexillor", without_userinfo(vexillor)},
                                 {"kivo_base", kivo_base ? without_userinfo(*kivo_base) : "<compiled default>"},
                                 {"log", log_path ? std::optional(log_path->string()) : std::nullopt}}));
    if (whats_new) {
        log->info("what's new: state ready{}", base::log::fields({{"startup", std::string(to_string(*whats_new))}}));
    } else {
        log->warn("what's new: could not record state{}", base::log::fields({{"error", whats_new.error().message}}));
    }
    (void)llm;  // handed to the agent state once the agent mind exists

    // The shell (windows, the command dispatcher, the setup step and the event loop) plugs in here.
    return 0;
}

}  // namespace orvane::app
