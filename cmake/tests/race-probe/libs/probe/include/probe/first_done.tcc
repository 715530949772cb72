// The parallel group in a .tcc file (a template's body): RacesInBase.cmake must name this file.
namespace probe {
template <typename A, typename B, typename Done>
void first_done(A a, B b, Done done) {
    boost::asio::experimental::make_parallel_group(std::move(a), std::move(b))
        .async_wait(boost::asio::experimental::wait_for_all(), std::move(done));
}
}  // namespace probe
