#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quarn {
namespace base = orvane::base;

constexpr std::size_t max_refract_html_bytes = std::size_t{5} * 1024 * 1024;

// The body of quarn_refract: refuses pages over 5 MiB ("Page too large to refract: over 5 MB") and
// pages nested too deeply to parse in time, then derives the record and answers its JSON. Blocks:
// call it on the blocking pool.
base::Result<nlohmann::json> refract_page(std::string_view url, std::string_view html);

struct ReaderRecord {
    nlohmann::json record;
    bool typed = false;  // anything but "kivo:web_page"
};

// The page-reading path of developer mode: no size limit of its own. Blocks like refract_page.
base::Result<ReaderRecord> refract_page_for_reader(std::string_view url, std::string html);

}  // namespace quarn
