#pragma once
// libs/base may use the operators: RacesInBase.cmake must not name this file.
#include <boost/asio/experimental/awaitable_operators.hpp>
