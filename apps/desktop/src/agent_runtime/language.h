#pragma once

namespace orvane::agent_runtime {

// The interface language the user chose, which the agent's replies and prompts follow.
enum class Language { English, Spanish };

}  // namespace orvane::agent_runtime
