#pragma once
#include <span>
#include <string_view>

namespace orvane::app {

// What a present JSON argument must be. Choices, records and their lists are the owner's types.
enum class ArgKind {
    Text,        // a JSON string
    Boolean,     // true or false
    Number,      // any JSON number, read as a double
    Count,       // an integer from 0 to 2^64-1
    SmallCount,  // an integer from 0 to 2^32-1
    Integer,     // an integer from -2^63 to 2^63-1
    TextList,    // an array of strings
    Choice,      // a string naming an alternative, or an object with one key naming one with content
    ChoiceList,
    Record,
    RecordList,
    Any,  // any value, null included, passed on unchanged
};

// How the dispatcher runs a body: at once on the thread that delivered the call, as a task that
// decodes its arguments when it first runs, or as a task that gets nothing from the call but the reply.
enum class Form { AtOnce, Task, TaskNoArgs };

// The caller check a body makes after its arguments are decoded: the calling webview must be
// "main", and a refused caller gets its family's refusal.
enum class Family { NoCheck, DeveloperMode, BrowserProfiles, Resources, ThisCommand, Bookmarks, Plugins };

struct ArgSpec {
    std::string_view key;  // camelCase payload key
    ArgKind kind = ArgKind::Any;
    bool optional = false;  // a missing key or null means "not given"
};

struct CommandSpec {
    std::string_view name;
    std::span<const ArgSpec> args;  // in decoding order
    Form form = Form::AtOnce;
    Family family = Family::NoCheck;
    bool needs_host = false;  // the developer-mode host check, made after the window check
};

// Every command the dispatcher knows, grouped by the subsystem that owns its body. The table is the
// contract with the web UI; a body is registered with the dispatcher by its owner.
std::span<const CommandSpec> command_table();

// Exact, byte-for-byte lookup; nullptr for any other name.
const CommandSpec* find_command(std::string_view name);

std::string_view to_string(ArgKind);
std::string_view to_string(Form);

}  // namespace orvane::app
