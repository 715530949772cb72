#pragma once
#include <string>
#include <string_view>

#include <glib.h>

namespace orvane::shell::gtk_error_page {

// What went wrong with a load, in the terms a user can act on.
enum class Failure { NotFound, Offline, Refused, TimedOut, Secure, Unsupported, Other };

Failure classify(const GError* error);

// The page a tab shows in place of one that could not be loaded: a sentence saying what to do, in
// English and Spanish (the `lang` attribute of the page's root picks which shows, so it can be
// switched after the page is up), a button that loads the address again, and the engine's own
// message folded under Details.
std::string html(std::string_view uri, const GError* error, std::string_view language);

// The languages the page carries; any other value shows English.
bool known_language(std::string_view language);

}  // namespace orvane::shell::gtk_error_page
