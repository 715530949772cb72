#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::bookmarks {

// The two folders every store holds; they cannot be edited, moved or deleted.
inline constexpr std::string_view bookmarks_bar_id = "00000000-0000-4000-8000-000000000001";
inline constexpr std::string_view other_bookmarks_id = "00000000-0000-4000-8000-000000000002";
bool is_root_id(std::string_view id);

enum class BookmarkKind { Bookmark, Folder };
std::string_view to_string(BookmarkKind);
// "folder" (exactly) is a folder; any other stored text is a bookmark.
BookmarkKind kind_from_stored(std::string_view);

// Where a node came from. Chromium, Vivaldi and Opera are the Linux Chromium-family browsers.
enum class BookmarkSource { Chrome, Edge, Brave, Arc, Firefox, Safari, Html, Orvane, Chromium, Vivaldi, Opera };
std::string_view to_string(BookmarkSource);
std::optional<BookmarkSource> parse_bookmark_source(std::string_view);
// "Chrome", "Edge", … as the UI shows them.
std::string_view display_name(BookmarkSource);

// One row of the store as the UI receives it.
struct Bookmark {
    std::string id;
    std::optional<std::string> parent_id;
    BookmarkKind kind = BookmarkKind::Bookmark;
    std::string title;
    std::optional<std::string> url;
    double position = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> deleted_at;
    BookmarkSource source = BookmarkSource::Orvane;
    std::optional<std::string> favicon_url;
    bool operator==(const Bookmark&) const = default;
};

struct BookmarkNode {
    Bookmark bookmark;
    std::vector<BookmarkNode> children;
};

nlohmann::json to_json(const Bookmark&);
nlohmann::json to_json(const std::vector<Bookmark>&);
// Built without recursion, so a deep chain of folders cannot exhaust the stack.
nlohmann::json to_json(const std::vector<BookmarkNode>&);
// The same value written straight to JSON text, with the keys in the order to_json's tree gives them:
// the bookmark tree's answer, where building the tree first would cost several times the reading.
std::string tree_json_text(const std::vector<BookmarkNode>&);

enum class BookmarkErrorCode {
    NotFound,
    InvalidInput,
    RootImmutable,
    NotAFolder,
    InvalidMove,
    UnknownSource,
    NeedsFullDiskAccess,
    SourceUnreadable,
    ParseError,
    Io,
    Storage,
};

// A failed bookmark operation: a code and, for the variants that carry one, a text.
struct BookmarkError {
    BookmarkErrorCode code = BookmarkErrorCode::Storage;
    std::string text;
    bool operator==(const BookmarkError&) const = default;
};

template <typename T>
using BResult = std::expected<T, BookmarkError>;

inline std::unexpected<BookmarkError> fail(BookmarkErrorCode code, std::string text = {}) {
    return std::unexpected(BookmarkError{code, std::move(text)});
}

std::string_view code_word(BookmarkErrorCode);
// The English sentence, with the carried text put in.
std::string message(const BookmarkError&);
// {"error": code, "message": sentence}; logs storage failures as a warning.
nlohmann::json bookmark_error_json(const BookmarkError&);

// One node of an imported tree: a link, or a folder with its children.
struct ImportNode {
    bool folder = false;
    std::string title;
    std::optional<std::int64_t> date_added;  // Unix ms
    std::string url;                         // links only
    std::optional<std::string> favicon_url;  // links only
    std::vector<ImportNode> children;        // folders only
    std::string url_key;                     // set by prepare_import_nodes

    static ImportNode link(std::string title, std::string url, std::optional<std::int64_t> date = {},
                           std::optional<std::string> icon = {});
    static ImportNode make_folder(std::string title, std::vector<ImportNode> children,
                                  std::optional<std::int64_t> date = {});
    bool operator==(const ImportNode&) const = default;
};

// Links at any depth; folders are not counted.
std::size_t count_imported_bookmarks(const std::vector<ImportNode>&);

// What `bookmarks_add` receives.
struct NewBookmark {
    std::optional<BookmarkKind> kind;
    std::string title;
    std::optional<std::string> url;
    std::optional<std::string> parent_id;
    std::optional<std::uint64_t> index;
    std::optional<std::string> favicon_url;
};

// What `bookmarks_update` receives; absent (or null) fields stay as they are.
struct BookmarkPatch {
    std::optional<std::string> title;
    std::optional<std::string> url;
    std::optional<std::string> favicon_url;
    std::optional<std::string> parent_id;
    std::optional<std::uint64_t> index;
};

// Readers of the two request records by the shared decoding rules; the error is the decoder's detail.
std::expected<NewBookmark, std::string> decode_new_bookmark(const nlohmann::json&);
std::expected<BookmarkPatch, std::string> decode_bookmark_patch(const nlohmann::json&);

struct ImportResult {
    std::uint64_t added = 0;
    std::uint64_t skipped_duplicates = 0;
    std::uint64_t skipped_unsupported = 0;
    std::uint64_t folders = 0;
    std::optional<std::string> folder_id;
};
nlohmann::json to_json(const ImportResult&);

}  // namespace orvane::bookmarks
