// Reads one address per line and prints, per line, the provider and id parts that the video-address
// rules find in it, as one JSON object: {"url", "provider", "id"} (null when it names no one video).
// The differential against other parsers (differential.mjs) drives it.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/url.h"
#include "quarn/video.h"

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        nlohmann::ordered_json out = {{"url", line}, {"provider", nullptr}, {"id", nullptr}};
        if (const auto url = orvane::base::Url::parse(line)) {
            if (const auto video = quarn::parse_video_url(*url)) {
                out["provider"] = std::string(video->provider().slug);
                out["id"] = quarn::video_id_path(*video);
            }
        }
        std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    }
    return 0;
}
