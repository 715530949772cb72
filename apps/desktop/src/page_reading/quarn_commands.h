#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "ipc/dispatcher.h"

namespace orvane::app {

// `quarn_refract`: derives the page's one typed record on the blocking pool and answers its JSON object;
// pages over 5 MiB and unusable URLs are answered with a sentence.
asio::awaitable<CommandResult> quarn_refract(std::string url, std::string html);

// `quarn_shareable`: whether the address may be sent off the machine (no credentials, no secret-like
// parameters); answered at once, never an error.
CommandResult quarn_shareable(const std::string& url);

// `fetch_url`: the page's text, fetched on the blocking pool through the address guard, with the
// caller's language in Accept-Language. A caller reading a KIVO document may name the Accept and
// Accept-Language values itself and a shorter time limit, and with `withLanguage` gets
// {body, contentLanguage} back; without them nothing changes.
asio::awaitable<CommandResult> fetch_url(std::string url, std::optional<std::string> language,
                                         std::optional<std::string> accept, std::optional<std::string> accept_language,
                                         std::optional<std::uint64_t> timeout_ms, std::optional<bool> with_language);

base::Result<void> register_quarn_commands(Dispatcher&);

// Tests only: the fetch behind `fetch_url`, so that a window test can answer the page's public
// addresses from a loopback fixture. An empty function puts the address-guarded fetch back.
using PageFetch =
    std::function<base::Result<std::string>(const std::string& url, std::optional<std::string_view> language)>;
void set_page_fetch_for_tests(PageFetch fetch);

}  // namespace orvane::app
