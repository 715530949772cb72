/*
 * Runs the setup command from raw arguments to exit code. setup_main parses the arguments,
 * captures the context and hands both to run_setup, which settles the binary path, picks the
 * clients and takes them one at a time through run_client. Report text collects in one string that
 * is passed down by reference and written to stdout at the end, even when the run returns an
 * error. Configuration and instruction files go through the same steps: read the current text,
 * merge into it, then hand the merge result and the text that was read to write_config_file.
 */
#include "setup/setup.h"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "base/unicode.h"
#include "setup/instructions.h"
#include "setup/json_merge.h"
#include "setup/toml_merge.h"

namespace orvane::devmcp::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view usage =
    "orvane-mcp setup \u2014 add Orvane's MCP server to a coding agent's config.\n"
    "\n"
    "Usage: orvane-mcp setup --client <name>[,<name>\u2026] [--project [DIR] | --global] [--print] [--dry-run] [--instructions] [--binary PATH]\n"
    "\n"
    "Clients: claude-code, codex, vscode (VS Code / GitHub Copilot agent mode), cursor, windsurf,\n"
    "         antigravity, jetbrains, gemini-cli, orca, or all-detected.\n"
    "\n"
    "  --project [DIR]  the project's config (default DIR: the current directory)\n"
    "  --global         the user's config, for every project (default when the client has one)\n"
    "  --print          print the snippet and where it goes; write nothing\n"
    "  --dry-run        show the diff; write nothing\n"
    "  --instructions   also add the Orvane section to the project's AGENTS.md (GEMINI.md for gemini-cli)\n"
    "  --binary PATH    register this orvane-mcp instead of the running one\n"
    "  --list           list the clients and their config files\n"
    "\n"
    "Existing configs are merged (other servers are kept), a timestamped backup is written\n"
    "before any change, and re-running is a no-op. Only the binary's path is written.\n";

constexpr std::string_view verified_on = "2026-11-09";

// A text as a string literal shows it: quotes and backslashes escaped, control characters spelled out.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < text.size()) {
        const base::Utf8Char ch = base::decode_utf8_at(text, pos);
        const std::string_view raw = text.substr(pos, ch.length);
        // The position moves on before the validity check, so the branch that continues early has
        // already passed the bad bytes.
        pos += ch.length;
        if (!ch.valid) {
            out += "\\u{fffd}";
            continue;
        }
        switch (ch.code) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case 0: out += "\\0"; break;
        default:
            if (base::is_control(ch.code)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(ch.code));
            else out += raw;
        }
    }
    return out + "\"";
}

std::string unknown_client_message(std::string_view piece) {
    std::string ids;
    // Each id brings its own comma and space, so the fixed all-detected can close the list without
    // a special case for the last id.
    for (const SetupClient c : all_setup_clients) ids += std::string(client_id(c)) + ", ";
    return fmt::format("unknown client {} (one of: {}all-detected)", debug_quoted(piece), ids);
}

// The binary lies in this project's own build tree, which the next build replaces.
bool is_development_build(const fs::path& binary) {
    const std::string text = binary.string();
    // Matches on the end of the path, so it does not matter where the checkout lies.
    return text.ends_with("/libs/orvane-mcp/orvane-mcp");
}

std::string location_text(const ClientLocation& location) {
    if (const auto* target = std::get_if<ConfigTarget>(&location)) return target->path.string();
    return "printed instructions (no documented file)";
}

std::string trim_end(std::string_view text) {
    return std::string(base::trim_white_space_end(text));
}

void write_listing(const SetupContext& ctx, std::string& out) {
    for (const SetupClient client : all_setup_clients) {
        out += client_id(client);
        if (detect_client(client, ctx)) out += "  (detected)";
        out += '\n';
        // The listing is not tied to a folder, so the literal text <project> is passed as one;
        // std::nullopt in its place asks for the global location.
        out += "  project  " + location_text(client_location(client, fs::path("<project>"), ctx)) + "\n";
        out += "  global   " + location_text(client_location(client, std::nullopt, ctx)) + "\n";
        std::string links;
        for (const std::string_view link : client_doc_links(client)) links += (links.empty() ? "" : ", ") + std::string(link);
        out += "  source   " + links + "\n";
    }
    out += fmt::format("Locations verified against the official docs on {}.\n", verified_on);
}

FileMerge merge_for(const ConfigTarget& target, const std::optional<std::string>& current, const fs::path& binary) {
    // The name orvane is the key by which a later run finds the entry again; a changed name would
    // add a second entry beside the old one.
    if (target.format == ConfigFormat::Toml) return merge_toml_config(current, "orvane", path_text(binary), {});
    return merge_json_config(current, target.servers_key, "orvane", build_server_entry(ConfigFormat::Json, target.with_type, binary));
}

std::string snippet_for(const ConfigTarget& target, const fs::path& binary) {
    if (target.format == ConfigFormat::Toml) return render_toml_config(binary);
    return render_json_config(target.servers_key, target.with_type, binary);
}

// One client: its configuration, then its instructions. False once an "error: " line was written.
bool run_client(SetupClient client, const SetupArgs& args, const SetupContext& ctx, std::string& out) {
    const auto report = [&](const SetupError& e) {
        out += "error: " + e.text() + "\n";
        return false;
    };

    SetupScope scope = args.scope;
    // Settled per client, so one command that names several clients can write to the user's config
    // for some and to the project for others.
    if (std::holds_alternative<std::monostate>(scope)) scope = default_scope(client, ctx);
    std::optional<fs::path> project;
    if (const auto* p = std::get_if<ProjectScope>(&scope)) {
        // No folder means the current directory, an absolute one is taken as given, and a relative
        // one is joined on: in /work/app, --project ../lib becomes /work/app/../lib.
        project = !p->folder ? ctx.current_dir : fs::path(*p->folder).is_absolute() ? fs::path(*p->folder) : ctx.current_dir / *p->folder;
    }
    out += fmt::format("== {} ({}) ==\n", client_id(client), project ? "project " + project->string() : std::string("global"));

    const ClientLocation location = client_location(client, project, ctx);
    const WriteScope write_scope{project ? *project : ctx.home};
    // There is no file to write for this client, so its text is reported even without --print.
    // Instructions, if asked for, still follow below.
    if (const auto* text = std::get_if<std::string>(&location)) {
        out += *text + "\n";
    } else {
        const auto& target = std::get<ConfigTarget>(location);
        // Decided before the target file is read, so a missing or broken config does not stop
        // --print. It also wins over --dry-run when both are given.
        if (args.print) {
            out += fmt::format("Add to {} (merge with what is there):\n{}\n", target.path.string(), trim_end(snippet_for(target, ctx.binary)));
        } else {
            const auto current = read_config_text(target.path);
            if (!current) return report(current.error());
            // The merge result is passed on as it is, errors included; nothing here inspects it.
            const auto sentence = write_config_file(target.path, merge_for(target, *current, ctx.binary), *current, args.dry_run,
                                                    ctx.now, "the orvane server entry", write_scope);
            if (!sentence) return report(sentence.error());
            out += *sentence + "\n";
            if (const auto hint = client_hint(client, project.has_value())) out += std::string(*hint) + "\n";
        }
    }

    // A failed configuration step has already returned false, so instructions are not written for
    // a client whose configuration failed.
    if (!args.instructions) return true;
    const auto file_name = instruction_file_name(client);
    if (!file_name) {
        out += std::string(claude_plugin_text()) + "\n";
        return true;
    }
    // Instructions need a folder even when the config is global: without a project they go to the
    // current directory, and the write scope below is that folder instead of home.
    const fs::path folder = project ? *project : ctx.current_dir;
    const fs::path file = folder / *file_name;
    if (args.print) {
        out += fmt::format("Append to {} (between the markers, so it can be refreshed):\n{}\n", file.string(),
                           trim_end(agent_instructions_text()));
        return true;
    }
    // Read afresh for each client, so when two clients share an instruction file the later one
    // merges into what the earlier one left.
    const auto current = read_config_text(file);
    if (!current) return report(current.error());
    const auto sentence = write_config_file(file, merge_instructions_block(*current, agent_instructions_text()), *current, args.dry_run,
                                            ctx.now, "the Orvane agent instructions", WriteScope{folder});
    if (!sentence) return report(sentence.error());
    out += *sentence + "\n";
    return true;
}

void write_stream(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

std::string_view setup_usage_text() {
    return usage;
}

SetupResult<SetupArgs> parse_setup_args(const std::vector<std::string>& argv) {
    SetupArgs args;
    bool client_given = false;
    const auto fail = [](std::string message) { return std::unexpected(SetupError::usage(std::move(message))); };
    for (std::size_t i = 0; i < argv.size(); ++i) {
        std::string name = argv[i];
        std::optional<std::string> inline_value;
        if (name.starts_with("--")) {
            // Cut at the first equals sign only: --binary=/a=b gives the name --binary and the
            // value /a=b.
            if (const std::size_t eq = name.find('='); eq != std::string::npos) {
                inline_value = name.substr(eq + 1);
                name.resize(eq);
            }
        }
        // Prefers the inline value, else takes the next argument and moves i past it, so the loop
        // does not read that argument as an option. Call it at most once per option.
        const auto value = [&]() -> std::optional<std::string> {
            if (inline_value) return inline_value;
            if (i + 1 < argv.size()) return argv[++i];
            return std::nullopt;
        };
        if (name == "--list") {
            args.list = true;
        } else if (name == "--print") {
            args.print = true;
        } else if (name == "--dry-run") {
            args.dry_run = true;
        } else if (name == "--instructions") {
            args.instructions = true;
        } else if (name == "--global") {
            // Looks at the scope set so far, so the conflict is found in either order, while
            // repeating the same option is accepted.
            if (std::holds_alternative<ProjectScope>(args.scope)) return fail("use --project or --global, not both");
            args.scope = GlobalScope{};
        } else if (name == "--project") {
            if (std::holds_alternative<GlobalScope>(args.scope)) return fail("use --project or --global, not both");
            ProjectScope project;
            // The folder is optional, so a following argument is taken only if it does not start
            // with two dashes: --project --print sets no folder, --project app sets app.
            if (inline_value) {
                project.folder = inline_value;
            } else if (i + 1 < argv.size() && !(argv[i + 1].size() > 1 && argv[i + 1].starts_with("--"))) {
                project.folder = argv[++i];
            }
            args.scope = project;
        } else if (name == "--client") {
            const auto text = value();
            if (!text) return fail("--client needs a value");
            client_given = true;
            // These words select detection only as the whole value; inside a comma list they are
            // looked up as client names.
            if (*text == "all" || *text == "all-detected") {
                args.clients = AllDetected{};
                continue;
            }
            std::vector<SetupClient> clients;
            std::size_t start = 0;
            // After the last piece start becomes size + 1, which ends the loop. The value
            // codex,,cursor gives codex, an empty piece that is skipped, and cursor.
            while (start <= text->size()) {
                std::size_t end = text->find(',', start);
                if (end == std::string::npos) end = text->size();
                const std::string piece = text->substr(start, end - start);
                start = end + 1;
                if (base::trim_white_space(piece).empty()) continue;
                const auto client = parse_client_name(piece);
                if (!client) return fail(unknown_client_message(piece));
                // A client named twice is kept once, at its first place, so its files are not
                // processed twice.
                if (std::ranges::find(clients, *client) == clients.end()) clients.push_back(*client);
            }
            args.clients = std::move(clients);
        } else if (name == "--binary") {
            const auto text = value();
            if (!text) return fail("--binary needs a path");
            args.binary = *text;
        } else {
            return fail("unknown argument " + debug_quoted(name));
        }
    }
    if (!client_given && !args.list) return fail("--client is required");
    // A lone comma leaves no pieces; without this test it would select zero clients and the run
    // would succeed having done nothing.
    if (const auto* list = std::get_if<std::vector<SetupClient>>(&args.clients); client_given && list && list->empty())
        return fail("--client needs a value");
    return args;
}

SetupScope default_scope(SetupClient client, const SetupContext& context) {
    if (client == SetupClient::ClaudeCode) return GlobalScope{};
    // Global is chosen only when that location is a real file; otherwise the project scope gets
    // its chance, with the current directory as the folder.
    if (std::holds_alternative<ConfigTarget>(client_location(client, std::nullopt, context))) return GlobalScope{};
    return ProjectScope{context.current_dir.string()};
}

SetupResult<bool> run_setup(const SetupArgs& args, SetupContext ctx, std::string& out) {
    if (args.binary) {
        const fs::path given(*args.binary);
        ctx.binary = given.is_absolute() ? given : ctx.current_dir / given;
    }
    // Listing comes before the binary checks, so it works without a usable binary path.
    if (args.list) {
        write_listing(ctx, out);
        return true;
    }
    if (!ctx.binary.is_absolute())
        return std::unexpected(SetupError::usage(fmt::format("the orvane-mcp path {} is not absolute", ctx.binary.string())));

    // The error_code overload keeps a failed lookup from throwing; it then counts as no regular
    // file. Both cases below only warn, so a path can be registered before the binary is there.
    std::error_code ec;
    if (is_development_build(ctx.binary)) {
        out += fmt::format(
            "warning: registering a development build of orvane-mcp ({}). Use the orvane-mcp inside the installed Orvane app (or "
            "--binary) for a path that survives rebuilds.\n",
            ctx.binary.string());
    } else if (!fs::is_regular_file(ctx.binary, ec)) {
        out += fmt::format("warning: {} does not exist (yet).\n", ctx.binary.string());
    }

    std::vector<SetupClient> clients;
    if (const auto* list = std::get_if<std::vector<SetupClient>>(&args.clients)) {
        clients = *list;
    } else {
        clients = detected_clients(all_setup_clients, ctx);
        // Detecting nothing is reported but counts as success, so the exit code is 0.
        if (clients.empty()) {
            out += "No supported MCP client detected. Name one with --client (orvane-mcp setup --list).\n";
            return true;
        }
    }
    // A failing client does not stop the ones after it; it only turns the final result to false.
    bool all_ok = true;
    for (const SetupClient client : clients)
        if (!run_client(client, args, ctx, out)) all_ok = false;
    return all_ok;
}

int setup_main(const std::vector<std::string>& args) {
    // Searched in all arguments before parsing, so help appears even beside arguments the parser
    // would refuse.
    for (const std::string& arg : args) {
        if (arg == "-h" || arg == "--help") {
            write_stream(stdout, usage);
            return 0;
        }
    }
    const auto fatal = [](const SetupError& e) {
        if (e.kind == SetupError::Kind::Usage) {
            write_stream(stderr, fmt::format("orvane-mcp setup: {}\n\n{}\n", e.text(), usage));
            return 2;
        }
        write_stream(stderr, fmt::format("orvane-mcp setup: {}\n", e.text()));
        return 1;
    };
    const auto parsed = parse_setup_args(args);
    if (!parsed) return fatal(parsed.error());
    auto context = capture_setup_context();
    if (!context) return fatal(context.error());
    std::string out;
    const auto result = run_setup(*parsed, std::move(*context), out);
    write_stream(stdout, out);
    if (!result) return fatal(result.error());
    // False means at least one client failed; its error line is already in the text printed above,
    // so only the exit code is left to set.
    return *result ? 0 : 1;
}

}  // namespace orvane::devmcp::setup
