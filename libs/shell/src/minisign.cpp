/*
 * Verifies minisign signatures with OpenSSL's Ed25519 and BLAKE2b. The public key and the
 * signature each arrive as Base64 of a whole minisign text file whose lines hold Base64 again, so
 * both are decoded twice. verify_minisign reads the key, takes the signature apart, compares the
 * key ids, verifies the data and last the trusted comment, and the first step that fails ends it
 * with an error. check_minisign_public_key runs the key part alone, so a bad key can be reported
 * before there is anything to verify.
 */
#include "shell/minisign.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "base/encoding.h"

namespace orvane::shell {
namespace {

constexpr std::size_t key_id_size = 8;
constexpr std::size_t ed25519_key_size = 32;
constexpr std::size_t ed25519_signature_size = 64;
constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

std::unexpected<base::Error> invalid(std::string message) {
    return base::fail(base::ErrorCode::InvalidData, std::move(message));
}

// Key and signature lines may carry trailing blanks or line ends.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    return base::base64_decode(text);
}

// The views point into `text`, so its buffer must outlive them. "a\r\nb\n" gives "a" and "b": a
// final line end adds no empty line, while an empty line in the middle is kept and counts.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

struct PublicKey {
    std::array<std::uint8_t, key_id_size> id{};
    std::array<std::uint8_t, ed25519_key_size> key{};
};

base::Result<PublicKey> read_public_key(std::string_view encoded) {
    const auto file = base64_decode(encoded);
    if (!file) return invalid("the update public key is not Base64 text");
    const auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix)) {
        return invalid("the update public key is not a minisign public key file");
    }
    const auto raw = base64_decode(lines[1]);
    // The size must be tested before the first two bytes are read. The 42 bytes are two algorithm
    // letters, the 8-byte key id and the 32-byte key.
    if (!raw || raw->size() != 2 + key_id_size + ed25519_key_size || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
        return invalid("the update public key is not an Ed25519 minisign key");
    }
    PublicKey pk;
    std::copy_n(raw->begin() + 2, key_id_size, pk.id.begin());
    std::copy_n(raw->begin() + 2 + key_id_size, ed25519_key_size, pk.key.begin());
    return pk;
}

struct PkeyFree {
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};

// Ed25519 does its own hashing, so no digest is named, and the message goes through the one-shot
// EVP_DigestVerify. Only a result of 1 is a match; a mismatch (0) and an error (negative) both
// become false.
bool ed25519_verify(const PublicKey& pk, std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message) {
    const std::unique_ptr<EVP_PKEY, PkeyFree> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk.key.data(), pk.key.size()));
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

std::optional<std::array<std::uint8_t, 64>> blake2b512(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 64> digest{};
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_blake2b512(), nullptr) != 1 || size != 64) {
        return std::nullopt;
    }
    return digest;
}

}  // namespace

base::Result<void> check_minisign_public_key(std::string_view public_key) {
    TRY(read_public_key(public_key));
    return {};
}

base::Result<void> verify_minisign(std::string_view public_key, std::string_view signature,
                                   std::span<const std::uint8_t> data) {
    const PublicKey pk = TRY(read_public_key(public_key));

    const auto file = base64_decode(signature);
    if (!file) return invalid("the signature is not Base64 text");
    const auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    // Four lines are needed: the untrusted comment, the signature, the trusted comment and the
    // global signature. The count is tested first, so the indexing stays in range.
    if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
        return invalid("the signature is not a minisign signature file");
    }
    const auto sig = base64_decode(lines[1]);
    if (!sig || sig->size() != 2 + key_id_size + ed25519_signature_size || (*sig)[0] != 'E') {
        return invalid("the signature is not an Ed25519 minisign signature");
    }
    // The second letter says what was signed: `D` means the BLAKE2b-512 digest of the data, `d`
    // the data itself. The wrong choice would make a good signature fail.
    const bool prehashed = (*sig)[1] == 'D';
    if (!prehashed && (*sig)[1] != 'd') return invalid("the signature uses an unknown minisign algorithm");
    // Comparing ids only gives a clearer message for a wrong key; the id proves nothing, and the
    // verification below decides.
    if (!std::equal(pk.id.begin(), pk.id.end(), sig->begin() + 2)) {
        return invalid("the signature was made with a different key than the configured public key");
    }
    const std::span<const std::uint8_t> signature_bytes(sig->data() + 2 + key_id_size, ed25519_signature_size);

    bool valid = false;
    if (prehashed) {
        const auto digest = blake2b512(data);
        // A digest that could not be computed leaves `valid` false, so it is reported like a
        // mismatch.
        valid = digest && ed25519_verify(pk, signature_bytes, *digest);
    } else {
        valid = ed25519_verify(pk, signature_bytes, data);
    }
    if (!valid) return invalid("the signature does not match the data");

    // The trusted comment is signed together with the signature, so it cannot be swapped.
    const std::string_view trusted = lines[2].substr(trusted_prefix.size());
    const auto global = base64_decode(lines[3]);
    if (!global || global->size() != ed25519_signature_size) return invalid("the signature's global signature is missing");
    // The global signature covers the 64 signature bytes followed by the comment without its
    // prefix or line end. For "trusted comment: v1" that is 64 + 2 = 66 bytes.
    std::vector<std::uint8_t> signed_comment(signature_bytes.begin(), signature_bytes.end());
    signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
    if (!ed25519_verify(pk, *global, signed_comment)) return invalid("the signature's trusted comment does not verify");
    return {};
}

}  // namespace orvane::shell
