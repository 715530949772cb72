#pragma once
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "devmcp/tools.h"
#include "projects/config.h"
#include "test_records/saved_tests.h"

namespace orvane::devmcp {

// The project's collections as the collections_list tool's data: one object per collection in id
// order, each test with whether a saved test has its id and that test's readOnly flag (null when there
// is none; the first saved test of the id counts). Keys in byte order.
nlohmann::json collections_json(const std::map<std::string, projects::Collection>& collections,
                                const std::vector<test_records::Meta>& saved);

// collections_list: the project's collections, envs and the collection check's error, as text and data.
asio::awaitable<ToolOutcome> tool_collections_list(ToolCall& call);

}  // namespace orvane::devmcp
