// race.h's own test may name the bare races it checks: RacesInBase.cmake must not name this file.
#include "base/race.h"

namespace orvane::base {
auto bare = [](auto a, auto b) { return unstranded::either(std::move(a), std::move(b)); };
}  // namespace orvane::base
