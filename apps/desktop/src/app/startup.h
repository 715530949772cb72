#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace orvane::shell {
class App;
enum class BackendKind;
struct CommandCall;
}  // namespace orvane::shell

namespace orvane::agent_runtime {
struct AgentStateOptions;
}  // namespace orvane::agent_runtime

namespace orvane::app {

class Dispatcher;

// The program's dispatcher, on the shared asynchronous runtime. Process-wide because the shell's
// command handler and every owner's registration reach it without being handed one.
Dispatcher& command_dispatcher();

// The command handler start-up installs in the shell: hands each admitted call to command_dispatcher().
bool invoke_handler(shell::CommandCall& call);

// The program's entry: runs start-up and then the shell's event loop on the calling (main) thread.
// Returns the process exit status; fatal start-up failures end the process with status 101.
int run_desktop();

// Registers every command family's bodies (each family's register_<family>_commands) with the
// program's dispatcher and gives it the developer-mode host check. Once per process: later calls do
// nothing. build_shell calls it.
void register_commands();

// Assembles the shell as start-up does: the opener and dialog facilities, the setup step, the command
// dispatcher with every family registered, and the generated context (built on its own 8 MiB
// thread). No window exists yet. Failures are fatal stops.
std::unique_ptr<shell::App> build_shell(shell::BackendKind backend);

// What start-up gives the agent state beyond the environment and `.env` settings it reads itself
// (gateway, KIVO and landing URLs, the KIVO account): the installation's device id.
agent_runtime::AgentStateOptions agent_state_options();
// Builds the agent state, with its KIVO catalog, and hands it to the shell as managed state; after
// `.env` files are loaded and before the event loop runs. Tests give their own options.
void manage_agent_state(shell::App& app, agent_runtime::AgentStateOptions options);

// Writes one line to standard error and ends the process with status 101.
[[noreturn]] void fatal_stop(std::string_view message);

// The `.env` files start-up loads, in order, each looked up from the working directory upwards.
inline constexpr std::string_view dotenv_paths[] = {
    ".env", "apps/desktop/.env", "../../apps/desktop/.env", "apps/desktop/src/.env", "../../apps/desktop/src/.env"};
// Variables only the real environment can set: a project's `.env` must not end the masking of typed
// secrets by shortening their hold.
inline constexpr std::string_view dotenv_refused[] = {"ORVANE_SECRET_HOLD_MS"};
void load_dotenv_files();

// A base URL as the start line may show it: any user name or password removed.
std::string without_userinfo(std::string_view url);

}  // namespace orvane::app
