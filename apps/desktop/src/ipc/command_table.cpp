/*
 * Holds the constant table of commands and the lookups over it. A command with JSON arguments has
 * an array of key, kind and optional flag in args; its row in commands points at that array and
 * adds how the body runs and which caller check it makes. Rows hold spans, not copies, so the
 * arrays must live as long as the table, which namespace scope gives them. Nothing ties a row to
 * the array of the same name: a row naming another command's array still compiles. No call is
 * decoded or checked here; this is plain data.
 */
#include "ipc/command_table.h"

#include <algorithm>

namespace orvane::app {
namespace {

using enum ArgKind;
using enum Form;
using enum Family;
// Names the third ArgSpec field where a key may be left out; a spec without it takes the default
// false and is required.
constexpr bool optional = true;
// Names the last CommandSpec field. Rows that omit it get needs_host false: tests_stop carries it,
// tests_collection_stop does not. Each row that has it is also in the DeveloperMode family.
constexpr bool host = true;

// The JSON arguments of each command, in decoding order; commands that read no key have none.
namespace args {
// No optional flag, so a payload without intervalMs is not a valid call; -1 and "500" do not fit
// the kind, while 0 does.
constexpr ArgSpec resources_watch[] = {{"intervalMs", Count}};
constexpr ArgSpec update_install[] = {{"expectedVersion", Text}};
// SmallCount stops at 4294967295, so a limit of 4294967296 does not fit here, though the Count
// limits further down would take it.
constexpr ArgSpec whats_new_list[] = {{"limit", SmallCount}};
constexpr ArgSpec whats_new_set_enabled[] = {{"enabled", Boolean}};
constexpr ArgSpec browser_profile_delete[] = {{"id", Text}};
// A list is decoded element by element and the first bad one fails it whole: ["a", 3] gives an
// error, not a list with just "a".
constexpr ArgSpec browser_session_probe[] = {{"domains", TextList}};
// Both extras may be absent. For kinds, a missing key or null means not given, while [] is a given
// value that decodes to an empty list.
constexpr ArgSpec browser_tab_clear_site_data[] = {{"tabId", Text}, {"kinds", ChoiceList, optional}, {"reload", Boolean, optional}};
constexpr ArgSpec browser_tab_close[] = {{"tabId", Text}};
constexpr ArgSpec browser_tab_hard_reload[] = {{"tabId", Text}};
constexpr ArgSpec browser_tab_hide[] = {{"tabId", Text}};
constexpr ArgSpec browser_tab_navigate[] = {{"tabId", Text}, {"url", Text}};
// The four bounds are required even when url and profile are left out, and they are Numbers, so
// 10, 10.5 and -10 all fit. Decoding starts with tabId and ends with profile, whatever order the
// payload uses.
constexpr ArgSpec browser_tab_open[] = {{"tabId", Text}, {"url", Text, optional}, {"x", Number}, {"y", Number}, {"w", Number}, {"h", Number}, {"profile", Record, optional}};
constexpr ArgSpec browser_tab_set_bounds[] = {{"tabId", Text}, {"x", Number}, {"y", Number}, {"w", Number}, {"h", Number}};
constexpr ArgSpec browser_tab_toggle_devtools[] = {{"tabId", Text}};
constexpr ArgSpec browser_tabs_restored[] = {{"tabIds", TextList}};
constexpr ArgSpec kivo_register_domain[] = {{"domain", Text}};
constexpr ArgSpec agent_browser_reset[] = {{"chatId", Text}};
constexpr ArgSpec agent_browser_stop[] = {{"chatId", Text}};
// text is required but may be empty, since Text only asks for a JSON string; tabId and model may
// be left out.
constexpr ArgSpec agent_browser_turn[] = {{"chatId", Text}, {"tabId", Text, optional}, {"text", Text}, {"model", Text, optional}};
constexpr ArgSpec agent_send_design_delta[] = {{"componentType", Text}, {"delta", Record}, {"language", Text, optional}, {"demoMode", Boolean, optional}};
// mode is Text, not Choice, so its kind accepts any string and an unknown mode is not caught by
// it. The keys content, mode and agentId are required; the other four may be left out.
constexpr ArgSpec agent_send_text[] = {{"content", Text}, {"mode", Text}, {"agentId", Text}, {"language", Text, optional}, {"refreshManifests", Boolean, optional}, {"demoMode", Boolean, optional}, {"context", Text, optional}};
constexpr ArgSpec agent_set_model[] = {{"agentId", Text}, {"model", Text}};
// Any without the optional flag passes body on unchanged, so a null body counts as a value, not as
// missing.
constexpr ArgSpec byok_llm_complete[] = {{"provider", Text}, {"body", Any}};
constexpr ArgSpec byok_llm_has_key[] = {{"provider", Text}, {"asked", Boolean, optional}};
constexpr ArgSpec secret_delete[] = {{"scope", Text}, {"key", Text}};
constexpr ArgSpec secret_set[] = {{"scope", Text}, {"key", Text}, {"value", Text}};
// A target arrives as "name" or as {"name": content}; decode_choice refuses an object with two
// keys before it compares any name.
constexpr ArgSpec devmcp_client_install[] = {{"target", Choice}};
constexpr ArgSpec devmcp_client_uninstall[] = {{"target", Choice}};
constexpr ArgSpec devmcp_set_settings[] = {{"settings", Record}};
constexpr ArgSpec devmcp_set_tab_shared[] = {{"tabId", Text}, {"shared", Boolean}};
constexpr ArgSpec devtools_activity_clear[] = {{"tabId", Text}, {"what", Text}};
// sinceSeq and limit are independent, so either may be given alone. Both are Counts: -1 is refused
// rather than read as "no limit", and leaving the key out or sending null is how to say not given.
constexpr ArgSpec devtools_console_list[] = {{"tabId", Text}, {"sinceSeq", Count, optional}, {"limit", Count, optional}};
constexpr ArgSpec devtools_errors_clear[] = {{"tabId", Text}};
constexpr ArgSpec devtools_errors_list[] = {{"tabId", Text}, {"sinceSeq", Count, optional}};
constexpr ArgSpec devtools_errors_mark_seen[] = {{"tabId", Text}};
constexpr ArgSpec devtools_navigations_list[] = {{"tabId", Text}, {"sinceSeq", Count, optional}};
constexpr ArgSpec devtools_network_list[] = {{"tabId", Text}, {"sinceSeq", Count, optional}, {"limit", Count, optional}};
constexpr ArgSpec devtools_watch[] = {{"tabId", Text}, {"on", Boolean}};
// Keyed by url where devtools_perf_list goes by tabId, and takes limit in place of sinceSeq.
constexpr ArgSpec devtools_perf_history[] = {{"url", Text}, {"limit", Count, optional}};
constexpr ArgSpec devtools_perf_list[] = {{"tabId", Text}, {"sinceSeq", Count, optional}};
constexpr ArgSpec devtools_test_run_open[] = {{"id", Text}, {"reveal", Boolean, optional}};
constexpr ArgSpec devtools_test_runs_list[] = {{"limit", Count, optional}};
// The key record is of kind Text here and has nothing to do with the kind Record. Likewise env is
// a plain string, not an environment object.
constexpr ArgSpec tests_collection_run[] = {{"projectRoot", Text}, {"collectionId", Text}, {"env", Text, optional}, {"record", Text, optional}, {"slowMoMs", Count, optional}};
// Stopping goes by collectionRunId, not by the collectionId given to tests_collection_run.
constexpr ArgSpec tests_collection_stop[] = {{"collectionRunId", Text}};
constexpr ArgSpec tests_get[] = {{"id", Text}, {"projectRoot", Text, optional}};
constexpr ArgSpec tests_history[] = {{"id", Text}, {"env", Text, optional}, {"projectRoot", Text, optional}, {"limit", Count, optional}};
constexpr ArgSpec tests_history_recent[] = {{"env", Text, optional}, {"projectRoot", Text, optional}, {"perTest", Count, optional}};
constexpr ArgSpec tests_list[] = {{"projectRoot", Text, optional}, {"ticket", Text, optional}};
constexpr ArgSpec tests_open_collection_report[] = {{"reportId", Text}, {"reveal", Boolean, optional}};
constexpr ArgSpec tests_open_report[] = {{"runId", Text}, {"reveal", Boolean, optional}, {"video", Boolean, optional}};
constexpr ArgSpec tests_pause[] = {{"runId", Text}};
constexpr ArgSpec tests_resume[] = {{"runId", Text}};
// Only id is required. A slowMoMs of 0 is a given value, not the same as a missing key, and
// stepMode must be true or false: 1 and "true" are refused.
constexpr ArgSpec tests_run[] = {{"id", Text}, {"env", Text, optional}, {"record", Text, optional}, {"slowMoMs", Count, optional}, {"stepMode", Boolean, optional}, {"projectRoot", Text, optional}, {"tabId", Text, optional}};
constexpr ArgSpec tests_step[] = {{"runId", Text}};
constexpr ArgSpec tests_stop[] = {{"runId", Text}};
constexpr ArgSpec orvane_config_get[] = {{"projectRoot", Text}};
// envs is required, and one bad record fails the whole list; [] decodes to an empty list.
constexpr ArgSpec orvane_envs_save[] = {{"projectRoot", Text}, {"envs", RecordList}, {"defaultEnv", Text, optional}};
constexpr ArgSpec orvane_projects_add[] = {{"root", Text}};
constexpr ArgSpec orvane_projects_remove[] = {{"root", Text}};
constexpr ArgSpec orvane_secret_clear[] = {{"projectRoot", Text}, {"credential", Text}, {"field", Text}};
constexpr ArgSpec orvane_secret_set[] = {{"projectRoot", Text}, {"credential", Text}, {"field", Text}, {"value", Text}};
// params is Any and optional, so null here means not given; in plugin_set_option, value is
// required and null is passed on as a value.
constexpr ArgSpec plugin_action[] = {{"pluginId", Text}, {"action", Text}, {"params", Any, optional}};
// The body must decode limit as std::uint32_t, since SmallCount is the kind of that decoder; the
// 64-bit one has the kind Count.
constexpr ArgSpec plugin_audit[] = {{"pluginId", Text}, {"limit", SmallCount, optional}};
constexpr ArgSpec plugin_launch[] = {{"pluginId", Text}};
constexpr ArgSpec plugin_pair_begin[] = {{"pluginId", Text}, {"scopes", TextList, optional}};
// scopes is required here but optional in plugin_pair_begin, so it must be sent again even if it
// was given at the start.
constexpr ArgSpec plugin_pair_complete[] = {{"pluginId", Text}, {"pairingId", Text}, {"code", Text}, {"scopes", TextList}};
constexpr ArgSpec plugin_revoke[] = {{"pluginId", Text}};
constexpr ArgSpec plugin_set_option[] = {{"pluginId", Text}, {"key", Text}, {"value", Any}};
constexpr ArgSpec plugin_state[] = {{"pluginId", Text}};
constexpr ArgSpec bookmarks_add[] = {{"input", Record}};
constexpr ArgSpec bookmarks_by_url[] = {{"url", Text}};
constexpr ArgSpec bookmarks_delete[] = {{"id", Text}};
constexpr ArgSpec bookmarks_export_html[] = {{"path", Text}};
// Neither key is required, and the table cannot express that one of them must be present, so a
// payload with both or neither fits these specs.
constexpr ArgSpec bookmarks_import[] = {{"source", Text, optional}, {"htmlPath", Text, optional}};
constexpr ArgSpec bookmarks_is_bookmarked[] = {{"url", Text}};
// The one Integer in the table: it takes negative values, which Count would refuse, and tops out
// at 9223372036854775807 instead of 2^64-1.
constexpr ArgSpec bookmarks_list[] = {{"sinceUpdatedAt", Integer, optional}};
// index may be left out, but -1 cannot stand for the end: Count refuses it.
constexpr ArgSpec bookmarks_move[] = {{"id", Text}, {"parentId", Text}, {"index", Count, optional}};
constexpr ArgSpec bookmarks_search[] = {{"query", Text}, {"limit", Count, optional}};
constexpr ArgSpec bookmarks_update[] = {{"id", Text}, {"patch", Record}};
constexpr ArgSpec media_local_state[] = {{"state", Record}};
// snapshot is required but may be null; compare pip_open, where a null snapshot means not given.
constexpr ArgSpec pip_handoff_put[] = {{"snapshot", Any}};
constexpr ArgSpec pip_open[] = {{"snapshot", Any, optional}};
constexpr ArgSpec pip_set_aspect[] = {{"ratio", Number}};
constexpr ArgSpec playback_claim[] = {{"surface", Choice}};
constexpr ArgSpec playback_release[] = {{"surface", Choice}};
constexpr ArgSpec playback_yielded[] = {{"surface", Choice}, {"generation", Count}};
constexpr ArgSpec streaming_app_mount[] = {{"serviceId", Text}, {"x", Number}, {"y", Number}, {"w", Number}, {"h", Number}};
constexpr ArgSpec streaming_app_open[] = {{"serviceId", Text}};
// action is a Choice, so an unknown name fails while decoding. value may be left out, and the
// table cannot tie it to particular actions.
constexpr ArgSpec streaming_media_control[] = {{"serviceId", Text}, {"action", Choice}, {"value", Number, optional}};
constexpr ArgSpec streaming_media_mini_enter[] = {{"serviceId", Text}, {"x", Number}, {"y", Number}, {"w", Number}, {"h", Number}};
constexpr ArgSpec streaming_media_mini_exit[] = {{"serviceId", Text}};
constexpr ArgSpec streaming_media_report[] = {{"report", Any}};
// Only url is required. language is a Text and withLanguage a Boolean, so swapping their values
// fails on the kind, but language and acceptLanguage are both Text and a swap there goes
// unnoticed.
constexpr ArgSpec fetch_url[] = {{"url", Text},
                                 {"language", Text, optional},
                                 {"accept", Text, optional},
                                 {"acceptLanguage", Text, optional},
                                 {"timeoutMs", Count, optional},
                                 {"withLanguage", Boolean, optional}};
constexpr ArgSpec video_source_probe[] = {{"url", Text}};
// Both texts are required, though an empty string satisfies Text; quarn_shareable takes the url
// alone.
constexpr ArgSpec quarn_refract[] = {{"url", Text}, {"html", Text}};
constexpr ArgSpec quarn_shareable[] = {{"url", Text}};
}  // namespace args

// The commands grouped by the subsystem that owns their bodies.
constexpr CommandSpec commands[] = {
    // App shell
    {"ping", {}, AtOnce, NoCheck},
    {"resources_snapshot", {}, Task, Resources},
    {"resources_unwatch", {}, AtOnce, Resources},
    {"resources_watch", args::resources_watch, AtOnce, Resources},
    {"update_check", {}, Task, NoCheck},
    {"update_install", args::update_install, Task, NoCheck},
    {"whats_new_dismiss", {}, TaskNoArgs, NoCheck},
    {"whats_new_get_enabled", {}, TaskNoArgs, NoCheck},
    {"whats_new_list", args::whats_new_list, Task, NoCheck},
    {"whats_new_pending", {}, TaskNoArgs, NoCheck},
    {"whats_new_set_enabled", args::whats_new_set_enabled, Task, NoCheck},
    // Browser tabs, profiles and site data
    {"browser_profile_delete", args::browser_profile_delete, Task, BrowserProfiles},
    {"browser_profiles_list", {}, Task, BrowserProfiles},
    {"browser_session_probe", args::browser_session_probe, Task, NoCheck},
    {"browser_tab_clear_site_data", args::browser_tab_clear_site_data, Task, ThisCommand},
    {"browser_tab_close", args::browser_tab_close, Task, NoCheck},
    {"browser_tab_hard_reload", args::browser_tab_hard_reload, Task, NoCheck},
    {"browser_tab_hide", args::browser_tab_hide, Task, NoCheck},
    {"browser_tab_navigate", args::browser_tab_navigate, Task, NoCheck},
    {"browser_tab_open", args::browser_tab_open, Task, NoCheck},
    {"browser_tab_set_bounds", args::browser_tab_set_bounds, Task, NoCheck},
    {"browser_tab_toggle_devtools", args::browser_tab_toggle_devtools, Task, NoCheck},
    {"browser_tabs_hide_all", {}, Task, NoCheck},
    {"browser_tabs_restored", args::browser_tabs_restored, Task, NoCheck},
    // KIVO services
    {"kivo_list_services", {}, Task, NoCheck},
    {"kivo_register_domain", args::kivo_register_domain, Task, NoCheck},
    {"kivo_services", {}, Task, NoCheck},
    // Browser agent, agent commands, LLM providers and stored keys
    {"agent_browser_reset", args::agent_browser_reset, AtOnce, DeveloperMode},
    {"agent_browser_stop", args::agent_browser_stop, AtOnce, DeveloperMode},
    {"agent_browser_turn", args::agent_browser_turn, Task, DeveloperMode},
    {"agent_get_models", {}, TaskNoArgs, NoCheck},
    {"agent_send_design_delta", args::agent_send_design_delta, Task, NoCheck},
    {"agent_send_text", args::agent_send_text, Task, NoCheck},
    {"agent_set_model", args::agent_set_model, Task, NoCheck},
    {"byok_llm_complete", args::byok_llm_complete, Task, NoCheck},
    {"byok_llm_has_key", args::byok_llm_has_key, Task, NoCheck},
    {"gateway_sign", {}, TaskNoArgs, NoCheck},
    {"secret_delete", args::secret_delete, Task, NoCheck},
    {"secret_set", args::secret_set, Task, NoCheck},
    // Developer-mode host
    {"devmcp_client_install", args::devmcp_client_install, Task, DeveloperMode},
    {"devmcp_client_targets", {}, Task, DeveloperMode},
    {"devmcp_client_uninstall", args::devmcp_client_uninstall, Task, DeveloperMode},
    {"devmcp_disconnect", {}, Task, DeveloperMode, host},
    {"devmcp_get_settings", {}, AtOnce, DeveloperMode, host},
    {"devmcp_set_settings", args::devmcp_set_settings, Task, DeveloperMode, host},
    {"devmcp_set_tab_shared", args::devmcp_set_tab_shared, AtOnce, DeveloperMode, host},
    {"devmcp_status", {}, Task, DeveloperMode, host},
    {"kept_secrets_status", {}, Task, NoCheck},
    {"kept_secrets_unlock", {}, Task, NoCheck},
    // Page capture feed
    {"devtools_activity_clear", args::devtools_activity_clear, AtOnce, DeveloperMode, host},
    {"devtools_console_list", args::devtools_console_list, Task, DeveloperMode, host},
    {"devtools_errors_clear", args::devtools_errors_clear, AtOnce, DeveloperMode, host},
    {"devtools_errors_list", args::devtools_errors_list, Task, DeveloperMode, host},
    {"devtools_errors_mark_seen", args::devtools_errors_mark_seen, AtOnce, DeveloperMode, host},
    {"devtools_errors_summary", {}, AtOnce, DeveloperMode, host},
    {"devtools_navigations_list", args::devtools_navigations_list, Task, DeveloperMode, host},
    {"devtools_network_list", args::devtools_network_list, Task, DeveloperMode, host},
    {"devtools_watch", args::devtools_watch, AtOnce, DeveloperMode, host},
    // Page performance records
    {"devtools_perf_history", args::devtools_perf_history, Task, DeveloperMode, host},
    {"devtools_perf_list", args::devtools_perf_list, Task, DeveloperMode, host},
    // Saved tests, collections and run reports
    {"devtools_test_run_open", args::devtools_test_run_open, AtOnce, DeveloperMode},
    {"devtools_test_runs_list", args::devtools_test_runs_list, Task, DeveloperMode},
    {"tests_collection_run", args::tests_collection_run, Task, DeveloperMode, host},
    {"tests_collection_stop", args::tests_collection_stop, AtOnce, DeveloperMode},
    {"tests_get", args::tests_get, Task, DeveloperMode},
    {"tests_history", args::tests_history, Task, DeveloperMode},
    {"tests_history_recent", args::tests_history_recent, Task, DeveloperMode},
    {"tests_list", args::tests_list, Task, DeveloperMode},
    {"tests_open_collection_report", args::tests_open_collection_report, AtOnce, DeveloperMode},
    {"tests_open_report", args::tests_open_report, AtOnce, DeveloperMode},
    {"tests_pause", args::tests_pause, Task, DeveloperMode, host},
    {"tests_resume", args::tests_resume, Task, DeveloperMode, host},
    {"tests_run", args::tests_run, Task, DeveloperMode, host},
    {"tests_step", args::tests_step, Task, DeveloperMode, host},
    {"tests_stop", args::tests_stop, Task, DeveloperMode, host},
    // Projects, environments, local secrets and redaction
    {"orvane_config_get", args::orvane_config_get, Task, DeveloperMode},
    {"orvane_envs_save", args::orvane_envs_save, Task, DeveloperMode},
    {"orvane_projects_add", args::orvane_projects_add, AtOnce, DeveloperMode},
    {"orvane_projects_list", {}, Task, DeveloperMode},
    {"orvane_projects_remove", args::orvane_projects_remove, AtOnce, DeveloperMode},
    {"orvane_secret_clear", args::orvane_secret_clear, Task, DeveloperMode},
    {"orvane_secret_set", args::orvane_secret_set, Task, DeveloperMode},
    // Plugins
    {"plugin_action", args::plugin_action, Task, Plugins},
    {"plugin_audit", args::plugin_audit, Task, Plugins},
    {"plugin_launch", args::plugin_launch, Task, Plugins},
    {"plugin_pair_begin", args::plugin_pair_begin, Task, Plugins},
    {"plugin_pair_complete", args::plugin_pair_complete, Task, Plugins},
    {"plugin_revoke", args::plugin_revoke, Task, Plugins},
    {"plugin_set_option", args::plugin_set_option, Task, Plugins},
    {"plugin_state", args::plugin_state, Task, Plugins},
    {"plugins_list", {}, Task, Plugins},
    // Bookmarks
    {"bookmarks_add", args::bookmarks_add, Task, Bookmarks},
    {"bookmarks_by_url", args::bookmarks_by_url, Task, Bookmarks},
    {"bookmarks_delete", args::bookmarks_delete, Task, Bookmarks},
    {"bookmarks_export_html", args::bookmarks_export_html, Task, Bookmarks},
    {"bookmarks_import", args::bookmarks_import, Task, Bookmarks},
    {"bookmarks_import_sources", {}, Task, Bookmarks},
    {"bookmarks_is_bookmarked", args::bookmarks_is_bookmarked, Task, Bookmarks},
    {"bookmarks_list", args::bookmarks_list, Task, Bookmarks},
    {"bookmarks_move", args::bookmarks_move, Task, Bookmarks},
    {"bookmarks_search", args::bookmarks_search, Task, Bookmarks},
    {"bookmarks_tree", {}, Task, Bookmarks},
    {"bookmarks_update", args::bookmarks_update, Task, Bookmarks},
    // Streaming apps, media playback, picture-in-picture and video embeds
    {"media_local_state", args::media_local_state, AtOnce, NoCheck},
    {"pip_close", {}, Task, NoCheck},
    {"pip_handoff_put", args::pip_handoff_put, AtOnce, NoCheck},
    {"pip_handoff_take", {}, AtOnce, NoCheck},
    {"pip_is_open", {}, AtOnce, NoCheck},
    {"pip_open", args::pip_open, Task, NoCheck},
    {"pip_set_aspect", args::pip_set_aspect, Task, NoCheck},
    {"playback_claim", args::playback_claim, Task, NoCheck},
    {"playback_owner", {}, AtOnce, NoCheck},
    {"playback_release", args::playback_release, Task, NoCheck},
    {"playback_yielded", args::playback_yielded, Task, NoCheck},
    {"streaming_app_mount", args::streaming_app_mount, Task, NoCheck},
    {"streaming_app_open", args::streaming_app_open, AtOnce, NoCheck},
    {"streaming_media_control", args::streaming_media_control, AtOnce, NoCheck},
    {"streaming_media_current", {}, AtOnce, NoCheck},
    {"streaming_media_mini_enter", args::streaming_media_mini_enter, Task, NoCheck},
    {"streaming_media_mini_exit", args::streaming_media_mini_exit, Task, NoCheck},
    {"streaming_media_report", args::streaming_media_report, AtOnce, NoCheck},
    {"video_embed_base", {}, TaskNoArgs, NoCheck},
    {"video_source_probe", args::video_source_probe, Task, NoCheck},
    {"video_embed_providers", {}, AtOnce, NoCheck},
    // Quarn page deriver and page fetch
    {"fetch_url", args::fetch_url, Task, NoCheck},
    {"quarn_refract", args::quarn_refract, Task, NoCheck},
    {"quarn_shareable", args::quarn_shareable, AtOnce, NoCheck},
};

}  // namespace

// A view of the constant array, with no copy; it stays valid for the whole run, and so do pointers
// into it.
std::span<const CommandSpec> command_table() { return commands; }

const CommandSpec* find_command(std::string_view name) {
    // A linear scan, as rows are grouped by owner and not sorted by name. Whole names are
    // compared, so "Ping" and "ping " both miss "ping". If two rows shared a name, the first would
    // hide the second.
    const auto it = std::ranges::find(commands, name, &CommandSpec::name);
    // The miss is tested before the iterator is dereferenced. A hit gives the address of the row
    // itself, not of a copy, so the caller owns nothing and must not free it.
    return it == std::ranges::end(commands) ? nullptr : &*it;
}

std::string_view to_string(ArgKind kind) {
    // There is no default case, so compilers that check switches over enums can point out a kind
    // added to ArgKind but not here. The labels are unqualified thanks to the using enum lines.
    switch (kind) {
    case Text: return "text";
    case Boolean: return "boolean";
    case Number: return "number";
    case Count: return "count";
    case SmallCount: return "small count";
    case Integer: return "integer";
    case TextList: return "text list";
    case Choice: return "choice";
    case ChoiceList: return "choice list";
    case Record: return "record";
    case RecordList: return "record list";
    case Any: return "any";
    }
    // Reached only by a value outside the listed kinds, such as one cast from an integer.
    return "?";
}

std::string_view to_string(Form form) {
    switch (form) {
    case AtOnce: return "at once";
    case Task: return "task";
    // Each TaskNoArgs row has an empty argument list, but an empty list does not imply this form:
    // update_check has none and is a Task.
    case TaskNoArgs: return "task, no arguments";
    }
    return "?";
}

}  // namespace orvane::app
