/*
 * Fills buffers with random bytes from the kernel, by getrandom first and from /dev/urandom only
 * when that fails; the hex helper draws its bytes the same way.
 */
#include "platform/random.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

#include "base/encoding.h"

namespace orvane::platform {
namespace {

bool fill_from_getrandom(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // May deliver fewer bytes than asked: if 256 of 300 arrive, the next round asks for 44 at
        // offset 256.
        const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The older interface to the same source, for kernels or seccomp filters without getrandom.
bool fill_from_urandom(std::span<std::uint8_t> out) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = ::read(fd, out.data() + done, out.size() - done);
        if (got < 0 && errno == EINTR) continue;
        // Leaves the loop instead of returning, so that the descriptor is still closed; the size
        // check below reports the shortfall.
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return done == out.size();
}

}  // namespace

base::Result<void> fill_random(std::span<std::uint8_t> out) {
    // The fallback refills from offset 0, overwriting a partial first attempt. If both fail, `out`
    // may be partly written.
    if (fill_from_getrandom(out) || fill_from_urandom(out)) return {};
    return base::fail(base::ErrorCode::Io, "the system random number generator failed");
}

base::Result<std::string> random_hex(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    TRY(fill_random(bytes));
    return base::to_hex(bytes);
}

}  // namespace orvane::platform
