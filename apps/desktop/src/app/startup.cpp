#include "app/startup.h"

namespace orvane::app {
int run_desktop() { return 0; }
}  // namespace orvane::app
