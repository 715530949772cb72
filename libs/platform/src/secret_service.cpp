#include "platform/secret_service.h"

#include <memory>

#include <libsecret/secret.h>

namespace orvane::platform {
namespace {

struct ValueUnref {
    void operator()(SecretValue* v) const noexcept { secret_value_unref(v); }
};
struct HashUnref {
    void operator()(GHashTable* t) const noexcept { g_hash_table_unref(t); }
};
struct ErrorFree {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Our own schema: items of other programs that happen to use the same attribute names never match.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "app.orvane.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// The attribute table borrows the entry's strings: use it only while the entry lives.
HashPtr attributes(const CredentialEntry& entry) {
    HashPtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(entry.account.c_str()));
    return table;
}

std::unexpected<base::Error> store_error(GError* raw) {
    const ErrorPtr error(raw);
    return base::fail(base::ErrorCode::Unavailable,
                      error ? std::string(error->message) : std::string("the secret service gave no reason"));
}

class SecretServiceBackend final : public CredentialBackend {
public:
    base::Result<std::optional<std::string>> read(const CredentialEntry& entry) override {
        GError* error = nullptr;
        const auto attrs = attributes(entry);
        const ValuePtr value(secret_password_lookupv_binary_sync(schema(), attrs.get(), nullptr, &error));
        if (error) return store_error(error);
        if (!value) return std::optional<std::string>{};
        gsize length = 0;
        const gchar* data = secret_value_get(value.get(), &length);
        return std::optional<std::string>(std::string(data, length));
    }

    base::Result<void> write(const CredentialEntry& entry, std::string_view secret) override {
        GError* error = nullptr;
        const auto attrs = attributes(entry);
        const ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        const std::string label = entry.account + "." + entry.service;
        const gboolean stored = secret_password_storev_binary_sync(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                                   label.c_str(), value.get(), nullptr, &error);
        if (error || !stored) return store_error(error);
        return {};
    }

    base::Result<void> remove(const CredentialEntry& entry) override {
        GError* error = nullptr;
        const auto attrs = attributes(entry);
        // FALSE without an error means there was nothing to remove.
        secret_password_clearv_sync(schema(), attrs.get(), nullptr, &error);
        if (error) return store_error(error);
        return {};
    }
};

}  // namespace

std::shared_ptr<CredentialBackend> make_secret_service_backend() { return std::make_shared<SecretServiceBackend>(); }

}  // namespace orvane::platform
