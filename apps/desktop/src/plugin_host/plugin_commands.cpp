/*
 * Answers the plugin commands by passing them to the plugin broker and turning its results into
 * JSON. The commands that name a plugin follow one path: check the id, fetch the broker, call it,
 * then convert its value or error. Since the checks come first, malformed input gets its own error
 * even while no broker exists. The broker is looked up anew for each call and held in a local
 * until the answer is made, so nothing here is kept between calls. Failures go through the two
 * failure helpers, which give them one error-object form.
 */
#include "plugin_host/plugin_commands.h"

#include "plugin_host/plugin_host.h"
#include "plugins/audit.h"
#include "plugins/error.h"
#include "plugins/ids.h"

namespace orvane::plugin_host {
namespace {

using nlohmann::json;

// The object's members come out sorted by name (plain json sorts them), as the UI expects.
std::unexpected<json> failure(const plugins::PluginError& e) { return std::unexpected(json(plugins::plugin_command_error(e))); }

// For errors found here and not by the broker; it builds the same kind of object from a code and a
// sentence.
std::unexpected<json> failure(std::string_view code, std::string_view message) {
    return std::unexpected(json(plugins::plugin_command_error(code, message)));
}

// A malformed id uses the code unknown_plugin, so a UI that branches on the code needs no separate
// case for it.
std::unexpected<json> invalid_id() { return failure("unknown_plugin", "invalid plugin id"); }
std::unexpected<json> not_available() { return failure("storage", "local plugins are not available"); }

}  // namespace

// Takes no arguments, so there is no id to check and a missing broker is the one failure it
// reports itself.
asio::awaitable<CommandResult> plugins_list() {
    const auto broker = plugin_broker();
    if (!broker) co_return not_available();
    co_return broker->list_plugin_summaries();
}

// The state is read with a direct call, without suspending, so the id can be lent to the broker
// instead of moved.
asio::awaitable<CommandResult> plugin_state(std::string plugin_id) {
    if (!plugins::is_valid_plugin_id(plugin_id)) co_return invalid_id();
    const auto broker = plugin_broker();
    if (!broker) co_return not_available();
    auto state = broker->current_plugin_state(plugin_id);
    if (!state) co_return failure(state.error());
    co_return nlohmann::ordered_json(*state);
}

// The scopes stay optional all the way to the broker, which can therefore tell an omitted list
// from an empty one.
asio::awaitable<CommandResult> plugin_pair_begin(std::string plugin_id, std::optional<std::vector<std::string>> scopes) {
    if (!plugins::is_valid_plugin_id(plugin_id)) co_return invalid_id();
    const auto broker = plugin_broker();
    if (!broker) co_return not_available();
    auto begun = co_await broker->begin_pairing(std::move(plugin_id), std::move(scopes));
    if (!begun) co_return failure(begun.error());
    co_return plugins::to_json(*begun);
}

// Unlike at the start of pairing, the scopes are required here, so leaving them out fails while
// the arguments are decoded. An empty list gets through to the broker.
asio::awaitable<CommandResult> plugin_pair_complete(std::string plugin_id, std::string pairing_id, std::string code,
                                                   std::vector<std::string> scopes) {
    if (!plugins::is_valid_plugin_id(plugin_id)) co_return invalid_id();
    const auto broker = plugin_broker();
    if (!broker) co_return not_available();
    auto row = co_await broker->complete_pairing(std::move(plugin_id), std::move(pairing_id), std::move(code), std::move(scopes));
    if (!row) co_return failure(row.error());
    co_return std::move(*row);
}

asio::awaitable<CommandResult> plugin_action(std::string plugin_id, std::string action, std::optional<nlohmann::json> params) {
    if (!plugins::is_valid_plugin_id(plugin_id)) co_return invalid_id();
    // The length is counted in bytes: a name of 128 passes, one of 129 is refused, and so is an
    // empty one. This runs before the broker lookup, so the answer does not depend on whether
    // plugins are available.
    if (action.empty() || action.size() > 128) co_return failure("unknown_action", "invalid action name");
    const auto broker = plugin_broker();
    if (!broker) co_return not_available();
    // Omitted params and an explicit null both arrive as an empty optional and go on as JSON null.
    // The id and action are moved away here and must not be used below.
    auto call = broker->plugin_action(std::move(plugin_id), std::move(action), params ? std::move(*params) : nlohmann::json(nullptr));
    // An Asio awaitable is move-only, so a named one has to be moved into co_await. The call does
    // its work when awaited, not when it is created.
    auto reply = co_await std::move(call);
    if (!reply) co_return failure(reply.error());
    co_return nlohmann::ordered_json(*reply);
}

asio::awaitable<CommandResult> plugin_revoke(std::string plugin_id) {
    if (!plugins::is_valid_plugin_id(plugin_id)) co_return invalid_id();
    const auto broker = plugin_broker();
    if (!broker) co_return not_available();
    auto revoke = broker->revoke_plugin(std::move(plugin_id));
    auto revoked = co_await std::move(revoke);
    if (!revoked) co_return failure(revoked.error());
    // Success carries no data, so the page gets null, and not before the awaited revocation has
    // succeeded.
    co_return nlohmann::ordered_json(nullptr);
}

// The key and value go to the broker unchecked by this function; what it refuses comes back
// through its error.
asio::awaitable<CommandResult> plugin_set_option(std::string plugin_id, std::string key, nlohmann::json value) {
    if (!plugins::is_valid_plugin_id(plugin_id)) co_return invalid_id();
    const auto broker = plugin_broker();
    if (!broker) co_return not_available();
    auto set = broker->set_plugin_option(std::move(plugin_id), std::move(key), std::move(value));
    auto stored = co_await std::move(set);
    if (!stored) co_return failure(stored.error());
    co_return nlohmann::ordered_json(nullptr);
}

asio::awaitable<CommandResult> plugin_launch(std::string plugin_id) {
    if (!plugins::is_valid_plugin_id(plugin_id)) co_return invalid_id();
    const auto broker = plugin_broker();
    if (!broker) co_return not_available();
    auto launch = broker->launch_plugin(std::move(plugin_id));
    auto started = co_await std::move(launch);
    if (!started) co_return failure(started.error());
    // Null tells the page that the awaited launch reported success; it carries nothing about the
    // started plugin.
    co_return nlohmann::ordered_json(nullptr);
}

asio::awaitable<CommandResult> plugin_audit(std::string plugin_id, std::optional<std::uint32_t> limit) {
    if (!plugins::is_valid_plugin_id(plugin_id)) co_return invalid_id();
    const auto broker = plugin_broker();
    if (!broker) co_return not_available();
    // The default applies when the limit is absent. A given number, 0 included, is passed on as it
    // is.
    auto read = broker->plugin_audit(std::move(plugin_id), limit.value_or(plugins::audit_default_limit));
    auto lines = co_await std::move(read);
    // The blocking step's own failure text, as it is.
    if (!lines) co_return failure("storage", lines.error().detail);
    // Made an array explicitly, so an audit without lines answers [] and not null, which is what a
    // default-constructed JSON value would be.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& line : *lines) out.push_back(plugins::audit_line_json(line));
    co_return out;
}

// Stops at the first body that cannot be added and leaves the earlier ones registered. Running it
// twice on one dispatcher fails at plugins_list, which then already has a body.
base::Result<void> register_plugin_commands(app::Dispatcher& d) {
    TRY(d.add("plugins_list", &plugins_list));
    TRY(d.add("plugin_state", &plugin_state));
    TRY(d.add("plugin_pair_begin", &plugin_pair_begin));
    TRY(d.add("plugin_pair_complete", &plugin_pair_complete));
    TRY(d.add("plugin_action", &plugin_action));
    TRY(d.add("plugin_revoke", &plugin_revoke));
    TRY(d.add("plugin_set_option", &plugin_set_option));
    TRY(d.add("plugin_launch", &plugin_launch));
    TRY(d.add("plugin_audit", &plugin_audit));
    return {};
}

}  // namespace orvane::plugin_host
