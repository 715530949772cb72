#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/command.h"

namespace orvane::shell {

// The error code of a launch the system has no program for ("no_handler"): the caller may show the
// file another way.
inline constexpr std::string_view no_handler_code = "no_handler";

// How the opener reaches the system: GIO in the program, a recorder in headless tests.
class Launcher {
public:
    virtual ~Launcher() = default;
    // Opens a URI with the system's default handler; without one the error's code is no_handler_code.
    virtual base::Result<void> launch_uri(const std::string& uri) = 0;
    // Asks the file manager to show the files selected in their folder; the hand-off is not awaited.
    // Without a file manager on the session bus the folder is opened, and fails as launch_uri does.
    virtual base::Result<void> show_items(const std::vector<std::string>& file_uris) = 0;
};

// The opener facility: addresses and files go to the system's default handlers, files can be shown
// in the file manager. Main thread only.
class Opener {
public:
    explicit Opener(std::unique_ptr<Launcher> launcher) : m_launcher(std::move(launcher)) {}

    // For the program's own use: no scope check.
    base::Result<void> open_url(std::string_view url);
    base::Result<void> open_path(const std::filesystem::path& path);
    // Shows the file selected in the file manager; when the file manager cannot be asked, opens the
    // folder that holds it.
    base::Result<void> reveal(const std::filesystem::path& path);

    // The page commands (opener:open_url, opener:open_path, opener:reveal_item_in_dir): checked
    // against the scopes of the grants that admitted the call.
    void handle(CommandCall& call);

    Launcher& launcher() { return *m_launcher; }

private:
    std::unique_ptr<Launcher> m_launcher;
};

// A value is in scope when a glob ("*" matches any run of characters) of one allowed entry's `key`
// matches it and no denied entry's does.
bool in_scope(std::string_view key, std::string_view value, const std::vector<nlohmann::json>& allowed,
              const std::vector<nlohmann::json>& denied);

}  // namespace orvane::shell
