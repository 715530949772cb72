#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "projects/config.h"

namespace orvane::projects {

// Credential secrets: resolving a reference when a test types it, the OS-store copy that the user
// sets (bound to the project's env origins at the time of saving), which fields may be typed, and the
// rows of the project information. Every call reads afresh and may block: run on the blocking pool.

// The credential-store service of test secrets.
inline constexpr std::string_view test_secret_service = "orvane-test";

// Reads the stored text of a test secret by its entry name: the text, nullopt for no entry, or the
// error sentence.
using KeychainReader = std::function<base::Result<std::optional<std::string>>(std::string_view entry_name)>;

// The reader over the program's credential store; a failure reads "could not read the keychain: …".
KeychainReader store_keychain_reader();

// The stored text of a test secret: the secret and the origins it may be typed on.
struct KeychainEntry {
    std::string v;
    std::vector<std::string> origins;
};
std::string keychain_entry_text(const KeychainEntry&);
// nullopt when the text is not an entry this program wrote.
std::optional<KeychainEntry> read_keychain_entry(std::string_view text);

std::string hex_encode(std::span<const std::uint8_t> bytes);
// 16 hex digits of the SHA-256 of the root's canonical path (the text as given when it cannot be
// resolved).
std::string project_key(const std::filesystem::path& root);
std::string keychain_entry_name(const std::filesystem::path& root, std::string_view id);

base::Result<std::string> resolve_credential_secret(const std::filesystem::path& root, const SecretRef& ref,
                                                    std::string_view page_origin, const KeychainReader& reader);

struct SecretStatus {
    bool set = false;
    std::optional<std::vector<std::string>> origins;  // a readable keychain entry's origins
};
SecretStatus secret_status(const std::filesystem::path& root, const SecretRef& ref, const KeychainReader& reader);

// ("password", ref), ("otpSecret", ref), then the secret custom fields in name order.
std::vector<std::pair<std::string, SecretRef>> credential_secret_fields(const Credential&);
base::Result<SecretRef> credential_secret_ref(const Credential&, std::string_view credential_name,
                                              std::string_view field);
std::vector<std::string> credential_field_names(const Credential&);

// What a typable field stands for.
struct TypableValue {
    enum class Kind { Text, Secret, Otp };
    Kind kind = Kind::Text;
    std::string text;  // Kind::Text
    SecretRef ref;     // Kind::Secret, Kind::Otp (the seed)
};
base::Result<TypableValue> check_typable_field(const Credential&, std::string_view credential_name,
                                               std::string_view field);

struct KeychainSecretContext {
    SecretRef ref;
    std::vector<std::string> origins;
};
base::Result<KeychainSecretContext> keychain_secret_context(const std::filesystem::path& root,
                                                            std::string_view credential, std::string_view field);
base::Result<void> save_keychain_secret(const std::filesystem::path& root, std::string_view credential,
                                        std::string_view field, std::string_view value);
base::Result<void> clear_keychain_secret(const std::filesystem::path& root, std::string_view credential,
                                         std::string_view field);

// The masked view of a credential that a call typed: plain configuration text is shown, anything
// else (a secret, a code, a credential or field the project lacks) is the mask.
struct TypedCredentialView {
    bool masked = true;
    std::string shown;
};
TypedCredentialView mask_typed_credential(const std::map<std::string, Credential>* credentials,
                                          const nlohmann::json& args);

}  // namespace orvane::projects
