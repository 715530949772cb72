#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent_runtime/language.h"
#include "kivo/records.h"

namespace orvane::agent_runtime {

using kivo::Catalog;
using kivo::KivoServiceEntry;

class AgentState;

inline constexpr std::string_view router_system_prompt =
    "You route user requests to KIVO services. Reply with ONLY valid JSON.";
extern const std::string_view router_rules;
extern const std::string_view identity_prompt;
extern const std::string_view language_directive_en;
extern const std::string_view language_directive_es;
extern const std::string_view greeting_rules;  // begins with two line breaks
extern const std::string_view reply_rules;

inline std::string_view language_directive(Language language) {
    return language == Language::Spanish ? language_directive_es : language_directive_en;
}

// Text from a service's manifest goes into prompts as data: on one line, JSON-quoted where it is
// free text, and cut, so a manifest can neither grow a prompt without limit nor pose as instructions.
inline constexpr std::size_t manifest_word_chars = 80;         // names, ids, categories, tags
inline constexpr std::size_t manifest_description_chars = 300;  // hints' description
std::string manifest_word(std::string_view text);
std::string manifest_quote(std::string_view text, std::size_t max_chars);

// "- id:{id} name:{name} category:{category} tags:[…]{topics}{intents}{stats} — {description}"
std::string describe_service_for_router(const KivoServiceEntry&);
// One line per routable entry (Demo Mode on, or not demonstration data), in catalog order.
std::vector<std::string> router_catalog_lines(const Catalog& catalog,
                                              bool demo_mode);
// The router completion's user text: the catalog, the history (when any), the message, the rules.
std::string build_router_prompt(const std::vector<std::string>& catalog_lines, std::string_view history,
                                std::string_view message);

// "- {name}: {first sentence of the description}", or the name and category.
std::string describe_service_for_prompt(const KivoServiceEntry&);
std::vector<std::string> system_prompt_service_lines(const Catalog& catalog);
// The identity, the language directive and, with a catalog, the connected services.
std::string build_system_prompt(const AgentState& state, Language language);

}  // namespace orvane::agent_runtime
