// Prints the embed server's whole answer (status line, headers, page) for one YouTube video at the
// given port, for the policy check in another engine (wrapper_policy_chromium.py).
#include <cstdlib>
#include <iostream>
#include <string>

#include "quarn/video.h"
#include "streaming/embed_server.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: embed_wrapper_page <port>\n";
        return 2;
    }
    auto video = quarn::validate_id_parts("youtube", {"dQw4w9WgXcQ"});
    if (!video) return 1;
    const auto port = static_cast<std::uint16_t>(std::strtoul(argv[1], nullptr, 10));
    std::cout << orvane::streaming::render_embed_wrapper_page({*video, std::nullopt}, port);
    return 0;
}
