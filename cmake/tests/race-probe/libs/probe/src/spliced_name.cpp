// asio's operators named across a backslash-newline, in the include and the using-directive:
// RacesInBase.cmake must name both lines as the compiler reads them.
// The splices are the point: clang-format must leave them.
// clang-format off
#include <boost/asio/experimental/awaitable_\
operators.hpp>

namespace probe {
using namespace boost::asio::experimental::awaitable_\
operators;
}  // namespace probe
