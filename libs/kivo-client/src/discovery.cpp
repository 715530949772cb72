#include "kivo/discovery.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

#include "base/files.h"
#include "base/http_status.h"
#include "base/ip_address.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "base/url.h"
#include "kivo/http.h"
#include "kivo/identity.h"
#include "kivo/manifest.h"
#include "when_all.h"

namespace kivo {
namespace {

using Json = nlohmann::json;
using Entries = std::vector<std::optional<KivoServiceEntry>>;

constexpr std::chrono::seconds manifest_timeout{10};
constexpr std::uint64_t stale_reference_secs = 604800;
constexpr std::array<std::chrono::seconds, 5> discovery_backoff = {std::chrono::seconds{0}, std::chrono::seconds{0}, std::chrono::seconds{5},
                                                                   std::chrono::seconds{15}, std::chrono::seconds{60}};

std::shared_ptr<spdlog::logger> log() { return base::log::logger(log_target); }

asio::awaitable<std::optional<KivoServiceEntry>> probe_step(std::string id, std::string base_url, ServiceSource source, bool derive_id) {
    auto manifest = co_await probe_manifest(base_url);
    if (!manifest) co_return std::nullopt;
    const std::string identity = derive_id ? accept_service_id(*manifest, normalize_domain(base_url)) : id;
    co_return parse_service_manifest(identity, base_url, *manifest, source);
}

std::string status_with_reason(long status) {
    const std::string_view reason = base::http_reason_phrase(status);
    return std::to_string(status) + " " + (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

}  // namespace

// ---- probe and fan-out

asio::awaitable<std::optional<Json>> probe_manifest(std::string base_url) {
    std::string_view base = base_url;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    const std::string trimmed(base);
    HttpRequest request;
    request.url = trimmed + "/.well-known/kivo.json";
    request.timeout = manifest_timeout;
    request.max_body_bytes = max_manifest_bytes;
    request.headers = {{"Accept", "*/*"}};
    log()->debug("[discovery] probing {}", request.url);
    const std::string url = request.url;
    auto reply = co_await send(std::move(request));
    if (!reply) co_return std::nullopt;
    if (reply->status < 200 || reply->status > 299) {
        log()->debug("[discovery] {} \u2192 {}", url, status_with_reason(reply->status));
        co_return std::nullopt;
    }
    auto document = base::parse_json(reply->body);
    if (!document) co_return std::nullopt;
    if (document->is_object() && (document->contains("category") || document->contains("endpoints"))) {
        log()->debug("[discovery] \u2713 {} \u2014 valid KIVO manifest", trimmed);
        co_return std::move(*document);
    }
    log()->debug("[discovery] {} \u2192 invalid manifest (no category/endpoints)", trimmed);
    co_return std::nullopt;
}

asio::awaitable<Entries> fan_out_pelorin(std::vector<std::pair<std::string, std::string>> candidates) {
    std::vector<asio::awaitable<std::optional<KivoServiceEntry>>> steps;
    steps.reserve(candidates.size());
    for (auto& [id, base] : candidates) steps.push_back(probe_step(std::move(id), std::move(base), ServiceSource::Pelorin, false));
    co_return co_await detail::when_all(std::move(steps));
}

asio::awaitable<Entries> fan_out_external(std::vector<std::string> base_urls) {
    std::vector<asio::awaitable<std::optional<KivoServiceEntry>>> steps;
    steps.reserve(base_urls.size());
    for (auto& base : base_urls) steps.push_back(probe_step({}, std::move(base), ServiceSource::External, true));
    co_return co_await detail::when_all(std::move(steps));
}

asio::awaitable<Entries> fan_out_registered(std::vector<RegisteredCandidate> candidates) {
    std::vector<asio::awaitable<std::optional<KivoServiceEntry>>> steps;
    steps.reserve(candidates.size());
    for (auto& c : candidates) steps.push_back(probe_step(std::move(c.id), std::move(c.base_url), c.source, false));
    co_return co_await detail::when_all(std::move(steps));
}

// ---- registry cache file

std::uint64_t unix_now_secs() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

asio::awaitable<void> load_registry_file(KivoState& state) {
    if (!state.registry_path) co_return;
    const std::filesystem::path path = *state.registry_path;
    auto read_job = [path] { return base::read_file(path); };
    auto text = co_await base::run_blocking(std::move(read_job));
    if (!text) {
        if (text.error().code != base::ErrorCode::NotFound) log()->debug("[mind] failed to load registry: {}", text.error().message);
        co_return;
    }
    if (!base::is_valid_utf8(*text)) {
        log()->debug("[mind] failed to load registry: stream did not contain valid UTF-8");
        co_return;
    }
    auto read = read_persisted_registry(*text);
    if (!read) {
        log()->debug("[mind] registry on disk did not parse \u2014 starting from nothing");
        co_return;
    }
    for (const auto& [id, reason] : read->dropped) log()->debug("[registry] dropped cached entry {}: {}", id, reason);

    const std::optional<std::uint64_t> cached_at = read->registry.cached_at;
    std::optional<std::uint64_t> age;
    if (cached_at) {
        const std::uint64_t now = unix_now_secs();
        age = now > *cached_at ? now - *cached_at : 0;
    }
    const bool fresh = age && *age <= stale_reference_secs;
    std::size_t reference = 0, external = 0, stale = 0;
    {
        const std::unique_lock lock(state.catalog_mutex);
        for (auto& [id, entry] : read->registry.services) {
            if (entry.source == ServiceSource::External) {
                ++external;
            } else if (fresh) {
                ++reference;
            } else {
                ++stale;
                continue;
            }
            state.catalog.insert_or_assign(id, std::move(entry));
        }
    }
    if (reference + external > 0 && cached_at) {
        const std::unique_lock lock(state.cached_at_mutex);
        state.registry_cached_at = cached_at;
    }
    log()->debug("[mind] registry cache: {} reference + {} external restored, {} reference dropped as stale (age {}s)", reference, external,
                 stale, age ? "Some(" + std::to_string(*age) + ")" : std::string("None"));
}

asio::awaitable<void> save_registry(KivoState& state) {
    const auto serialised = co_await state.save_mutex.lock();
    const std::uint64_t now = unix_now_secs();
    {
        const std::unique_lock lock(state.cached_at_mutex);
        state.registry_cached_at = now;
    }
    if (!state.registry_path) co_return;
    PersistedRegistry registry;
    {
        const std::shared_lock lock(state.catalog_mutex);
        if (state.catalog.empty()) co_return;
        registry.services = state.catalog;
    }
    registry.cached_at = now;
    const std::filesystem::path path = *state.registry_path;
    std::string text = write_persisted_registry(registry);
    auto write_job = [path, text = std::move(text)]() -> base::Result<void> {
        std::error_code ignored;
        if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
        return base::write_file_atomic(path, text);
    };
    auto written = co_await base::run_blocking(std::move(write_job));
    if (!written) log()->debug("[mind] failed to save registry: {}", written.error().message);
}

// ---- discovery rounds

bool may_attempt_discovery(const DiscoveryState& d) {
    if (!d.last_attempt) return true;
    const auto wait = discovery_backoff[std::min<std::uint64_t>(d.attempts, discovery_backoff.size() - 1)];
    return std::chrono::steady_clock::now() - *d.last_attempt >= wait;
}

asio::awaitable<void> discover_if_due(KivoState& state) {
    const auto gate = co_await state.discovery_mutex.lock();
    DiscoveryState& d = state.discovery;
    if (d.reached || !may_attempt_discovery(d)) co_return;
    if (!d.loaded) {
        co_await load_registry_file(state);
        d.loaded = true;
    }
    log()->debug("[mind] discovering KIVO services (attempt {})...", d.attempts + 1);

    std::vector<std::pair<std::string, std::string>> demo;
    demo.reserve(demo_services.size());
    for (const auto id : demo_services) demo.emplace_back(std::string(id), kivo_base_url(id));
    auto pelorin = fan_out_pelorin(std::move(demo));
    auto landing = fan_out_external(landing_base_url());
    std::vector<asio::awaitable<Entries>> both;
    both.push_back(std::move(pelorin));
    both.push_back(std::move(landing));
    auto results = co_await detail::when_all(std::move(both));

    std::size_t reached = 0;
    {
        const std::unique_lock lock(state.catalog_mutex);
        for (auto& entry : results[0]) {
            if (!entry) continue;
            ++reached;
            log()->debug("[registry] + {} ({}) \u2014 {} keywords, {} endpoints", entry->id, entry->category, entry->keywords.size(), entry->endpoints.size());
            std::string key = entry->id;
            state.catalog.insert_or_assign(std::move(key), std::move(*entry));
        }
        for (auto& entry : results[1]) {
            if (!entry) continue;
            ++reached;
            log()->debug("[registry] + {} ({}) via bootstrap {} \u2014 {} keywords, {} endpoints", entry->id, entry->category, entry->base_url,
                         entry->keywords.size(), entry->endpoints.size());
            std::erase_if(state.catalog, [&](const auto& item) { return item.second.base_url == entry->base_url && item.first != entry->id; });
            std::string key = entry->id;
            state.catalog.insert_or_assign(std::move(key), std::move(*entry));
        }
    }

    if (reached > 0) {
        d.reached = true;
        d.attempts = 0;
        d.last_attempt.reset();
        std::size_t total = 0, external = 0;
        {
            const std::shared_lock lock(state.catalog_mutex);
            total = state.catalog.size();
            for (const auto& [id, e] : state.catalog) external += e.source == ServiceSource::External ? 1 : 0;
        }
        log()->debug("[mind] registry: {} services ({} external), {} reached this round", total, external, reached);
        co_await save_registry(state);
    } else {
        ++d.attempts;
        d.last_attempt = std::chrono::steady_clock::now();
        std::size_t total = 0;
        {
            const std::shared_lock lock(state.catalog_mutex);
            total = state.catalog.size();
        }
        log()->warn("[mind] discovery round {} reached no KIVO service \u2014 {} cached service(s) to route with, retrying on a later turn", d.attempts,
                    total);
    }
}

asio::awaitable<DiscoveryStatus> discover_kivo_services(KivoState& state) {
    co_await discover_if_due(state);
    DiscoveryStatus status;
    {
        const auto gate = co_await state.discovery_mutex.lock();
        status.reached = state.discovery.reached;
    }
    status.discovered_at = state.cached_at();
    co_return status;
}

}  // namespace kivo

// ---- registering a domain

namespace kivo {
namespace {

constexpr std::size_t max_domain_bytes = 253;
// Ids a registered domain may never take, beside the demo network's.
constexpr std::array<std::string_view, 1> reserved_ids = {"orvane"};

struct ParsedDomain {
    base::Url url;
    bool has_path = false;  // the caller wrote a "/" after the host
};

std::string strip_scheme(std::string_view text) {
    while (text.starts_with("https://")) text.remove_prefix(8);
    while (text.starts_with("http://")) text.remove_prefix(7);
    return std::string(text);
}

std::expected<ParsedDomain, std::string> parse_domain(std::string_view domain) {
    if (domain.empty()) return std::unexpected("domain must not be empty");
    if (domain.size() > max_domain_bytes) return std::unexpected("domain exceeds maximum length (" + std::to_string(max_domain_bytes) + ")");
    const bool http = domain.starts_with("http://");
    const std::string rest = domain.starts_with("https://") ? strip_scheme(domain) : http ? std::string(domain.substr(7)) : std::string(domain);
    const std::string_view authority = std::string_view(rest).substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.starts_with(':')) return std::unexpected("domain must not be empty");
    auto url = base::Url::parse((http ? "http://" : "https://") + rest);
    if (!url || url->hostname().empty()) return std::unexpected("domain must be a valid DNS name");
    if (url->includes_credentials() || authority.find('@') != std::string_view::npos) return std::unexpected("domain must not contain user info");
    const std::string host = url->hostname();
    if (base::is_local_name(host)) return std::unexpected("domain must be public");
    if (base::IpAddress::parse(host)) return std::unexpected("domain must be a public DNS name, not an IP literal");
    const bool dot = host.find('.') != std::string::npos;
    const bool letter = std::any_of(host.begin(), host.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
    if (!dot || !letter) return std::unexpected("domain must be a valid DNS name");
    return ParsedDomain{std::move(*url), rest.find('/') != std::string::npos};
}

// Whether `domain_base` may take `id`: nobody holds it, or the holder is the same domain.
bool owns_id(const Catalog& catalog, const std::string& id, const std::string& domain_base) {
    if (is_demo_service(id) || std::find(reserved_ids.begin(), reserved_ids.end(), id) != reserved_ids.end()) return false;
    const auto it = catalog.find(id);
    return it == catalog.end() || normalize_domain(it->second.base_url) == normalize_domain(domain_base);
}

}  // namespace

std::optional<std::string> validate_domain(std::string_view domain) {
    auto parsed = parse_domain(domain);
    if (!parsed) return parsed.error();
    return std::nullopt;
}

std::expected<std::string, std::string> domain_base_url(std::string_view domain) {
    auto parsed = parse_domain(domain);
    if (!parsed) return std::unexpected(parsed.error());
    const base::Url& url = parsed->url;
    std::string out = url.scheme() + "://" + url.host();
    if (parsed->has_path) out += url.pathname();
    return out;
}

asio::awaitable<std::expected<bool, std::string>> register_domain(KivoState& state, std::string domain) {
    auto base_url = domain_base_url(domain);
    if (!base_url) co_return std::unexpected(base_url.error());
    {
        const std::shared_lock lock(state.catalog_mutex);
        for (const auto& [id, entry] : state.catalog) {
            if (entry.base_url != *base_url) continue;
            log()->debug("[discovery] {} already registered", domain);
            co_return true;
        }
    }
    auto manifest = co_await probe_manifest(*base_url);
    if (!manifest) {
        log()->debug("[discovery] {} \u2014 no KIVO manifest found", domain);
        co_return false;
    }
    const std::string derived = normalize_domain(domain);
    std::string id = accept_service_id(*manifest, derived);
    auto entry = parse_service_manifest(id, *base_url, *manifest, ServiceSource::External);
    {
        const std::unique_lock lock(state.catalog_mutex);
        if (!owns_id(state.catalog, id, *base_url)) {
            if (id == derived || !owns_id(state.catalog, derived, *base_url))
                co_return std::unexpected("domain " + domain + " would replace the service '" + id + "', which it does not own");
            log()->debug("[discovery] {} may not take the id '{}' \u2014 registering as '{}'", domain, id, derived);
            id = derived;
            entry.id = derived;
        }
        log()->debug("[discovery] \u2713 registered {} as '{}' ({}) \u2014 {} endpoints", domain, id, entry.category, entry.endpoints.size());
        state.catalog.insert_or_assign(id, std::move(entry));
    }
    co_await save_registry(state);
    co_return true;
}

}  // namespace kivo
