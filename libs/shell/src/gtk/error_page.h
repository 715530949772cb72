#pragma once
#include <string>
#include <string_view>

#include <glib.h>

namespace orvane::shell::gtk_error_page {

// What went wrong with a load, in the terms a user can act on.
enum class Failure { NotFound, Offline, Refused, TimedOut, Secure, Unsupported, Other };

Failure classify(const GError* error);

// The failure in a few English words for messages and logs ("the connection was refused").
std::string reason(const GError* error);

// The page a tab shows in place of one that could not be loaded: a sentence saying what to do in
// `language` ("en" or "es"; anything else reads as English), a button that loads the address again,
// and the engine's own message folded under Details.
std::string html(std::string_view uri, const GError* error, std::string_view language);

}  // namespace orvane::shell::gtk_error_page
