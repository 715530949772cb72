#pragma once
// A race written by hand with the operators that base/race.h brings in: RacesInBase.cmake must name
// this file although it never includes their header.
#include "base/race.h"

namespace probe {
using boost::asio::experimental::awaitable_operators::operator||;
}  // namespace probe
