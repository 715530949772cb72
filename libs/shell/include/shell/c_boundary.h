#pragma once
#include <exception>
#include <type_traits>
#include <utility>

namespace orvane::shell {

// Code that GLib, GTK or WebKit call back (main-loop sources, signal handlers, async-ready callbacks)
// returns into C frames, which an exception must never unwind. These run `fn`, log what escapes it as
// an error naming `where` ("shell: bridge message"), and then return normally: `fallback` for
// handlers that answer the toolkit. Any thread; never throw.
void log_escaped_exception(const char* where, const std::exception_ptr& error) noexcept;

template <typename F>
void at_c_boundary(const char* where, F&& fn) noexcept {
    try {
        std::forward<F>(fn)();
    } catch (...) {
        log_escaped_exception(where, std::current_exception());
    }
}

template <typename R, typename F>
R at_c_boundary(const char* where, R fallback, F&& fn) noexcept {
    static_assert(std::is_nothrow_copy_constructible_v<R>);
    try {
        return std::forward<F>(fn)();
    } catch (...) {
        log_escaped_exception(where, std::current_exception());
        return fallback;
    }
}

}  // namespace orvane::shell
