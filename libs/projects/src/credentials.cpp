/*
 * Looks up, saves, clears and masks the secrets that a project's credentials point to. A SecretRef
 * names its source (the keychain, an environment variable or the local secrets file), and the
 * functions that reach a secret branch on that kind. Saving and clearing both start in
 * keychain_secret_context, which finds the ref in the config. check_typable_field decides what a
 * field may yield without reading any secret, while resolve_credential_secret fetches the value
 * behind a ref. A keychain entry holds the value together with the origins it was saved for, so
 * both are replaced in one write.
 */
#include "projects/credentials.h"

#include <cstdlib>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "base/encoding.h"
#include "base/json.h"
#include "base/json_write.h"
#include "base/unicode.h"
#include "pagedata/mask.h"
#include "platform/credential_store.h"
#include "platform/errors.h"
#include "projects/errors.h"
#include "projects/local_secrets.h"

namespace orvane::projects {
namespace fs = std::filesystem;

// Keeps three outcomes apart for callers: an error, an entry that does not exist (an empty
// optional inside a good result) and the stored text. Errors other than a locked keyring are
// folded into errors::keychain with the store's message.
KeychainReader store_keychain_reader() {
    return [](std::string_view entry_name) -> base::Result<std::optional<std::string>> {
        auto value = platform::keychain_get(test_secret_service, entry_name);
        // A locked keyring keeps its own code and sentence (unlock it in the window): not a failure.
        if (!value && base::has_code(value.error(), platform::errors::keyring_locked))
            return std::unexpected(std::move(value).error());
        if (!value)
            return base::fail(errors::keychain, fmt::format("could not read the keychain: {}", value.error().message));
        return std::move(*value);
    };
}

// Writes the object form only. read_keychain_entry must keep accepting it, or secrets already
// saved would be refused.
std::string keychain_entry_text(const KeychainEntry& entry) {
    nlohmann::ordered_json doc = {{"v", entry.v}, {"origins", entry.origins}};
    return base::write_json(doc);
}

// Accepts two shapes with the same meaning: an object with "v" and "origins", or a two-element
// array holding the value first and the origins second. Additional object keys are ignored, but an
// array of any other length is refused.
std::optional<KeychainEntry> read_keychain_entry(std::string_view text) {
    const auto parsed = base::parse_json(text);
    if (!parsed) return std::nullopt;
    const nlohmann::json& doc = *parsed;
    const nlohmann::json* v = nullptr;
    const nlohmann::json* origins = nullptr;
    if (doc.is_object()) {
        const auto vi = doc.find("v");
        const auto oi = doc.find("origins");
        if (vi == doc.end() || oi == doc.end()) return std::nullopt;
        v = &*vi;
        origins = &*oi;
    } else if (doc.is_array() && doc.size() == 2) {
        v = &doc[0];
        origins = &doc[1];
    } else {
        return std::nullopt;
    }
    if (!v->is_string() || !origins->is_array()) return std::nullopt;
    KeychainEntry entry{v->get<std::string>(), {}};
    for (const auto& origin : *origins) {
        // One origin of the wrong type refuses the whole entry instead of quietly shortening its
        // list.
        if (!origin.is_string()) return std::nullopt;
        entry.origins.push_back(origin.get<std::string>());
    }
    return entry;
}

std::string hex_encode(std::span<const std::uint8_t> bytes) { return base::to_hex(bytes); }

// Entries are found again only by this key, so a change to the text hashed here or to the digest
// length would leave saved entries unreachable.
std::string project_key(const fs::path& root) {
    std::error_code ec;
    // Resolves symlinks and relative parts, so different spellings of one folder share a key. When
    // that fails, for example because the folder does not exist, the root is hashed as it was
    // given.
    const fs::path canonical = fs::canonical(root, ec);
    const std::string text = base::decode_utf8_lossy(ec ? root.string() : canonical.string());
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // The first 8 of the 32 digest bytes give a key of 16 hex digits.
    return hex_encode(std::span(digest, 8));
}

// The project key keeps equal ids in different projects apart. An id of "db" gives 16 hex digits,
// a colon and "db", 19 characters in all.
std::string keychain_entry_name(const fs::path& root, std::string_view id) {
    return project_key(root) + ":" + std::string(id);
}

namespace {

// The variable's value when it is set, valid UTF-8 and not empty.
std::optional<std::string> env_value(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value || !*value || !base::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

}  // namespace

// Fetches the secret's text for use on page_origin. The origin is compared for keychain secrets,
// the one kind that stores a list of origins; the other two branches do not read it.
// secret_not_set means there is no value to use, while secret_refused means a keychain entry
// exists but may not be used here.
base::Result<std::string> resolve_credential_secret(const fs::path& root, const SecretRef& ref,
                                                    std::string_view page_origin, const KeychainReader& reader) {
    switch (ref.kind) {
    case SecretRef::Kind::Keychain: {
        auto stored = reader(keychain_entry_name(root, ref.value));
        if (!stored) return std::unexpected(std::move(stored.error()));
        // The outer result was checked above for a failed read; this checks the inner optional for
        // an entry that does not exist. Both must pass before the double dereference below.
        if (!*stored) {
            return base::fail(errors::secret_not_set,
                              fmt::format("the keychain secret {} is not set: set it in Orvane → Tests → Credentials",
                                          quote_text(ref.value)));
        }
        auto entry = read_keychain_entry(**stored);
        if (!entry) {
            return base::fail(errors::secret_refused,
                              fmt::format("the keychain secret {} is not one Orvane saved: set it again in Orvane",
                                          quote_text(ref.value)));
        }
        // Origins are compared as exact text, so another scheme or port is another origin. An
        // entry with an empty list matches no page and falls through to the refusal.
        for (const auto& origin : entry->origins) {
            if (origin == page_origin) return std::move(entry->v);
        }
        std::string origins;
        // Joins the origins for the message: two entries A and B become "A, B". The separator is
        // left out while the text is still empty.
        for (const auto& origin : entry->origins) origins += (origins.empty() ? "" : ", ") + origin;
        return base::fail(
            errors::secret_refused,
            fmt::format(
                "the keychain secret {} was saved for {} and is never typed on {}: save it again in Orvane to allow this "
                "origin",
                quote_text(ref.value), origins.empty() ? "no origin" : origins, page_origin));
    }
    case SecretRef::Kind::Env: {
        // An unset variable, an empty one and one that is not valid UTF-8 all end in the same
        // secret_not_set error.
        if (auto value = env_value(ref.value)) return std::move(*value);
        return base::fail(errors::secret_not_set,
                          fmt::format("the environment variable {} is not set in Orvane's process", ref.value));
    }
    case SecretRef::Kind::Local: {
        auto secrets = read_local_secrets(root);
        if (!secrets) return std::unexpected(std::move(secrets.error()));
        const auto it = secrets->find(ref.value);
        if (it == secrets->end())
            return base::fail(errors::secret_not_set,
                              fmt::format("{} has no key {}", secrets_local_path, quote_text(ref.value)));
        return it->second;
    }
    }
    // Reached only when kind holds a value outside the cases above.
    return base::fail(errors::invalid_config, std::string("unknown secret source"));
}

// Reports whether a secret is there without returning its value or an error. A failed read, a
// locked keyring, a missing entry and an unreadable one all return the status as it was
// constructed, so a caller that needs the reason has to use resolve_credential_secret.
SecretStatus secret_status(const fs::path& root, const SecretRef& ref, const KeychainReader& reader) {
    SecretStatus status;
    switch (ref.kind) {
    case SecretRef::Kind::Keychain: {
        auto stored = reader(keychain_entry_name(root, ref.value));
        if (!stored || !*stored) return status;
        auto entry = read_keychain_entry(**stored);
        if (!entry) return status;
        // Set only once the entry has parsed. It does not promise that the secret can be used on a
        // given page: that depends on the origins handed over next.
        status.set = true;
        status.origins = std::move(entry->origins);
        return status;
    }
    case SecretRef::Kind::Env: status.set = env_value(ref.value).has_value(); return status;
    case SecretRef::Kind::Local: {
        const auto secrets = read_local_secrets(root);
        // A local secrets file that cannot be read counts as not set, since the left side stops
        // the lookup.
        status.set = secrets && secrets->contains(ref.value);
        return status;
    }
    }
    return status;
}

// Lists the fields backed by a SecretRef under their config names. The username and custom fields
// holding plain text are left out, so they can be neither saved nor cleared as secrets.
std::vector<std::pair<std::string, SecretRef>> credential_secret_fields(const Credential& credential) {
    std::vector<std::pair<std::string, SecretRef>> out;
    if (credential.password) out.emplace_back("password", *credential.password);
    if (credential.otp_secret) out.emplace_back("otpSecret", *credential.otp_secret);
    for (const auto& [name, field] : credential.fields) {
        if (const auto* ref = std::get_if<SecretRef>(&field)) out.emplace_back(name, *ref);
    }
    return out;
}

// Takes the first field with a matching name. The built-in fields are listed first, so "password"
// finds the credential's own password before a custom field of that name.
base::Result<SecretRef> credential_secret_ref(const Credential& credential, std::string_view credential_name,
                                              std::string_view field) {
    for (auto& [name, ref] : credential_secret_fields(credential)) {
        if (name == field) return std::move(ref);
    }
    return base::fail(errors::unknown_credential,
                      fmt::format("credential «{}» has no secret field {}", credential_name, quote_text(field)));
}

// Names the fields as a caller asks for them when typing. The seed appears as "otp", which
// check_typable_field accepts, and not as the "otpSecret" used by credential_secret_fields.
std::vector<std::string> credential_field_names(const Credential& credential) {
    std::vector<std::string> names;
    if (credential.username) names.emplace_back("username");
    if (credential.password) names.emplace_back("password");
    if (credential.otp_secret) names.emplace_back("otp");
    for (const auto& [name, field] : credential.fields) names.push_back(name);
    return names;
}

// Sorts a field into one of three kinds: Text carries the plain value, Secret carries a ref still
// to be resolved, and Otp carries the ref of the seed from which a code is made. Since no secret
// is read here, mask_typed_credential can use the same decision for display.
base::Result<TypableValue> check_typable_field(const Credential& credential, std::string_view credential_name,
                                               std::string_view field) {
    if (field == "otp" && credential.otp_secret) return TypableValue{TypableValue::Kind::Otp, {}, *credential.otp_secret};
    // Comes before the custom fields, so the seed's name is refused even if the credential has no
    // seed or has a custom field called "otpSecret".
    if (field == "otpSecret") {
        return base::fail(errors::secret_refused,
                          std::string("the OTP seed is never typed: use field: 'otp' for the current one-time code"));
    }
    if (field == "username" && credential.username) return TypableValue{TypableValue::Kind::Text, *credential.username, {}};
    if (field == "password" && credential.password) return TypableValue{TypableValue::Kind::Secret, {}, *credential.password};
    // Built-in names do not fall back to custom fields. A credential with no password but a custom
    // field called "password" gets the unknown field error below.
    if (field != "otp" && field != "username" && field != "password") {
        if (const auto it = credential.fields.find(std::string(field)); it != credential.fields.end()) {
            if (const auto* text = std::get_if<std::string>(&it->second)) return TypableValue{TypableValue::Kind::Text, *text, {}};
            return TypableValue{TypableValue::Kind::Secret, {}, std::get<SecretRef>(it->second)};
        }
    }
    std::string names;
    for (const auto& name : credential_field_names(credential)) names += (names.empty() ? "" : ", ") + name;
    return base::fail(errors::unknown_credential,
                      fmt::format("credential «{}» has no {}: it has {}", credential_name, field, names));
}

// Shared first step of saving and clearing. It reads the config on each call, so the ref and the
// origins match the file as it is now.
base::Result<KeychainSecretContext> keychain_secret_context(const fs::path& root, std::string_view credential,
                                                            std::string_view field) {
    auto config = read_project_config(root);
    if (!config) return std::unexpected(std::move(config.error()));
    // A config that could not be read has returned above; an empty optional here means that there
    // is no config file.
    if (!*config) return base::fail(errors::no_config, std::string("this project has no .orvane/config.json"));
    const auto it = (*config)->credentials.find(std::string(credential));
    if (it == (*config)->credentials.end()) {
        return base::fail(errors::unknown_credential,
                          fmt::format("no credential {} in .orvane/config.json", quote_text(credential)));
    }
    auto ref = credential_secret_ref(it->second, credential, field);
    if (!ref) return std::unexpected(std::move(ref.error()));
    // The origins come from the envs at this moment. Saving copies them into the keychain entry,
    // so an env origin added later is not allowed until the secret is saved again.
    return KeychainSecretContext{std::move(*ref), env_origins(**config)};
}

// Writes the value to the source the config names. The caller does not choose the source, and a
// field that is not a secret fails in the lookup before anything is written.
base::Result<void> save_keychain_secret(const fs::path& root, std::string_view credential, std::string_view field,
                                        std::string_view value) {
    auto context = keychain_secret_context(root, credential, field);
    if (!context) return std::unexpected(std::move(context.error()));
    const SecretRef& ref = context->ref;
    switch (ref.kind) {
    case SecretRef::Kind::Keychain: {
        // An entry without origins would be refused on every page by resolve_credential_secret, so
        // nothing is stored.
        if (context->origins.empty()) {
            return base::fail(
                errors::secret_refused,
                std::string(
                    "add an env with a baseUrl to .orvane/config.json first: a keychain secret is only ever typed on the "
                    "project's env origins"));
        }
        // The new list replaces the old one and is not merged with it, so origins that have left
        // the config lose access on the next save.
        const std::string text = keychain_entry_text({std::string(value), context->origins});
        if (auto saved = platform::keychain_set(test_secret_service, keychain_entry_name(root, ref.value), text); !saved) {
            return base::fail(errors::keychain,
                              fmt::format("could not save to the keychain: {}", saved.error().message));
        }
        return {};
    }
    // A variable belongs to the environment Orvane was started in, so it is reported and not
    // changed here.
    case SecretRef::Kind::Env:
        return base::fail(errors::secret_refused,
                          fmt::format("{} comes from the environment variable {}: set it before starting Orvane", field,
                                      ref.value));
    case SecretRef::Kind::Local: return set_local_secret(root, ref.value, std::string(value));
    }
    return {};
}

// Finds the entry through the config just as saving does, so the credential and its field must
// still be there: clear the secret before removing them.
base::Result<void> clear_keychain_secret(const fs::path& root, std::string_view credential, std::string_view field) {
    auto context = keychain_secret_context(root, credential, field);
    if (!context) return std::unexpected(std::move(context.error()));
    const SecretRef& ref = context->ref;
    switch (ref.kind) {
    case SecretRef::Kind::Keychain: {
        auto removed = platform::credential_store()->credential_delete(test_secret_service,
                                                                       keychain_entry_name(root, ref.value));
        if (!removed)
            return base::fail(errors::keychain,
                              fmt::format("could not clear the keychain entry: {}", removed.error().message));
        return {};
    }
    case SecretRef::Kind::Env:
        return base::fail(errors::secret_refused,
                          fmt::format("{} comes from the environment variable {}: unset it outside Orvane", field,
                                      ref.value));
    // No value asks for the key to be removed, where save_keychain_secret passes the text to
    // store.
    case SecretRef::Kind::Local: return set_local_secret(root, ref.value, std::nullopt);
    }
    return {};
}

// Chooses what to show for a typed credential. Plain text is shown only when the field is found
// and proves to be Text; missing credentials, an unknown name, a refused field, a Secret and an
// Otp all give the mask.
TypedCredentialView mask_typed_credential(const std::map<std::string, Credential>* credentials,
                                          const nlohmann::json& args) {
    const auto masked = [] { return TypedCredentialView{true, std::string(pagedata::typed_secret_mask)}; };
    // Defaulting to "password" makes arguments without a usable field end in the mask: that field
    // is either a Secret or an error, never Text.
    std::string name, field = "password";
    if (args.is_object()) {
        if (const auto it = args.find("credential"); it != args.end() && it->is_string()) name = it->get<std::string>();
        if (const auto it = args.find("field"); it != args.end() && it->is_string()) field = it->get<std::string>();
    }
    if (!credentials) return masked();
    const auto it = credentials->find(name);
    if (it == credentials->end()) return masked();
    const auto typable = check_typable_field(it->second, name, field);
    if (typable && typable->kind == TypableValue::Kind::Text) return {false, typable->text};
    return masked();
}

}  // namespace orvane::projects
