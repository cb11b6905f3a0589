/*
 * Stores secrets by account name and hides that an item may sit under one of several service
 * names. keychainLookup() walks the names from keychainReadServices() and saves a hit from an
 * older name again through keychainSave(); keychainRead() reduces the same lookup to its value.
 * Removal goes through a fixed list of its own. Reads, writes and removals reach the store through
 * keychainBackend(), which prefers a backend installed by ScopedKeychainBackend; that installed
 * pointer is shared state without a lock.
 */
#include "account/KeychainStore.h"

#include "api/Configuration.h"
#include "api/ShareBackendConfig.h"
#include "foundation/Logging.h"

#include <memory>

namespace ombrix::account {

OMBRIX_LOG_AREA(lcKeychainStore, "Ombrix.Keychain")

namespace {

// Fixed strings of the build: the production application's identifier and the
// identifier of the earlier internal build.
constexpr const char *kProductionBundleIdentifier = "app.ombrix.desktop";
constexpr const char *kLegacyService = "app.ombrix.Kova";

platform::SecretStore *&installedBackend()
{
    // A function-local static is ready whenever it is first asked for, even during static
    // initialisation. It is returned by reference so that ScopedKeychainBackend can replace it.
    static platform::SecretStore *installed = nullptr;
    return installed;
}

// The share settings (a lower layer) read their secrets through this store, so that
// they are found under the build channel's service names like every other secret.
[[maybe_unused]] const bool kReadsShareSecrets = [] {
    // The initialiser runs for its side effect, and the constant's value is not used. It just
    // registers the reader; the keyring is not touched until a share secret is asked for.
    api::setKeychainShareSecretReader([](QString account) { return keychainRead(std::move(account)); });
    return true;
}();

} // namespace

QString keychainBaseService()
{
    QString fallback = QString::fromUtf8(kProductionBundleIdentifier);
    // The suffix goes on the fallback, not on a configured name. On staging without a configured
    // name the base is "app.ombrix.desktop.Staging", and items are written under
    // "app.ombrix.desktop.Staging.file.v2".
    if (api::buildChannel() == QLatin1String("staging"))
        fallback += QStringLiteral(".Staging");
    return api::infoPlistString(QStringLiteral("OmbrixKeychainService"), fallback);
}

QString keychainCurrentService()
{
    return keychainBaseService() + QStringLiteral(".file.v2");
}

QString keychainLegacyService()
{
    return QString::fromUtf8(kLegacyService);
}

QStringList keychainReadServices()
{
    // The current service has to stay at index 0: keychainLookup() takes a hit at any later index
    // for an old item and copies it forward.
    QStringList services { keychainCurrentService(), keychainBaseService() };
    if (api::buildChannel() == QLatin1String("production"))
        services.append(keychainLegacyService());
    return services;
}

platform::SecretStore &keychainBackend()
{
    // The installed pointer is checked on each call, so a scoped backend takes effect even after
    // the system store has been created, and the system store is used again once the scope ends.
    if (platform::SecretStore *installed = installedBackend())
        return *installed;
    static const std::unique_ptr<platform::SecretStore> system = platform::SecretStore::createSystem();
    return *system;
}

ScopedKeychainBackend::ScopedKeychainBackend(platform::SecretStore &store)
    : m_previous(installedBackend())
{
    // The store is not owned and must outlive this object. Scopes may nest if they end in reverse
    // order, since each one puts back the pointer it found; a null pointer means the system store.
    installedBackend() = &store;
}

ScopedKeychainBackend::~ScopedKeychainBackend()
{
    installedBackend() = m_previous;
}

QCoro::Task<void> keychainSave(QString value, QString account)
{
    try {
        QCoro::Task<void> writing = keychainBackend().write(keychainCurrentService(), account, std::move(value));
        co_await std::move(writing);
    } catch (const platform::SecretStoreError &error) {
        qCWarning(lcKeychainStore).noquote()
            << "could not store" << account << "in the keyring:" << error.userMessage();
        throw;
    }
}

QCoro::Task<std::optional<QString>> keychainRead(QString account)
{
    QCoro::Task<KeychainLookup> looking = keychainLookup(std::move(account));
    co_return (co_await std::move(looking)).value;
}

QCoro::Task<KeychainLookup> keychainLookup(QString account)
{
    const QStringList services = keychainReadServices();
    // Set once any service replies, even with nothing. If the first name throws, the second
    // replies without an item and the third throws, the result is absent, not unanswered.
    bool answered = false;
    for (qsizetype i = 0; i < services.size(); ++i) {
        std::optional<QString> found;
        try {
            QCoro::Task<std::optional<QString>> reading = keychainBackend().read(services.at(i), account);
            found = co_await std::move(reading);
        } catch (const platform::SecretStoreError &) {
            // Locked, refused or no keyring: not found under this name.
            continue;
        }
        answered = true;
        if (!found)
            continue;
        // Index 0 is the place items are written to, so a hit there needs no copy. The value is
        // passed on as a copy, which leaves found intact for the return below.
        if (i > 0) {
            try {
                QCoro::Task<void> copying = keychainSave(*found, account);
                co_await std::move(copying);
            } catch (const platform::SecretStoreError &) {
                // Logged by keychainSave; the value read still stands.
            }
        }
        co_return KeychainLookup { KeychainLookup::Answer::found, std::move(found) };
    }
    co_return KeychainLookup { answered ? KeychainLookup::Answer::absent : KeychainLookup::Answer::unanswered, {} };
}

QCoro::Task<void> keychainRemoveReporting(QString account)
{
    // The older names have to be cleared as well: an item left under one of them would be found by
    // a later lookup and copied forward, bringing the removed secret back.
    const QStringList services { keychainCurrentService(), keychainBaseService(), keychainLegacyService() };
    std::optional<platform::SecretStoreError> first;
    for (const QString &service : services) {
        try {
            QCoro::Task<void> removing = keychainBackend().remove(service, account);
            co_await std::move(removing);
        } catch (const platform::SecretStoreError &error) {
            qCWarning(lcKeychainStore).noquote()
                << "could not remove" << account << "from the keyring:" << error.userMessage();
            // The first error is kept as a copy so that the loop can go on to the remaining
            // services before it is thrown.
            if (!first)
                first = error;
        }
    }
    if (first)
        throw *first;
}

QCoro::Task<void> keychainRemove(QString account)
{
    try {
        QCoro::Task<void> removing = keychainRemoveReporting(std::move(account));
        co_await std::move(removing);
    } catch (const platform::SecretStoreError &) {
        // Logged above; a removal reports nothing to its caller.
    }
}

} // namespace ombrix::account
