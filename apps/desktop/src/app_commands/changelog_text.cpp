/*
 * Builds the release notes as a constant with CRLF line ends, doing the whole conversion at
 * compile time. The raw string notes_lf is measured first, because crlf_size is the length of the
 * array that to_crlf() fills, and changelog_text() then hands out a view of the finished array.
 * Nothing is allocated or converted at run time, and no state changes afterwards. parse_changelog
 * returns releases in text order, so the newest-first order of the headings carries over into its
 * result. A new release is added to the raw string alone; the size and the array follow from it.
 */
#include "app_commands/changelog.h"

#include <algorithm>
#include <array>

namespace orvane::app {
namespace {

// Kept with line feeds in the source; the compiled-in text has CRLF line ends.
constexpr std::string_view notes_lf = R"notes(# Changelog

All notable changes to Orvane are documented in this file.

The format is based on [Keep a Changelog](https://keepachangelog.com/en/1.1.0/),
and this project adheres to [Semantic Versioning](https://semver.org/spec/v2.0.0.html).

## [Unreleased]

## [0.2.1] - 2026-11-09

### Added

- A "What's new" summary after Orvane updates itself, which can be turned off in Settings.
- A "See what's new" entry in Settings → General that lists the notes of the latest releases.
- Browser profiles for developer-mode projects, each with its own cookies and storage.
- Ephemeral browser tabs that keep nothing once they close.
- A list of project browser profiles with their size and open tabs, and deletion of unused ones.
- Clearing one site's cookies, storage, caches or service workers from the browser panel's developer menu.
- Hard reload from the browser panel's developer menu.
- The web engine's own developer tools for any browser tab.
- A session probe that tells whether the shared profile is signed in to a service, without reading cookie values.
- Picture-in-picture for streaming services in the Mini TV window, with playback handed over from the main window.
- Shared playback control: only one player plays at a time across the main window and the Mini TV.
- Now-playing information in the top bar for the streaming surfaces.
- Video embeds served from a loopback server so that embedded players work inside the canvas.
- Eight streaming services in their own surfaces, opened from the streaming catalog.
- The OS media controls for the player that owns playback (can be switched off with `ORVANE_OS_MEDIA_CONTROLS`).
- Bookmarks with folders, search and a change feed.
- Bookmark import from Chrome, Edge, Brave, Arc, Firefox and Safari, and from HTML files.
- Bookmark export to an HTML file that other browsers can import.
- Local plugins that speak the KIVO protocol over loopback HTTP, with pairing in Settings → Plugins.
- Plugin actions with scope checks, a rate limit and an audit log.
- Plugin events through server-sent events, with polling as a fallback.
- Cover images for plugin panels.
- The Quarn page deriver, which turns a page into one typed record (article, product, media item, post or web page).
- Reading a page aloud and reading replies aloud.
- Translation of KIVO objects into the content language.
- Chart edits from the chat on synthesis panels.
- Notes on the canvas, with actions from the note editor.
- Document export of notes and syntheses as .docx files.
- A resources overlay that lists the program's webviews by role.
- The DevTools drawer with console, network and grouped errors of shared tabs.
- Source-map lookup for errors in shared tabs.
- Page performance records with web vitals, long tasks and resource summaries, compared with earlier loads.
- Saved browser tests with collections, replay and run reports in JSON, HTML and Markdown.
- Animated PNG recordings of test runs.
- Snapshot diffs between test runs.
- Project environments with credentials in the OS credential store or a local secrets file.
- One-time-password codes for test logins.
- Masking of secrets in tool results, reports and logs.
- The `orvane-mcp setup` command for Claude Code, Codex, VS Code, Cursor, Windsurf and Gemini CLI.
- The MCP prompts `create-test-for-ticket` and `create-test-for-eval_script`.

### Changed

- The input bar no longer has a talk mode; replies and notes can be read aloud instead.
- Command errors name the command and the argument that could not be read.
- The developer-mode socket folder can be moved with `ORVANE_DEV_DIR`.
- Log lines carry UTC timestamps with microseconds.

### Fixed

- The Mini TV window remembers its place and size again.
- Streaming surfaces no longer lose their sign-in after a restart.
- Browser tabs are hidden while an overlay covers the canvas.
- A failed plugin pairing no longer leaves a half-paired record behind.
- Long chat replies no longer scroll the canvas.
- The bookmark importer reads Firefox profiles whose database is locked by a running Firefox.

## [0.2.0] - 2026-11-09

### Added

- A "What's new" summary after Orvane updates itself, which can be turned off in Settings.
- Update checks and installs from Settings → General, with download progress.
- The in-app agent that answers from KIVO services, web search or a language model.
- KIVO mode and web mode in the chat input bar.
- Browse mode, in which the chat acts in one of your tabs with page tools.
- Your own provider keys for OpenAI-compatible providers and a local Ollama server.
- A model picker with the models that support tool calls.
- Provider keys kept in the OS credential store.
- Streaming replies with a live status line.
- English and Spanish for the interface and the agent's fixed replies.
- The KIVO service catalog with discovery and a local registry cache.
- KIVO object renderers for products, media, articles, places and events.
- KIVO navigation links between objects and services.
- Service themes that keep text readable.
- Product pages with downloads and the music card.
- The canvas of movable panels: service data, details, syntheses, charts, notes, tabs and tests.
- Browser tabs placed over the canvas panels.
- The URL bar with suggestions from bookmarks and history.
- Developer mode, in which coding agents drive the tabs you share with them.
- The MCP server inside the browser, reached through the `orvane-mcp` bridge.
- Tab sharing with coding agents, one tab at a time or all at once.
- Page snapshots with element references for coding agents.
- Clicks, typing and key presses in shared tabs.
- Console and network listings with filters.
- An error inbox that groups repeated errors.
- The MCP `errors` and `error_detail` tools.
- The `run_script` sandbox with the `orvane.*` API.
- Memory, stack, call and time limits for scripts.
- Recording browser tests from a script, step by step.
- Assertions with evidence and screenshots.
- Test progress in the Tests panel.
- A run history of tests and collections.
- Test-run resources for coding agents.
- Developer-mode settings, status and an audit log.
- Installing the MCP entry into coding tools from Settings.
- Projects with their own configuration file.
- A welcome screen and a short tour at first start.
- The link chooser for links that leave a surface.
- The resources overlay and the cart.
- The gateway request signature for the web UI's own gateway calls.

### Changed

- The chat sidebar can be resized and collapsed.
- Settings are grouped into tabs.
- The KIVO registry cache is refreshed in the background.
- Panels snap to the canvas grid.

### Fixed

- The app no longer starts twice when opened from a link.
- Tabs keep their zoom level after a reload.
- Long service names no longer overflow the catalog cards.
- Replies in Spanish keep their accents in exported documents.
- The sidebar keeps its width after a restart.

## [0.1.10] - 2026-10-21

### Added

- A retry button for replies that failed.

### Fixed

- Chats no longer stop when the gateway answers slowly.
- The KIVO login no longer asks again after a restart.

## [0.1.9] - 2026-10-20

### Added

- Web search answers with their sources.
- Copy buttons on code blocks in replies.
- A stop button for running replies.
- Keyboard shortcuts for new chat and for the URL bar.
- Dark and light themes that follow the system.
- Spanish texts for the settings.

### Fixed

- Markdown tables in replies keep their columns.
- The input bar keeps its text when the sidebar is collapsed.

## [0.1.8] - 2026-10-09

### Added

- Service manifests shown in the details panel.
- Language negotiation with KIVO services.
- Mark resolution for links in replies.
- Login to the KIVO service from Settings.

### Fixed

- Service queries no longer repeat on every keystroke.

## [0.1.7] - 2026-10-08

### Fixed

- The main window opens on the screen it was closed on.

## [0.1.6] - 2026-10-07

### Added

- The details panel for KIVO objects.
- Charts from service data.

### Fixed

- Images of KIVO objects load over HTTPS only.
- Empty service answers no longer show an error.
- The canvas keeps its panels after a reload.
- Links in replies open in the system browser.

## [0.1.5] - 2026-10-03

### Fixed

- The first chat message no longer gets lost when the app starts.
- The app remembers the chosen language.
- Scrolling in the chat no longer jumps to the bottom while reading.

## [0.1.4] - 2026-10-03

### Added

- A log file in the data folder, with the previous run's log kept beside it.

### Fixed

- Settings files are written safely, so a crash can no longer leave a half-written file.
- Environment variables from `.env` files no longer override the real environment.

## [0.1.3] - 2026-10-02

### Fixed

- The app starts when the data folder does not exist yet.

## [0.1.2] - 2026-10-02

### Added

- A device id for requests to the gateway.
- Chat history kept across restarts.
- A notes panel on the canvas.
- The syntheses panel.

### Fixed

- Replies no longer appear twice.
- The window title shows the app's name.
- The sidebar no longer flickers while a reply streams.

## [0.1.1] - 2026-06-27

### Added

- Settings with a General tab.

### Changed

- Replies stream word by word instead of arriving at once.

## [0.1.0-alpha.1] - 2026-05-09

The first preview, for testing with a small group.

### Added

- The chat sidebar with the in-app agent.

[Unreleased]: https://code.orvane.app/orvane/compare/v0.2.1...HEAD
[0.2.1]: https://code.orvane.app/orvane/compare/v0.2.0...v0.2.1
[0.2.0]: https://code.orvane.app/orvane/compare/v0.1.10...v0.2.0
[0.1.10]: https://code.orvane.app/orvane/compare/v0.1.9...v0.1.10
[0.1.9]: https://code.orvane.app/orvane/compare/v0.1.8...v0.1.9
[0.1.8]: https://code.orvane.app/orvane/compare/v0.1.7...v0.1.8
[0.1.7]: https://code.orvane.app/orvane/compare/v0.1.6...v0.1.7
[0.1.6]: https://code.orvane.app/orvane/compare/v0.1.5...v0.1.6
[0.1.5]: https://code.orvane.app/orvane/compare/v0.1.4...v0.1.5
[0.1.4]: https://code.orvane.app/orvane/compare/v0.1.3...v0.1.4
[0.1.3]: https://code.orvane.app/orvane/compare/v0.1.2...v0.1.3
[0.1.2]: https://code.orvane.app/orvane/compare/v0.1.1...v0.1.2
[0.1.1]: https://code.orvane.app/orvane/compare/v0.1.0-alpha.1...v0.1.1
[0.1.0-alpha.1]: https://code.orvane.app/orvane/releases/tag/v0.1.0-alpha.1
)notes";

// Each line feed takes one extra byte for its carriage return: "a\nb\n" has 4 bytes and 2 line
// feeds, so it needs 6. Counting bytes is enough even for UTF-8 text such as the arrows in the
// notes, because no byte of a multi-byte character equals '\n'. The terminating zero of the
// literal is not part of notes_lf.size(), so no room is set aside for it. The cast is there
// because count returns a signed number.
constexpr std::size_t crlf_size = notes_lf.size() + static_cast<std::size_t>(std::ranges::count(notes_lf, '\n'));

// The result is a std::array of fixed size, not a std::string, because heap memory obtained during
// constant evaluation cannot live on into the running program. The loop has to follow the same
// rule as crlf_size, one extra byte for each '\n'. If the two drift apart, writing more bytes than
// were counted stops the build, since a constant expression may not write past an array, while
// writing fewer compiles and leaves zero bytes at the end of the text.
constexpr std::array<char, crlf_size> to_crlf() {
    // The zeros are only a starting value: the write position reaches crlf_size after the last
    // character, so none of them remains in the result.
    std::array<char, crlf_size> out{};
    // The write position runs ahead of the read position by the number of line feeds passed so
    // far. In "a\nb" the 'b' is read at index 2 and written at index 3.
    std::size_t o = 0;
    // Goes through the notes byte by byte inside the compiler, so the work grows with their
    // length. Compilers cap the steps of one constant evaluation; a much longer text can reach
    // that cap, which then has to be raised with a compiler option.
    for (const char c : notes_lf) {
        // The carriage return is written first and the line feed itself by the statement below,
        // which gives "\r\n" in that order. The preceding character is not looked at: a "\r\n"
        // already present in notes_lf would come out as "\r\r\n", so the raw string has to hold
        // bare line feeds.
        if (c == '\n') out[o++] = '\r';
        // Runs for line feeds too, not as an alternative to the branch above; a line feed
        // therefore moves the write position by 2 and any other byte by 1.
        out[o++] = c;
    }
    return out;
}

// As a constant the array is complete before any dynamic initialisation starts, so a static
// initialiser in another source file can already call changelog_text(). It sits at namespace scope
// for its static storage: a view onto an array local to a function would dangle once that function
// returned.
constexpr std::array<char, crlf_size> notes_crlf = to_crlf();

}  // namespace

// The length is passed along because the array has no terminating zero; a view made from the
// pointer alone would read on past the end, and for the same reason data() must not go to a
// function that expects a C string. The view stays valid for the whole run, so callers need no
// copy to keep it. The text ends with "\r\n", and a reader that splits it at '\n' finds a '\r' at
// the end of each line.
std::string_view changelog_text() { return {notes_crlf.data(), notes_crlf.size()}; }

}  // namespace orvane::app
