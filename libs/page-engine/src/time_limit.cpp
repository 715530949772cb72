#include "engine/time_limit.h"

#include <fmt/format.h>

namespace orvane::engine {

std::unexpected<base::Error> did_not_answer(std::chrono::milliseconds limit) {
    return base::fail(base::ErrorCode::Unavailable,
                      fmt::format("the page did not answer within {} s",
                                  std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
}

}  // namespace orvane::engine
