#include "devmcp/settings.h"

namespace orvane::devmcp {

std::string_view to_string(SharingScope scope) {
    switch (scope) {
    case SharingScope::shared:
        return "shared";
    case SharingScope::browser:
        return "browser";
    case SharingScope::browser_and_streaming:
        return "browser_and_streaming";
    }
    return "shared";
}

}  // namespace orvane::devmcp
