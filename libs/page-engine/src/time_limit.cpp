#include "engine/time_limit.h"

#include <fmt/format.h>

namespace orvane::engine {

std::string did_not_answer_text(std::chrono::milliseconds limit) {
    return fmt::format("the page did not answer within {} s", std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

}  // namespace orvane::engine
