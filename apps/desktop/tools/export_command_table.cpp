// Writes the dispatcher's command table as JSON for the web UI's tests, or checks that a written copy
// is current. The UI's command wrappers are tested against this file, so a command or argument key
// renamed on one side only fails a test instead of being silently ignored by the dispatcher.
//
//   export_command_table <file>          write the table to <file>
//   export_command_table --check <file>  exit 1 when <file> differs from the table
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json_write.h"
#include "context/permissions.h"
#include "ipc/command_table.h"

namespace {

using orvane::app::command_table;

std::string table_json() {
    nlohmann::ordered_json commands = nlohmann::ordered_json::array();
    for (const auto& command : command_table()) {
        nlohmann::ordered_json args = nlohmann::ordered_json::array();
        for (const auto& arg : command.args) {
            args.push_back({{"key", arg.key}, {"kind", orvane::app::to_string(arg.kind)}, {"optional", arg.optional}});
        }
        commands.push_back({{"name", command.name}, {"args", std::move(args)}});
    }
    // Names the permission manifest lists but the dispatcher does not know: every call is refused.
    nlohmann::ordered_json refused = nlohmann::ordered_json::array();
    for (const auto name : orvane::context::application_commands()) {
        if (!orvane::app::find_command(name)) refused.push_back(name);
    }
    nlohmann::ordered_json out;
    out["generated_by"] = "export_command_table (cmake --build build --target update_command_table_json)";
    out["commands"] = std::move(commands);
    out["refused"] = std::move(refused);
    return orvane::base::write_json_pretty(out) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const bool check = args.size() == 2 && args[0] == "--check";
    if (!(args.size() == 1 && !args[0].starts_with("--")) && !check) {
        std::fprintf(stderr, "usage: export_command_table [--check] <file>\n");
        return 2;
    }
    const std::string path(args.back());
    const std::string expected = table_json();
    if (!check) {
        if (auto written = orvane::base::write_file_atomic(path, expected); !written) {
            std::fprintf(stderr, "could not write %s: %s\n", path.c_str(), written.error().message.c_str());
            return 1;
        }
        return 0;
    }
    const auto actual = orvane::base::read_file(path);
    if (!actual || *actual != expected) {
        std::fprintf(stderr,
                     "%s does not match the command table; regenerate it with\n"
                     "  cmake --build build --target update_command_table_json\n"
                     "and commit the result.\n",
                     path.c_str());
        return 1;
    }
    return 0;
}
