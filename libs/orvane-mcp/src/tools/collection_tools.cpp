// The collections of a project's .orvane/config.json, listed for a coding agent.
#include "devmcp/collections.h"

#include <fmt/format.h>

#include "base/runtime.h"
#include "devmcp/projects.h"

namespace orvane::devmcp {
namespace fs = std::filesystem;

namespace {

struct Listing {
    fs::path root;
    projects::ProjectConfig config;
    std::vector<test_records::Meta> saved;
    std::optional<std::string> error;
};

const test_records::Meta* find_saved(const std::vector<test_records::Meta>& saved, const std::string& id) {
    for (const auto& meta : saved)
        if (meta.id == id) return &meta;
    return nullptr;
}

std::string listing_text(const Listing& l) {
    std::string text;
    for (const auto& [id, collection] : l.config.collections) {
        std::string tests;
        for (const std::string& test : collection.tests) {
            if (!tests.empty()) tests += " → ";
            tests += test;
            if (const auto* meta = find_saved(l.saved, test); meta == nullptr) tests += " [missing]";
            else if (meta->readOnly) tests += " [readOnly]";
        }
        text += fmt::format("{} «{}»: {}\n", id, collection.name, tests.empty() ? "(empty)" : tests);
    }
    for (const auto& [name, env] : l.config.envs) {
        text += fmt::format("env {}{}: {}\n", name,
                            projects::is_protected_env(l.config, env) ? " (protected: readOnly tests only)" : "",
                            env.base_url.href());
    }
    if (l.error) text += fmt::format("error: {}\n", *l.error);
    if (l.config.collections.empty()) {
        text +=
            R"((no collections: add {"collections": {"<id>": {"name": "…", "tests": ["<test id>", …]}}} to .orvane/config.json))";
    }
    return text;
}

}  // namespace

nlohmann::json collections_json(const std::map<std::string, projects::Collection>& collections,
                                const std::vector<test_records::Meta>& saved) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [id, collection] : collections) {
        nlohmann::json tests = nlohmann::json::array();
        for (const std::string& test : collection.tests) {
            const auto* meta = find_saved(saved, test);
            tests.push_back({{"id", test},
                             {"readOnly", meta != nullptr ? nlohmann::json(meta->readOnly) : nlohmann::json(nullptr)},
                             {"exists", meta != nullptr}});
        }
        out.push_back({{"id", collection.id}, {"name", collection.name}, {"tests", std::move(tests)}});
    }
    return out;
}

asio::awaitable<ToolOutcome> tool_collections_list(ToolCall& call) {
    auto known = co_await known_projects_for(call.host, call.session.session_id);
    std::optional<std::string> wanted;
    if (const auto it = call.arguments.find("project"); it != call.arguments.end() && it->is_string())
        wanted = it->get<std::string>();
    auto list = [known = std::move(known), wanted = std::move(wanted)]() -> projects::Outcome<std::optional<Listing>> {
        auto picked = projects::pick_project(known, wanted);
        if (!picked) return std::unexpected(std::move(picked.error()));
        if (!*picked) return std::nullopt;
        Listing listing;
        listing.root = (*picked)->root;
        auto config = projects::read_project_config(listing.root);
        if (!config) return std::unexpected(std::move(config.error()));
        // A project without .orvane/config.json has no collections and no envs.
        if (*config) listing.config = std::move(**config);
        for (auto& test : test_records::list_saved_tests_in(test_records::project_tests_dir(listing.root)))
            listing.saved.push_back(std::move(test.meta));
        listing.error = projects::check_collection_tests(listing.config, listing.root);
        return listing;
    };
    auto listed = co_await base::run_blocking(std::move(list));
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    if (!*listed) {
        co_return std::unexpected(std::string(
            "no project: collections live in a project's .orvane/config.json (your client's root, or a folder the user "
            "added in Orvane)"));
    }
    const Listing& l = **listed;
    nlohmann::json envs = nlohmann::json::array();
    for (const auto& [name, env] : l.config.envs) {
        envs.push_back({{"name", name},
                        {"baseUrl", env.base_url.href()},
                        {"protected", projects::is_protected_env(l.config, env)}});
    }
    nlohmann::json data = {
        {"projectRoot", l.root.string()},
        {"collections", collections_json(l.config.collections, l.saved)},
        {"envs", std::move(envs)},
        {"defaultEnv", l.config.default_env ? nlohmann::json(*l.config.default_env) : nlohmann::json(nullptr)},
        {"error", l.error ? nlohmann::json(*l.error) : nlohmann::json(nullptr)},
    };
    co_return TextWithDataOutput{
        "the project's test collections (.orvane/config.json, written by people and agents)", listing_text(l),
        "collection_run({id, env}) runs one in order in a visible tab and returns a pass/fail summary with each "
        "test's report. On a protected env only readOnly tests run; the others are skipped.",
        std::move(data)};
}

}  // namespace orvane::devmcp
