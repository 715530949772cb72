// A file of libs/base other than race.h races by hand: RacesInBase.cmake must name it too.
#include <boost/asio/experimental/awaitable_operators.hpp>

namespace orvane::base {
using namespace boost::asio::experimental::awaitable_operators;
}  // namespace orvane::base
