#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.h"

namespace orvane::shell {
class App;
}

namespace orvane::devhost {
namespace asio = boost::asio;

// The one place where the developer-mode host reaches the program's tab webviews and its window.
// Every call may come from any runtime thread; the implementation hops to the main thread itself.
class TabAccess {
public:
    virtual ~TabAccess() = default;
    // The labels of every live webview.
    virtual asio::awaitable<std::vector<std::string>> labels() = 0;
    // The address the shell reports for the webview, or nullopt when there is no such webview.
    virtual asio::awaitable<std::optional<std::string>> url(std::string label) = 0;
    // Why the webview's page could not be loaded while the engine's error page stands in for it;
    // nullopt while it shows a page of its own, or when there is no such webview.
    virtual asio::awaitable<std::optional<std::string>> load_failure(std::string label);
    // The address and HTTP status of the document the webview shows; nullopt without a status (no
    // such webview, a file, an error page).
    struct DocumentStatus {
        std::string url;
        std::uint16_t status = 0;
    };
    virtual asio::awaitable<std::optional<DocumentStatus>> document_status(std::string label);
    // Starts loading `url` in the webview; answers the refusal reason.
    virtual asio::awaitable<base::Result<void>> navigate(std::string label, std::string url) = 0;
    // An event to the main window, its key order kept; answers the shell's failure.
    virtual base::Result<void> emit_to_main(std::string event, nlohmann::ordered_json payload) = 0;
};

// The shell's webviews and main window. The app must outlive the returned object's use.
std::shared_ptr<TabAccess> shell_tab_access(shell::App& app);

// The tab id of a tab webview's label and whether it is a streaming surface; nullopt for others.
struct TabLabel {
    std::string tab_id;
    bool streaming = false;
};
std::optional<TabLabel> parse_tab_label(std::string_view label);
// The label of a tab id, when the id reads back from it unchanged.
std::optional<std::string> lookup_tab_by_id(std::string_view tab_id);

}  // namespace orvane::devhost
