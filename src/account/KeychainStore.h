#pragma once

#include "platform/SecretStore.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

// The keychain store: every secret the application keeps (session tokens, the keys
// of the user's own share backend and speech providers) is a string under an account
// name in the Secret Service, never in the user defaults, a file or a log line.
//
// Items are written under one service name (the current one) and read from three,
// newest first, so that items left by earlier builds are found: the current service,
// the base service and, on the production channel only, the legacy service. A hit
// under an older name is copied forward to the current one and left where it was;
// keychainRemove deletes the account under all three names on every channel.
//
// The share backend settings (api/ShareBackendConfig.h) read the keys of the user's
// own backends through keychainRead: the store installs itself as their reader.
//
// No call ever raises an unlock prompt: a locked, refusing or absent Secret Service
// reads as an absent item and removes nothing. A save is one replacing write.
// GUI thread (the Secret Service is reached over the session bus).
namespace ombrix::account {

// The build channel's base service: "OmbrixKeychainService" of the bundle, else the
// production bundle identifier (with ".Staging" on the staging channel).
QString keychainBaseService();
// Where items are written: the base service followed by ".file.v2".
QString keychainCurrentService();
// The service of the earlier internal build.
QString keychainLegacyService();
// The services keychainRead searches, in order.
QStringList keychainReadServices();

// What one keychain lookup found: the item, the keyring's answer that there is none, or
// no answer (the keyring is locked, refuses or is absent, under every service name).
struct KeychainLookup {
    enum class Answer { found, absent, unanswered };
    Answer answer = Answer::unanswered;
    std::optional<QString> value; // found
};

// Stores `value` for `account` in the current service, replacing what was there.
// Throws platform::SecretStoreError when it cannot be written (no keyring, access
// refused); the failure is logged without the value.
QCoro::Task<void> keychainSave(QString value, QString account);
// The stored string, or none when no service holds a readable item for `account`.
QCoro::Task<std::optional<QString>> keychainRead(QString account);
// The same read, telling an absent item from a keyring that did not answer: found as
// soon as one service has it (copied forward as above); absent when at least one service
// answered and none has it; unanswered when no service answered at all.
QCoro::Task<KeychainLookup> keychainLookup(QString account);
// Deletes the account's item under every service. Never throws.
QCoro::Task<void> keychainRemove(QString account);
// The same, for a caller that reports the outcome: every service is still tried, then
// the first platform::SecretStoreError met is thrown.
QCoro::Task<void> keychainRemoveReporting(QString account);

// The store the functions use: the Secret Service, made on first use.
platform::SecretStore &keychainBackend();

// Installs `store` as the keychain's store while it lives (tests).
class ScopedKeychainBackend {
public:
    explicit ScopedKeychainBackend(platform::SecretStore &store);
    ~ScopedKeychainBackend();
    ScopedKeychainBackend(const ScopedKeychainBackend &) = delete;
    ScopedKeychainBackend &operator=(const ScopedKeychainBackend &) = delete;

private:
    platform::SecretStore *m_previous;
};

// The fixed account names.
namespace keychainAccount {
inline constexpr const char *kAccessToken = "hollowpineAccessToken";
inline constexpr const char *kRefreshToken = "hollowpineRefreshToken";
inline constexpr const char *kCustomSupabaseAnonKey = "customSupabaseAnonKey";
inline constexpr const char *kLegacySupabaseAnonKey = "supabaseAnonKey";
inline constexpr const char *kBYOBackendBearerToken = "byoBackendBearerToken";
} // namespace keychainAccount

} // namespace ombrix::account
