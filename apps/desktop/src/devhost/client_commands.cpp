/*
 * Serves the commands that list coding tools and add or remove their entry. Install and uninstall
 * share one coroutine, which gathers folders and the bridge path first, hands the file work to the
 * blocking pool, then logs and converts the outcome. Listing follows the same path without the
 * log.
 */
#include "devhost/client_commands.h"

#include <array>

#include "base/logging.h"
#include "base/runtime.h"
#include "devhost/client_install.h"
#include "devhost/host.h"

namespace orvane::app {

base::Result<devhost::ClientId> ArgDecoder<devhost::ClientId>::decode(const nlohmann::json& value) {
    static constexpr std::array<std::string_view, 6> names{"claudeCode", "cursor", "vscode", "windsurf", "devinDesktop", "claudeDesktop"};
    // A value outside the list returns here with the decoder's error. The dereference below
    // therefore relies on client_id_from_name knowing every name in this array; a name added here
    // must be known there too.
    const ChoiceValue choice = TRY(decode_choice(value, names, "enum ClientId"));
    return *devhost::client_id_from_name(choice.name);
}

}  // namespace orvane::app

namespace orvane::devhost {

namespace {

std::shared_ptr<spdlog::logger> clients_log() {
    return base::log::logger("orvane_desktop::devmcp::clients");
}

// Drops the reason for a missing bridge, so tools can still be listed without one; change_client
// reports that reason instead.
std::optional<std::string> bridge_path_text() {
    auto [path, problem] = bridge_exe_path();
    if (!path) return std::nullopt;
    return path->string();
}

boost::asio::awaitable<app::CommandResult> change_client(ClientId target, bool install) {
    const auto folders = user_folders();
    if (!folders) co_return app::command_error(folders.error());
    std::optional<std::string> bridge;
    // Only an install looks for the bridge, so an uninstall works when the bridge cannot be found.
    if (install) {
        auto [path, problem] = bridge_exe_path();
        if (problem) co_return app::command_error(*problem);
        if (path) bridge = path->string();
    }
    // Files and the claude program are waited for on the blocking pool, never on the runtime.
    auto job = [target, folders = *folders, bridge, install] { return install_mcp_client(target, folders, bridge, install); };
    const auto result = co_await base::run_blocking(std::move(job));
    const std::string fields = base::log::fields(
        {{"client", std::string(client_id_name(target))}, {"result", result ? std::string(install_action_name(result->action)) : result.error()}});
    // Logged before the error return, so failures leave a line too, with the error text as the
    // result.
    clients_log()->info("devmcp: client {}{}", install ? "install" : "uninstall", fields);
    if (!result) co_return app::command_error(result.error());
    co_return to_json(*result);
}

}  // namespace

boost::asio::awaitable<app::CommandResult> devmcp_client_targets(app::CallContext) {
    const auto folders = user_folders();
    if (!folders) co_return app::command_error(folders.error());
    // The bridge path is resolved here, while the capture is built; the job owns its copies and
    // shares nothing with this coroutine.
    auto job = [folders = *folders, bridge = bridge_path_text()] {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const ClientId id : all_client_ids) out.push_back(to_json(client_target(id, folders, bridge)));
        return out;
    };
    const nlohmann::ordered_json targets = co_await base::run_blocking(std::move(job));
    co_return targets;
}

boost::asio::awaitable<app::CommandResult> devmcp_client_install(app::CallContext, ClientId target) {
    co_return co_await change_client(target, true);
}

boost::asio::awaitable<app::CommandResult> devmcp_client_uninstall(app::CallContext, ClientId target) {
    co_return co_await change_client(target, false);
}

base::Result<void> register_client_commands(app::Dispatcher& d) {
    TRY(d.add("devmcp_client_targets", &devmcp_client_targets));
    TRY(d.add("devmcp_client_install", &devmcp_client_install));
    TRY(d.add("devmcp_client_uninstall", &devmcp_client_uninstall));
    return {};
}

}  // namespace orvane::devhost
