#include "pagedata/mask.h"

#include <algorithm>

#include "base/json_write.h"
#include "base/unicode.h"
#include "pagedata/redact.h"

namespace orvane::pagedata {
namespace {

void replace_all(std::string& text, std::string_view secret) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, from)) {
        out.append(text, from, at - from);
        out += typed_secret_mask;
        from = at + secret.size();
    }
    if (from == 0) return;
    out.append(text, from);
    text = std::move(out);
}

}  // namespace

bool is_sensitive_target(const nlohmann::json& args, const std::expected<nlohmann::json, std::string>& outcome,
                         bool page_flagged, std::optional<std::string_view> described_target) {
    const auto is_true = [](const nlohmann::json& object, const char* key) {
        if (!object.is_object()) return false;
        const auto it = object.find(key);
        return it != object.end() && it->is_boolean() && it->get<bool>();
    };
    if (page_flagged || is_true(args, "secret")) return true;
    // A call that failed may have typed part of a secret before it stopped.
    if (!outcome) return true;
    if (is_true(*outcome, "sensitive")) return true;
    if (outcome->is_object()) {
        const auto target = outcome->find("target");
        if (target != outcome->end() && is_sensitive_label(base::write_json(*target))) return true;
    }
    return described_target && is_sensitive_label(*described_target);
}

std::string mask_dom_text(std::string_view text, const std::vector<std::string>& secrets) {
    std::vector<const std::string*> order;
    for (const std::string& secret : secrets)
        if (base::count_chars(secret) >= 3) order.push_back(&secret);
    std::ranges::stable_sort(order, [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
    std::string out(text);
    for (const std::string* secret : order) replace_all(out, *secret);
    return redact_known_tokens(out);
}

void mask_secrets_in_value(nlohmann::json& value, std::string_view secret) {
    if (secret.empty()) return;
    // An explicit stack: a value from a page may be deep.
    std::vector<nlohmann::json*> pending{&value};
    while (!pending.empty()) {
        nlohmann::json* v = pending.back();
        pending.pop_back();
        if (v->is_string()) {
            replace_all(v->get_ref<std::string&>(), secret);
        } else if (v->is_structured()) {
            for (auto& child : *v) pending.push_back(&child);
        }
    }
}

}  // namespace orvane::pagedata
