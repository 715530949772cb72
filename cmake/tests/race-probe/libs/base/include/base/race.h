#pragma once
// race.h may race by hand: RacesInBase.cmake must not name this file.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

namespace orvane::base::unstranded {
using namespace boost::asio::experimental::awaitable_operators;
}  // namespace orvane::base::unstranded
