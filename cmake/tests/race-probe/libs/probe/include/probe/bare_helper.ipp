// base/race.h's bare races called directly, in an .ipp file: RacesInBase.cmake must name both lines.
namespace probe {
inline auto first_done(boost::asio::awaitable<void> a, boost::asio::awaitable<void> b) {
    return orvane::base::detail::either(std::move(a), std::move(b));
}

inline auto first_of_three(boost::asio::awaitable<void> a, boost::asio::awaitable<void> b, boost::asio::awaitable<void> c) {
    return orvane::base::unstranded::first_of(std::move(a), std::move(b), std::move(c));
}
}  // namespace probe
