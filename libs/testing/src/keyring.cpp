#include "testing/keyring.h"

namespace orvane::testing {

std::filesystem::path with_keyring_script() { return ORVANE_WITH_KEYRING; }

}  // namespace orvane::testing
