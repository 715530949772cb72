/*
 * Sends chat-completions requests to a provider and turns the answers into JSON or an LlmError.
 * The plain and the streaming call both build their request in build_request, send it through the
 * shared HTTP client and report a status outside 200 to 299 with the decoded body text. When
 * streaming, the body bytes pass through an SseAssembler while the send is still waiting, and the
 * reply is put together only after the transfer has ended. The awaitable form runs the plain call
 * on the blocking pool.
 */
#include "llm/llm_client.h"

#include <array>

#include "base/json.h"
#include "base/runtime.h"
#include "base/unicode.h"
#include "net/sse.h"
#include "platform/credential_store.h"

namespace llm {
namespace {

using nlohmann::json;

// Reads the provider's key and builds the request; nothing is sent when the key is missing or the
// store fails.
std::expected<HttpRequest, LlmError> build_request(const LlmClient& client, LlmProvider provider, const json& body) {
    // The result has two layers: the outer one fails when the store fails, and the inner one is
    // empty when no key is stored. An empty key is accepted for providers that need none, and the
    // request then goes out without an Authorization header.
    auto key = orvane::platform::keychain_get("byok", provider_id(provider));
    if (!key) return std::unexpected(LlmError::keychain(key.error().message, key.error().code_name));
    if (!*key && provider_key_required(provider)) return std::unexpected(LlmError::missing_key(provider_id(provider)));
    HttpRequest request;
    request.url = client.base_url(provider) + "/chat/completions";
    request.headers.emplace_back("Content-Type", "application/json");
    if (*key) request.headers.emplace_back("Authorization", "Bearer " + **key);
    // With the replace handler, invalid UTF-8 inside a string is sent as U+FFFD; the default
    // handler would throw from dump instead.
    request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    return request;
}

LlmError status_error(const HttpResponse& response) {
    return LlmError::status(static_cast<std::uint16_t>(response.status),
                            decode_body_text(response.body, response.content_type));
}

std::string ascii_lower(std::string_view s) { return orvane::base::to_ascii_lower(s); }

// The charset parameter of a Content-Type value, lower-cased and unquoted; empty when absent.
std::string charset_of(std::string_view content_type) {
    const std::string lower = ascii_lower(content_type);
    std::size_t at = lower.find("charset=");
    if (at == std::string::npos) return {};
    // The 8 is the length of "charset=". For example, text/html; Charset="Latin1"; x=1 is cut at
    // the next semicolon to "latin1" with its quotes, and the quotes are then removed. The view
    // points into the local string, which is why a copy is returned.
    std::string_view v = std::string_view(lower).substr(at + 8);
    v = v.substr(0, v.find(';'));
    v = orvane::base::trim_ascii_white_space(v);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
}

enum class Charset { Utf8, Windows1252, Utf16Le, Utf16Be };

// Labels are compared exactly, so the caller must pass them trimmed and in lower case, as
// charset_of does. The ASCII and Latin-1 names lead to Windows-1252, and "utf-16" without a byte
// order means little-endian. An unknown or empty label gives nullopt, and the caller picks the
// fallback.
std::optional<Charset> charset_from_label(std::string_view label) {
    static constexpr std::array<std::string_view, 6> utf8 = {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8",
                                                             "utf-8", "utf8", "x-unicode20utf8"};
    static constexpr std::array<std::string_view, 17> w1252 = {
        "ansi_x3.4-1968", "ascii",   "cp1252",     "cp819",      "csisolatin1", "ibm819",
        "iso-8859-1",     "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987",
        "l1",             "latin1",  "us-ascii",   "windows-1252", "x-cp1252"};
    for (auto l : utf8) {
        if (l == label) return Charset::Utf8;
    }
    for (auto l : w1252) {
        if (l == label) return Charset::Windows1252;
    }
    if (label == "utf-16be" || label == "unicodefffe") return Charset::Utf16Be;
    if (label == "utf-16" || label == "utf-16le" || label == "ucs-2" || label == "unicode" ||
        label == "csunicode" || label == "iso-10646-ucs-2" || label == "unicodefeff") {
        return Charset::Utf16Le;
    }
    return std::nullopt;
}

std::string decode_windows_1252(std::string_view bytes) {
    static constexpr std::array<char16_t, 32> high = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // Only bytes 0x80 to 0x9F need the table; any other byte equals its code point, so 0xE9
        // becomes U+00E9. Every byte maps to something, so this decoder has no error case.
        orvane::base::append_utf8(out, b >= 0x80 && b <= 0x9F ? high[b - 0x80] : b);
    }
    return out;
}

std::string decode_utf16(std::string_view bytes, bool little_endian) {
    std::string out;
    std::size_t i = 0;
    // Reads two bytes, so the caller must have checked that at + 1 is still inside the input.
    auto unit = [&](std::size_t at) {
        const auto a = static_cast<unsigned char>(bytes[at]);
        const auto b = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<char32_t>(little_endian ? (b << 8) | a : (a << 8) | b);
    };
    while (i + 1 < bytes.size()) {
        const char32_t u = unit(i);
        i += 2;
        // A high surrogate counts only together with a following low one. D83D DE00 gives 0x10000
        // + (0x3D << 10) + 0x200 = U+1F600. If the next unit is not a low surrogate it is left
        // unread, so D83D 0041 gives U+FFFD and then "A".
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < bytes.size()) {
            const char32_t low = unit(i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 2;
                orvane::base::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                continue;
            }
        }
        orvane::base::append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? char32_t{0xFFFD} : u);
    }
    // An odd number of bytes leaves half a unit at the end, which shows up as one U+FFFD.
    if (i < bytes.size()) orvane::base::append_utf8(out, 0xFFFD);
    return out;
}

// Puts the provider's server-sent events together: each event's data is one chunk, "[DONE]" ends.
class SseAssembler {
public:
    // Keeps a reference to the sink, not a copy, so the sink must outlive the assembler.
    explicit SseAssembler(const DeltaSink& on_delta) : m_on_delta(on_delta) {}

    // The result goes back to the HTTP client, where false would abort the transfer. It is true
    // even after an unreadable event, so one bad chunk does not end the answer.
    bool feed(std::string_view bytes) {
        for (const auto& event : m_reader.feed(bytes)) take(event.data);
        return true;
    }

    // A last event that the stream ended without its blank line still counts, as it always has here.
    void finish() {
        // The two newlines end an unfinished line and then its event. This has to run before
        // saw_events and reply are asked, or a last event without its blank line would be missing
        // from both.
        for (const auto& event : m_reader.feed("\n\n")) take(event.data);
        m_reader.finish();
    }

    // Counts "[DONE]" and unreadable events too. A stream made up of nothing else still counts as
    // a stream and gives a reply with empty content.
    bool saw_events() const { return m_events > 0; }

    // A model or usage that never arrived is left out, while a missing finish reason is written as
    // null.
    json reply() const {
        json message = {{"role", "assistant"}, {"content", m_content}};
        json choice = {{"index", 0}, {"message", std::move(message)}};
        choice["finish_reason"] = m_finish_reason ? json(*m_finish_reason) : json(nullptr);
        json out = json::object();
        if (m_model) out["model"] = *m_model;
        out["choices"] = json::array({std::move(choice)});
        if (m_usage) out["usage"] = *m_usage;
        return out;
    }

private:
    // Handles one event. A chunk of unexpected shape is skipped from the point where it stops
    // fitting, without an error. For model, usage and finish reason the last value seen wins,
    // while text pieces are appended: "Hel", "" and "lo" give "Hello" with two calls of the sink.
    void take(const std::string& data) {
        ++m_events;
        if (data == "[DONE]") return;
        auto chunk = orvane::base::parse_json(data);
        if (!chunk || !chunk->is_object()) return;
        if (auto it = chunk->find("model"); it != chunk->end() && it->is_string()) m_model = it->get<std::string>();
        // Read before the choices are looked at, because a provider may send the usage in a chunk
        // whose choices array is empty, and such a chunk is left just below.
        if (auto it = chunk->find("usage"); it != chunk->end() && it->is_object()) m_usage = *it;
        const auto choices = chunk->find("choices");
        if (choices == chunk->end() || !choices->is_array() || choices->empty()) return;
        const json& first = (*choices)[0];
        if (!first.is_object()) return;
        if (auto f = first.find("finish_reason"); f != first.end() && f->is_string()) {
            m_finish_reason = f->get<std::string>();
        }
        const auto delta = first.find("delta");
        if (delta == first.end() || !delta->is_object()) return;
        const auto content = delta->find("content");
        if (content == delta->end() || !content->is_string()) return;
        // A reference into the parsed chunk, so the view handed to the sink is valid only during
        // that call; a sink that needs the text later must copy it.
        const auto& piece = content->get_ref<const std::string&>();
        if (piece.empty()) return;
        m_content += piece;
        if (m_on_delta) m_on_delta(piece);
    }

    const DeltaSink& m_on_delta;
    orvane::net::SseReader m_reader;
    std::string m_content;
    std::size_t m_events = 0;
    std::optional<std::string> m_model, m_finish_reason;
    std::optional<json> m_usage;
};

}  // namespace

// The HTTP options are taken from m_options, as the parameter has already been moved from. This
// relies on m_options being declared before m_http.
LlmClient::LlmClient(LlmClientOptions options) : m_options(std::move(options)), m_http(m_options.http) {}

// A replacement URL is returned as given. It should have no trailing slash, like the table's URLs,
// because build_request appends "/chat/completions" directly.
std::string LlmClient::base_url(LlmProvider p) const {
    if (auto it = m_options.base_urls.find(p); it != m_options.base_urls.end()) return it->second;
    return std::string(provider_base_url(p));
}

std::shared_ptr<LlmClient> new_llm_client(LlmClientOptions options) {
    return std::make_shared<LlmClient>(std::move(options));
}

LlmResult provider_complete_blocking(const LlmClient& client, LlmProvider provider, const json& body,
                                     std::stop_token stop) {
    auto request = build_request(client, provider, body);
    if (!request) return std::unexpected(std::move(request).error());
    auto response = client.http().send(*request, {}, std::move(stop));
    if (!response) return std::unexpected(LlmError::http(std::move(response).error()));
    if (response->status < 200 || response->status > 299) return std::unexpected(status_error(*response));
    auto reply = orvane::base::parse_json(response->body);
    if (!reply) {
        // A 2xx answer whose body is not JSON is reported as a transport error that keeps its
        // status, for example 200, so it differs from a failure without any reply.
        return std::unexpected(LlmError::http(
            {HttpErrorKind::Transport, "error decoding response body: " + reply.error().message, response->status}));
    }
    return std::move(*reply);
}

boost::asio::awaitable<LlmResult> llm_provider_complete(std::shared_ptr<const LlmClient> client, LlmProvider provider,
                                                        json body) {
    // The job owns the body and a share of the client, so both stay alive for as long as the
    // blocking call uses them. No stop token is passed on, which leaves the client's time limits
    // to end a stalled request.
    auto job = [client = std::move(client), provider, body = std::move(body)] {
        return provider_complete_blocking(*client, provider, body);
    };
    co_return co_await orvane::base::run_blocking(std::move(job));
}

LlmResult provider_stream_blocking(const LlmClient& client, LlmProvider provider, json body,
                                   const DeltaSink& on_delta, std::stop_token stop) {
    // Overwrites a "stream" value set by the caller. The check is needed because indexing a JSON
    // array or string by key throws; such a body is sent as it is.
    if (body.is_object()) body["stream"] = true;
    auto request = build_request(client, provider, body);
    if (!request) return std::unexpected(std::move(request).error());
    request->headers.emplace_back("Accept", "text/event-stream");
    SseAssembler assembler(on_delta);
    std::string whole;
    // Each piece is kept raw as well as parsed, since it is not known until the end whether the
    // answer was an event stream or plain JSON. Capturing locals by reference works because send
    // blocks until the transfer is over.
    const BodySink sink = [&](std::string_view bytes) {
        whole.append(bytes);
        return assembler.feed(bytes);
    };
    auto response = client.http().send(*request, sink, std::move(stop));
    // A transfer that breaks off ends in an error, and the text assembled so far is discarded,
    // although on_delta may already have received pieces of it.
    if (!response) return std::unexpected(LlmError::http(std::move(response).error()));
    if (response->status < 200 || response->status > 299) return std::unexpected(status_error(*response));
    assembler.finish();
    // Without a single event the body is taken for a plain JSON reply, and on_delta has not been
    // called in that case.
    if (!assembler.saw_events()) {
        auto reply = orvane::base::parse_json(whole);
        if (!reply) {
            return std::unexpected(
                LlmError::http({HttpErrorKind::Transport, "error decoding response body: " + reply.error().message,
                                response->status}));
        }
        return std::move(*reply);
    }
    return assembler.reply();
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
    // The mark is checked before the header and cut from the text: FF FE 41 00 gives "A" even if
    // the header says UTF-8. The header's charset is consulted only when no mark is found.
    if (body.starts_with("\xEF\xBB\xBF")) return orvane::base::decode_utf8_lossy(body.substr(3));
    if (body.starts_with("\xFF\xFE")) return decode_utf16(body.substr(2), true);
    if (body.starts_with("\xFE\xFF")) return decode_utf16(body.substr(2), false);
    switch (charset_from_label(charset_of(content_type)).value_or(Charset::Utf8)) {
    case Charset::Windows1252: return decode_windows_1252(body);
    case Charset::Utf16Le: return decode_utf16(body, true);
    case Charset::Utf16Be: return decode_utf16(body, false);
    case Charset::Utf8: break;
    }
    return orvane::base::decode_utf8_lossy(body);
}

}  // namespace llm
