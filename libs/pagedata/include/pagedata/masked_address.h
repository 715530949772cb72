#pragma once
#include <string>
#include <string_view>

namespace orvane::pagedata {

// A tab's address both ways across a restart (its saved panels are a plain file). Any thread.

// The address as it is saved: every held secret masked and the mask percent-encoded, so a restored tab
// opens at the address saved.
std::string address_to_save(std::string url);

// A saved address as it may be sent to a site when it is opened again (a restored tab, a visited
// site): the parts that hold the mask (the percent-encoded bullets a saved address has where a secret
// was) are left out, so the site never receives the mask as if it were the value. A query parameter
// that holds it goes; a path segment that holds it ends the path there, without the query and
// fragment; a fragment that holds it goes. Any other address is answered as it is. Pure.
std::string address_to_open(std::string_view url);

}  // namespace orvane::pagedata
