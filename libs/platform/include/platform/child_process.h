#pragma once
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace orvane::platform {

// Which of this process's environment variables a child gets: the default list (where programs and
// the user's files are, who the user is, the language and the time zone), the names its caller keeps
// besides, and the variables the caller sets. Nothing else: the keys and tokens of our environment are
// no other program's business. A variable that a .env file set at start-up (base::dotenv) is left out
// even when the default list has it, unless the caller names it in `keep`.
struct ChildEnvironment {
    // Exact names, or a prefix followed by '*' ("XDG_*").
    std::vector<std::string> keep{};
    // Set for the child as name and value; each replaces an inherited one of the same name.
    std::vector<std::pair<std::string, std::string>> set{};
};

// The names every child keeps (a trailing '*' names a prefix).
std::span<const std::string_view> default_child_variables();
// The rule for a child that shows a window or a dialog: it keeps what a program of the user's desktop
// session needs to find its display, its D-Bus session and its desktop. Callers add what they need.
ChildEnvironment desktop_session_environment();

// The child's environment (NAME=value entries) under the rule, from this process's environment.
std::vector<std::string> child_environment(const ChildEnvironment&);

// Runs a helper program (git, a coding tool's command line, the update's installer) to its end or to
// its time limit, however long that is. The child starts in a process group of its own, with no input
// (/dev/null), an empty signal mask and the environment of its ChildEnvironment. At the time limit the
// whole group is killed, so the helpers the child started end with it. Blocking: call it on the
// blocking pool, never on the main thread; any thread may call it.

struct ChildRun {
    // argv[0] is the program: a path, or a bare name looked up on this process's PATH.
    std::vector<std::string> argv;
    ChildEnvironment environment{};
    std::chrono::milliseconds limit{10'000};
    // Bytes kept of the standard output and of the standard error, each. What comes past it is read and
    // dropped, so the child never stalls on a full pipe. 0: both go to /dev/null.
    std::size_t output_cap = 0;
};

enum class ChildEnding { exited, signalled, timed_out };

struct ChildResult {
    ChildEnding ending = ChildEnding::exited;
    int code = 0;            // the exit status, or the number of the signal that ended it
    std::string out, err;    // what was kept of the two streams, up to the time limit
    bool truncated = false;  // a stream went past output_cap
    bool exited_with(int status) const { return ending == ChildEnding::exited && code == status; }
};

// How the child ended. A timed-out child is waited for after the kill, so no zombie stays. An Io
// error ("could not run `git`: …", named by argv[0]'s file name) when the program cannot be started.
// The run ends when the child has ended and both of its streams are closed: a helper that keeps them
// open holds the run until the time limit.
base::Result<ChildResult> run_child(const ChildRun&);

// Starts a program that outlives this one (a local plugin's app): no arguments, our working
// directory, the null device on its three streams and nothing else of ours open, a session of its
// own (the terminal's signals are not its business), an empty signal mask with every signal at its
// default, and the environment of `environment`. A detached thread reaps it when it ends.
// An Io error with the system's reason when it cannot be started; Unavailable when no thread can be
// made to reap it.
base::Result<void> start_detached(const std::string& program, const ChildEnvironment& environment);

}  // namespace orvane::platform
