#pragma once
#include <memory>

#include "platform/credential_store.h"

namespace orvane::platform {

// The freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret: one item per entry in
// the default collection, under the program's own schema with the attributes "service" and
// "account", so `secret-tool lookup service <service> account <key>` finds it. Without a reachable
// service every call fails with its error; nothing is ever written anywhere else.
std::shared_ptr<CredentialBackend> make_secret_service_backend();

}  // namespace orvane::platform
