#pragma once
#include <string>
#include <string_view>

namespace orvane::pagedata {

// An address as it may be sent to a site when it came back from a saved copy (a restored tab, a
// visited site): the parts that hold the mask (the percent-encoded bullets a saved address has where a
// secret was) are left out, so the site never receives the mask as if it were the value. A query
// parameter that holds it goes; a path segment that holds it ends the path there, without the query
// and fragment; a fragment that holds it goes. Any other address is answered as it is. Pure; any thread.
std::string address_without_masked_values(std::string_view url);

}  // namespace orvane::pagedata
