#pragma once
// A time limit written by hand outside libs/base: RacesInBase.cmake must name this file.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace probe {
namespace asio = boost::asio;

inline asio::awaitable<bool> read_in_time(asio::awaitable<int> read, asio::steady_timer& timer) {
    using namespace asio::experimental::awaitable_operators;
    const auto outcome = co_await (std::move(read) || timer.async_wait(asio::use_awaitable));
    co_return outcome.index() == 0;
}

}  // namespace probe
