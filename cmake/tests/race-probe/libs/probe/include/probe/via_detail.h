#pragma once
// A race written by hand through a using-directive of libs/base's detail namespace: RacesInBase.cmake
// must name this file.
#include "base/race.h"

namespace probe {
inline boost::asio::awaitable<void> first_done(boost::asio::awaitable<void> a, boost::asio::awaitable<void> b) {
    using namespace orvane::base::detail;
    co_await (std::move(a) || std::move(b));
}
}  // namespace probe
