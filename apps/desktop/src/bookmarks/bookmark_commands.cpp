/*
 * Connects the UI's bookmark commands to the bookmark store, to importers that read other
 * browsers' data or a file, and to an HTML export. Store operations are written as small functions
 * that with_store runs on the blocking pool, and their results are turned into command answers
 * back in the coroutine. A successful change is announced to the main webview before its answer is
 * returned. Importing first reads everything into memory and opens the store only once that has
 * succeeded.
 */
#include "bookmarks/bookmark_commands.h"

#include <exception>
#include <type_traits>
#include <utility>

#include "base/logging.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "bookmarks/files.h"
#include "bookmarks/netscape.h"
#include "bookmarks/sources.h"
#include "bookmarks/store.h"
#include "shell/app.h"

namespace orvane::app {

using bookmarks::BookmarkError;
using bookmarks::BookmarkErrorCode;
using bookmarks::BookmarkStore;
using bookmarks::BResult;
using nlohmann::json;

// Lets the dispatcher pass a typed bookmark to a command. A value the decoder rejects becomes an
// InvalidData error carrying the decoder's own reason.
base::Result<bookmarks::NewBookmark> ArgDecoder<bookmarks::NewBookmark>::decode(const json& value) {
    auto decoded = bookmarks::decode_new_bookmark(value);
    if (!decoded) return base::fail(base::ErrorCode::InvalidData, std::move(decoded).error());
    return std::move(*decoded);
}

base::Result<bookmarks::BookmarkPatch> ArgDecoder<bookmarks::BookmarkPatch>::decode(const json& value) {
    auto decoded = bookmarks::decode_bookmark_patch(value);
    if (!decoded) return base::fail(base::ErrorCode::InvalidData, std::move(decoded).error());
    return std::move(*decoded);
}

namespace {

std::shared_ptr<spdlog::logger> bookmarks_log() { return base::log::logger("orvane_desktop::commands::bookmarks"); }

// Gives store errors as JSON, not plain text. The bare unexpected converts to both the JSON and
// the JSON-text answer types.
std::unexpected<json> failure(const BookmarkError& e) { return std::unexpected(bookmarks::bookmark_error_json(e)); }

// Tells the main webview which bookmarks changed and why. Call it only after the store has
// accepted the change; without an application it does nothing.
void emit_bookmarks_changed(const CallContext& context, std::string_view reason, const std::vector<std::string>& ids) {
    if (context.app == nullptr) return;
    json payload = json::object();
    payload["reason"] = reason;
    payload["ids"] = ids;
    try {
        context.app->emit_to("main", "bookmarks:changed", payload);
    } catch (const std::exception&) {
        // A failure to tell the UI never fails the change itself.
    }
}

// Runs `op(store)` on the blocking pool once the store is open, and answers its result (JSON, or
// JSON text).
template <typename Op, typename Out = std::invoke_result_t<Op&, BookmarkStore&>>
asio::awaitable<Out> with_store(Op op) {
    auto store = co_await bookmarks::open_bookmarks_store();
    if (!store) co_return std::unexpected(store.error());
    // The job owns both the store handle and the operation, so neither has to be kept alive by the
    // caller. Operations therefore run off the calling thread and should capture what they need by
    // value.
    auto work = [s = std::move(*store), op = std::move(op)]() mutable -> Out { return op(*s); };
    co_return co_await base::run_blocking(std::move(work));
}

CommandResult answer(BResult<json> result) {
    if (!result) return failure(result.error());
    return std::move(*result);
}

// Wraps text that is already serialised, so a large tree isn't parsed into a JSON value just to be
// written out again.
CommandTextResult answer(BResult<std::string> result) {
    if (!result) return failure(result.error());
    return shell::JsonText{std::move(*result)};
}

std::string task_failure(const std::exception& e) { return std::string("the background task failed: ") + e.what(); }

// What both import routes produce: the nodes, the title of the folder that will receive them, and
// the source named in the store call and the log.
struct ImportInput {
    std::vector<bookmarks::ImportNode> nodes;
    std::string folder_title;
    bookmarks::BookmarkSource source = bookmarks::BookmarkSource::Html;
};

BResult<ImportInput> read_import_file_input(const std::string& text) {
    const std::filesystem::path path = TRY(bookmarks::check_file_path(
        text, {"html", "htm", "plist"}, "expected an absolute path to an .html, .htm or .plist file"));
    // File names on Linux are arbitrary bytes, while JSON text must be UTF-8. Bad sequences are
    // replaced here so that the name can go into the folder title.
    const std::string name = base::decode_utf8_lossy(path.filename().string());
    std::string extension = path.extension().string();
    // Lowers ASCII letters only, independent of the locale: 'P' is 80 - 65 + 97 = 112, 'p', so
    // ".PLIST" compares equal to ".plist". Other bytes stay as they are.
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (extension == ".plist") {
        // Safari has no place on Linux: its list is imported from a file the user picks.
        auto nodes = TRY(bookmarks::read_safari_bookmarks(path));
        return ImportInput{std::move(nodes), "Imported from Safari (" + name + ")", bookmarks::BookmarkSource::Safari};
    }
    const std::string html = TRY(bookmarks::read_import_file(path));
    auto nodes = TRY(bookmarks::parse_netscape_bookmarks(html));
    return ImportInput{std::move(nodes), "Imported from HTML (" + name + ")", bookmarks::BookmarkSource::Html};
}

// Scans again instead of relying on an earlier listing, so the id must belong to a source that is
// present now. The id is only compared with the scan's results, never used as a path; a profile
// removed since the listing gives UnknownSource.
BResult<ImportInput> read_import_source_input(const std::string& id) {
    const auto sources = bookmarks::scan_import_sources(bookmarks::current_user_folders());
    for (const auto& s : sources) {
        if (s.id != id) continue;
        auto nodes = TRY(bookmarks::read_source(s));
        return ImportInput{std::move(nodes), bookmarks::import_folder_title(s), s.browser};
    }
    return bookmarks::fail(BookmarkErrorCode::UnknownSource);
}

}  // namespace

asio::awaitable<CommandTextResult> bookmarks_tree(CallContext) {
    // The tree is also serialised inside the operation, which keeps that work on the blocking
    // pool.
    auto op = [](BookmarkStore& s) -> BResult<std::string> { return bookmarks::tree_json_text(TRY(s.tree())); };
    co_return answer(co_await with_store(std::move(op)));
}

asio::awaitable<CommandResult> bookmarks_list(CallContext, std::optional<std::int64_t> since) {
    auto op = [since](BookmarkStore& s) -> BResult<json> { return bookmarks::to_json(TRY(s.list(since))); };
    co_return answer(co_await with_store(std::move(op)));
}

asio::awaitable<CommandResult> bookmarks_by_url(CallContext, std::string url) {
    auto op = [url = std::move(url)](BookmarkStore& s) -> BResult<json> { return bookmarks::to_json(TRY(s.by_url(url))); };
    co_return answer(co_await with_store(std::move(op)));
}

asio::awaitable<CommandResult> bookmarks_is_bookmarked(CallContext, std::string url) {
    // Bookmarked means at least one entry has this URL, by the same lookup as bookmarks_by_url.
    auto op = [url = std::move(url)](BookmarkStore& s) -> BResult<json> { return json(!TRY(s.by_url(url)).empty()); };
    co_return answer(co_await with_store(std::move(op)));
}

asio::awaitable<CommandResult> bookmarks_search(CallContext, std::string query, std::optional<std::uint64_t> limit) {
    auto op = [query = std::move(query), limit](BookmarkStore& s) -> BResult<json> {
        return bookmarks::to_json(TRY(s.search(query, limit)));
    };
    co_return answer(co_await with_store(std::move(op)));
}

asio::awaitable<CommandResult> bookmarks_add(CallContext context, bookmarks::NewBookmark input) {
    auto op = [input = std::move(input)](BookmarkStore& s) -> BResult<json> { return bookmarks::to_json(TRY(s.add(input))); };
    auto result = co_await with_store(std::move(op));
    // The new id exists only in the store's answer, so it is read from there, and before the
    // result is moved into the answer below.
    if (result) emit_bookmarks_changed(context, "add", {(*result)["id"].get<std::string>()});
    co_return answer(std::move(result));
}

asio::awaitable<CommandResult> bookmarks_update(CallContext context, std::string id, bookmarks::BookmarkPatch patch) {
    // The id is copied, not moved, because the event after the store call needs it again.
    auto op = [id, patch = std::move(patch)](BookmarkStore& s) -> BResult<json> {
        return bookmarks::to_json(TRY(s.update(id, patch)));
    };
    auto result = co_await with_store(std::move(op));
    if (result) emit_bookmarks_changed(context, "update", {id});
    co_return answer(std::move(result));
}

asio::awaitable<CommandResult> bookmarks_move(CallContext context, std::string id, std::string parent_id,
                                              std::optional<std::uint64_t> index) {
    auto op = [id, parent_id = std::move(parent_id), index](BookmarkStore& s) -> BResult<json> {
        return bookmarks::to_json(TRY(s.move(id, parent_id, index)));
    };
    auto result = co_await with_store(std::move(op));
    if (result) emit_bookmarks_changed(context, "move", {id});
    co_return answer(std::move(result));
}

asio::awaitable<CommandResult> bookmarks_delete(CallContext context, std::string id) {
    auto op = [id = std::move(id)](BookmarkStore& s) -> BResult<json> { return json(TRY(s.remove(id))); };
    auto result = co_await with_store(std::move(op));
    // The ids come from the store's answer, which lists what was removed, rather than from the
    // argument; that is why the id could be moved into the operation.
    if (result) emit_bookmarks_changed(context, "delete", result->get<std::vector<std::string>>());
    co_return answer(std::move(result));
}

asio::awaitable<CommandResult> bookmarks_export_html(CallContext, std::string path_text) {
    auto path = bookmarks::check_html_path(path_text);
    // A bad path is refused before the store is opened.
    if (!path) co_return failure(path.error());
    auto op = [target = *path](BookmarkStore& s) -> BResult<json> {
        const auto tree = TRY(s.tree());
        const auto [text, count] = bookmarks::export_netscape_html(tree);
        // A failed write leaves the operation here with its error, so the count is answered only
        // for a file that was written.
        TRY(bookmarks::write_export_file(target, text));
        return json(count);
    };
    try {
        co_return answer(co_await with_store(std::move(op)));
    } catch (const std::exception& e) {
        // An exception thrown by the background work is reported as an Io error in the usual JSON
        // form.
        co_return failure(BookmarkError{BookmarkErrorCode::Io, task_failure(e)});
    }
}

// Lists the importable sources with a bookmark count for each. Getting the count means actually
// reading the source, one blocking job after another, so the list keeps the scan's order and takes
// as long as all the reads together.
asio::awaitable<CommandResult> bookmarks_import_sources(CallContext) {
    auto scan = [] { return bookmarks::scan_import_sources(bookmarks::current_user_folders()); };
    std::vector<bookmarks::DiscoveredSource> sources;
    try {
        sources = co_await base::run_blocking(std::move(scan));
    } catch (const std::exception& e) {
        co_return failure(BookmarkError{BookmarkErrorCode::Io, task_failure(e)});
    }
    json out = json::array();
    for (const auto& source : sources) {
        auto read = [source] { return bookmarks::read_source(source); };
        // A placeholder, since the result needs some value before the try block; both the read and
        // the handler replace it.
        BResult<std::vector<bookmarks::ImportNode>> nodes = bookmarks::fail(BookmarkErrorCode::Io);
        try {
            nodes = co_await base::run_blocking(std::move(read));
        } catch (const std::exception& e) {
            // One source that throws is marked as unreadable and the loop goes on, so it can't
            // hide the others.
            nodes = bookmarks::fail(BookmarkErrorCode::Io, task_failure(e));
        }
        json entry = json::object();
        entry["id"] = source.id;
        entry["browser"] = bookmarks::to_string(source.browser);
        entry["profile"] = source.profile ? json(*source.profile) : json(nullptr);
        entry["label"] = bookmarks::source_label(source);
        if (!nodes) {
            // Null means the count is unknown, which differs from the 0 of a source that was read
            // and found empty.
            entry["countEstimate"] = nullptr;
            entry["available"] = false;
            entry["reason"] = nodes.error().code == BookmarkErrorCode::NeedsFullDiskAccess ? "needs_full_disk_access" : "unreadable";
        } else {
            const std::size_t n = bookmarks::count_imported_bookmarks(*nodes);
            entry["countEstimate"] = n;
            // A readable source with 12 bookmarks gives 12, available true and no "reason" key;
            // one with none gives 0, false and "empty".
            entry["available"] = n > 0;
            if (n == 0) entry["reason"] = "empty";
        }
        out.push_back(std::move(entry));
    }
    co_return out;
}

asio::awaitable<CommandResult> bookmarks_import(CallContext context, std::optional<std::string> source,
                                                std::optional<std::string> html_path) {
    // Equal flags mean both or neither were given, and both cases are refused. From here on
    // exactly one is set, which the choice in the read job relies on when it dereferences.
    if (source.has_value() == html_path.has_value()) {
        co_return failure(BookmarkError{BookmarkErrorCode::InvalidInput, "pass exactly one of source or htmlPath"});
    }
    if (html_path) {
        // The path rule comes before any file is touched.
        if (auto checked = bookmarks::check_file_path(*html_path, {"html", "htm", "plist"},
                                                      "expected an absolute path to an .html, .htm or .plist file");
            !checked) {
            co_return failure(checked.error());
        }
    }
    // Reading and parsing finish before the store is touched, so an unreadable file or unknown
    // source leaves the bookmarks unchanged.
    auto read = [source, html_path]() -> BResult<ImportInput> {
        return html_path ? read_import_file_input(*html_path) : read_import_source_input(*source);
    };
    BResult<ImportInput> input = bookmarks::fail(BookmarkErrorCode::Io);
    try {
        input = co_await base::run_blocking(std::move(read));
    } catch (const std::exception& e) {
        co_return failure(BookmarkError{BookmarkErrorCode::Io, task_failure(e)});
    }
    if (!input) co_return failure(input.error());
    // Copied now because the next statement moves the input away, and the log line at the end
    // still needs the source.
    const bookmarks::BookmarkSource word = input->source;
    auto op = [in = std::move(*input)](BookmarkStore& s) mutable -> BResult<json> {
        // The operation is mutable so that it can give its nodes away instead of copying them; it
        // can therefore run only once.
        return bookmarks::to_json(TRY(s.import_nodes(std::move(in.nodes), in.folder_title, in.source)));
    };
    auto result = co_await with_store(std::move(op));
    if (!result) co_return failure(result.error());
    const json& r = *result;
    // A null folder id means there is no folder to announce, so no event is sent; the counts are
    // still logged and answered.
    if (!r["folderId"].is_null()) emit_bookmarks_changed(context, "import", {r["folderId"].get<std::string>()});
    bookmarks_log()->info("bookmarks: imported{}",
                          base::log::fields({{"source", std::string(bookmarks::to_string(word))},
                                             {"added", std::to_string(r["added"].get<std::uint64_t>()), false},
                                             {"duplicates", std::to_string(r["skippedDuplicates"].get<std::uint64_t>()), false},
                                             {"unsupported", std::to_string(r["skippedUnsupported"].get<std::uint64_t>()), false}}));
    // The reference r points into this result, so the move has to come after its last use in the
    // log line.
    co_return std::move(*result);
}

// The names are what the UI calls. Registration stops at the first one that fails, leaving the
// earlier ones in place.
base::Result<void> register_bookmark_commands(Dispatcher& d) {
    TRY(d.add("bookmarks_tree", &bookmarks_tree));
    TRY(d.add("bookmarks_list", &bookmarks_list));
    TRY(d.add("bookmarks_by_url", &bookmarks_by_url));
    TRY(d.add("bookmarks_is_bookmarked", &bookmarks_is_bookmarked));
    TRY(d.add("bookmarks_search", &bookmarks_search));
    TRY(d.add("bookmarks_add", &bookmarks_add));
    TRY(d.add("bookmarks_update", &bookmarks_update));
    TRY(d.add("bookmarks_move", &bookmarks_move));
    TRY(d.add("bookmarks_delete", &bookmarks_delete));
    TRY(d.add("bookmarks_export_html", &bookmarks_export_html));
    TRY(d.add("bookmarks_import_sources", &bookmarks_import_sources));
    TRY(d.add("bookmarks_import", &bookmarks_import));
    return {};
}

}  // namespace orvane::app
