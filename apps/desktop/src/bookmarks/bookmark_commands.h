#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "bookmarks/model.h"
#include "ipc/dispatcher.h"

namespace orvane::app {

// Readers of the two request records (`input` of bookmarks_add, `patch` of bookmarks_update).
template <>
struct ArgDecoder<bookmarks::NewBookmark> {
    static constexpr ArgKind kind = ArgKind::Record;
    static base::Result<bookmarks::NewBookmark> decode(const nlohmann::json&);
};
template <>
struct ArgDecoder<bookmarks::BookmarkPatch> {
    static constexpr ArgKind kind = ArgKind::Record;
    static base::Result<bookmarks::BookmarkPatch> decode(const nlohmann::json&);
};

// The bookmark commands. The dispatcher decodes the arguments and refuses every webview but "main"
// before a body runs; each body borrows the process's store, runs its statements on the blocking
// pool, sends `bookmarks:changed` to the main window after a change is committed, and answers JSON
// or the {"error", "message"} object.
asio::awaitable<CommandTextResult> bookmarks_tree(CallContext);
asio::awaitable<CommandResult> bookmarks_list(CallContext, std::optional<std::int64_t> since_updated_at);
asio::awaitable<CommandResult> bookmarks_by_url(CallContext, std::string url);
asio::awaitable<CommandResult> bookmarks_is_bookmarked(CallContext, std::string url);
asio::awaitable<CommandResult> bookmarks_search(CallContext, std::string query, std::optional<std::uint64_t> limit);
asio::awaitable<CommandResult> bookmarks_add(CallContext, bookmarks::NewBookmark input);
asio::awaitable<CommandResult> bookmarks_update(CallContext, std::string id, bookmarks::BookmarkPatch patch);
asio::awaitable<CommandResult> bookmarks_move(CallContext, std::string id, std::string parent_id,
                                              std::optional<std::uint64_t> index);
asio::awaitable<CommandResult> bookmarks_delete(CallContext, std::string id);
// Writes every live bookmark to a Netscape HTML file at an absolute .html or .htm path; answers the count.
asio::awaitable<CommandResult> bookmarks_export_html(CallContext, std::string path);
// The other browsers' bookmarks found on this computer, each read to count its links.
asio::awaitable<CommandResult> bookmarks_import_sources(CallContext);
// Imports one discovered source, or a file: Netscape HTML (.html, .htm) or a Safari list (.plist).
asio::awaitable<CommandResult> bookmarks_import(CallContext, std::optional<std::string> source,
                                                std::optional<std::string> html_path);

base::Result<void> register_bookmark_commands(Dispatcher&);

}  // namespace orvane::app
