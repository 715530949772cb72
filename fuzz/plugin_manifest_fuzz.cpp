// Plugin manifests: the check never crashes, a manifest that passes keeps the names it was checked
// against, and the contract functions run on whatever passes.
#include "fuzz_check.h"
#include "plugins/contracts.h"
#include "plugins/ids.h"
#include "plugins/manifest_check.h"

using orvane::fuzz::check;
namespace plugins = orvane::plugins;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = orvane::fuzz::as_text(data, size);
    const auto read = plugins::read_manifest(text);
    const auto checked = plugins::validate_manifest(text, "player", read ? read->plugin.type : "music");
    if (!checked) {
        check(!checked.error().message.empty(), "a refusal says why");
        return 0;
    }
    check(checked->service_id == "player", "service_id is the registry id");
    for (const auto& scope : checked->auth.scopes) check(plugins::is_valid_scope_name(scope), "every scope is a scope name");
    const auto gaps = plugins::check_contract(*checked);
    (void)plugins::effective_category(*checked, gaps);
    (void)plugins::playback_verbs(*checked);
    (void)plugins::default_pairing_scopes(*checked);
    for (const auto& action : checked->actions)
        if (const auto resolved = plugins::resolve_action(*checked, action)) check(resolved->action == action, "an action resolves to itself");
    return 0;
}
