/*
 * Keeps secrets in a hash under the pair of service and account. Each operation calls check()
 * before it touches the hash, and since they are coroutines the error is thrown where the task is
 * awaited.
 */
#include "platform/fake/InMemorySecretStore.h"

namespace ombrix::platform {

void InMemorySecretStore::check() const
{
    if (!m_available)
        throw SecretStoreError(SecretStoreError::Kind::Unavailable,
            QStringLiteral("No keyring is available. Start a Secret Service "
                           "provider (such as GNOME Keyring or KWallet) and try again."));
}

QCoro::Task<void> InMemorySecretStore::write(QString service, QString account, QString secret)
{
    check();
    // Replaces a secret already stored under the same pair.
    m_items.insert({ service, account }, secret);
    co_return;
}

QCoro::Task<std::optional<QString>> InMemorySecretStore::read(QString service, QString account)
{
    check();
    auto it = m_items.constFind({ service, account });
    if (it == m_items.constEnd())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<void> InMemorySecretStore::remove(QString service, QString account)
{
    check();
    m_items.remove({ service, account });
    co_return;
}

} // namespace ombrix::platform
