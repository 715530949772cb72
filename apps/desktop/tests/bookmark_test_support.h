/*
 * Builds the inputs of the bookmark tests: paths to sample files, an opened store, and NewBookmark
 * values filled in by link and folder.
 */
#pragma once
// Fixtures of the bookmark tests: a store in a temporary folder and the committed sample files.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bookmarks/store.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace orvane::bookmarks::testing_support {

using orvane::testing::ScopedEnv;
using orvane::testing::TempDir;

// apps/desktop/tests/fixtures/bookmarks in the source tree.
inline std::filesystem::path fixture(const std::string& name) {
    // With the variable unset the path starts at the working directory, so the tests then have to
    // run from the root of the source tree.
    const char* root = std::getenv("ORVANE_SOURCE_DIR");
    return std::filesystem::path(root != nullptr ? root : ".") / "apps/desktop/tests/fixtures/bookmarks" / name;
}

inline std::unique_ptr<BookmarkStore> open_store(const std::filesystem::path& file) {
    auto store = BookmarkStore::open(file);
    // EXPECT rather than ASSERT, because a fatal assertion cannot stand in a function that returns
    // a value. The failure is recorded and the caller gets null, so check the pointer before using
    // it.
    EXPECT_TRUE(store) << (store ? "" : message(store.error()));
    return store ? std::move(*store) : nullptr;
}

inline NewBookmark link(std::string title, std::string url, std::optional<std::string> parent = {},
                        std::optional<std::uint64_t> index = {}) {
    NewBookmark b;
    b.title = std::move(title);
    b.url = std::move(url);
    b.parent_id = std::move(parent);
    // Left empty, parent and index stay unset in the bookmark.
    b.index = index;
    return b;
}

inline NewBookmark folder(std::string title, std::optional<std::string> parent = {}) {
    NewBookmark b;
    b.kind = BookmarkKind::Folder;
    b.title = std::move(title);
    b.parent_id = std::move(parent);
    return b;
}

}  // namespace orvane::bookmarks::testing_support
