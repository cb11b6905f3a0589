#pragma once

#include "account/KeychainStore.h"
#include "api/ShareBackendConfig.h"

namespace ombrix::test {

// The share settings read their secrets through the keychain store, as the
// application wires them (and so from the keyring fake the fixture installs).
struct ShareSecretsFromKeychain {
    ShareSecretsFromKeychain()
    {
        api::setShareSecretReader([](QString account) { return account::keychainRead(std::move(account)); });
    }
    ~ShareSecretsFromKeychain() { api::setShareSecretReader({}); }
    ShareSecretsFromKeychain(const ShareSecretsFromKeychain &) = delete;
    ShareSecretsFromKeychain &operator=(const ShareSecretsFromKeychain &) = delete;
};

} // namespace ombrix::test
