#include "plugin_host/plugin_commands.h"

#include "plugin_host/plugin_host.h"
#include "plugins/error.h"
#include "plugins/ids.h"

namespace orvane::plugin_host {
namespace {

using nlohmann::json;

// The object's members come out sorted by name (plain json sorts them), as the UI expects.
std::unexpected<json> failure(const plugins::PluginError& e) { return std::unexpected(json(plugins::plugin_command_error(e))); }

std::unexpected<json> failure(std::string_view code, std::string_view message) {
    return std::unexpected(json(plugins::plugin_command_error(code, message)));
}

std::unexpected<json> invalid_id() { return failure("unknown_plugin", "invalid plugin id"); }
std::unexpected<json> not_available() { return failure("storage", "local plugins are not available"); }

}  // namespace

asio::awaitable<CommandResult> plugins_list() {
    const auto broker = plugin_broker();
    if (!broker) co_return not_available();
    co_return broker->list_plugin_summaries();
}

asio::awaitable<CommandResult> plugin_state(std::string plugin_id) {
    if (!plugins::is_valid_plugin_id(plugin_id)) co_return invalid_id();
    const auto broker = plugin_broker();
    if (!broker) co_return not_available();
    auto state = broker->current_plugin_state(plugin_id);
    if (!state) co_return failure(state.error());
    co_return nlohmann::ordered_json(*state);
}

asio::awaitable<CommandResult> plugin_pair_begin(std::string plugin_id, std::optional<std::vector<std::string>> scopes) {
    if (!plugins::is_valid_plugin_id(plugin_id)) co_return invalid_id();
    const auto broker = plugin_broker();
    if (!broker) co_return not_available();
    auto begun = co_await broker->begin_pairing(std::move(plugin_id), std::move(scopes));
    if (!begun) co_return failure(begun.error());
    co_return plugins::to_json(*begun);
}

asio::awaitable<CommandResult> plugin_pair_complete(std::string plugin_id, std::string pairing_id, std::string code,
                                                   std::vector<std::string> scopes) {
    if (!plugins::is_valid_plugin_id(plugin_id)) co_return invalid_id();
    const auto broker = plugin_broker();
    if (!broker) co_return not_available();
    auto row = co_await broker->complete_pairing(std::move(plugin_id), std::move(pairing_id), std::move(code), std::move(scopes));
    if (!row) co_return failure(row.error());
    co_return std::move(*row);
}

base::Result<void> register_plugin_commands(app::Dispatcher& d) {
    TRY(d.add("plugins_list", &plugins_list));
    TRY(d.add("plugin_state", &plugin_state));
    TRY(d.add("plugin_pair_begin", &plugin_pair_begin));
    TRY(d.add("plugin_pair_complete", &plugin_pair_complete));
    return {};
}

}  // namespace orvane::plugin_host
