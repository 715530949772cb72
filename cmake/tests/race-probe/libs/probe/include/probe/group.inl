// The parallel group that asio's operators are built on, in an .inl file: RacesInBase.cmake must name
// this file.
#include <boost/asio/experimental/parallel_group.hpp>

namespace probe {
template <typename A, typename B, typename Done>
void first_done(A a, B b, Done done) {
    boost::asio::experimental::make_parallel_group(std::move(a), std::move(b))
        .async_wait(boost::asio::experimental::wait_for_one(), std::move(done));
}
}  // namespace probe
