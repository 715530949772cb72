// A using-directive of libs/base's detail namespace split by backslash-newlines: RacesInBase.cmake
// must name it as the compiler reads it.
// The splices are the point: clang-format must leave them.
// clang-format off
#include "base/race.h"

namespace probe {
inline boost::asio::awaitable<void> first_done(boost::asio::awaitable<void> a, boost::asio::awaitable<void> b) {
    using names\
pace orvane::base::\
detail;
    co_await (std::move(a) || std::move(b));
}
}  // namespace probe
