/*
 * Turns an expired time limit into an Unavailable error with a text made from that limit.
 */
#include "engine/time_limit.h"

#include "base/time_text.h"

namespace orvane::engine {

std::unexpected<base::Error> did_not_answer(std::chrono::milliseconds limit) {
    return base::fail(base::ErrorCode::Unavailable, base::page_did_not_answer_text(limit));
}

}  // namespace orvane::engine
