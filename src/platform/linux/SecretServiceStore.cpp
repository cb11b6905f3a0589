#include "platform/SecretStore.h"

#include "foundation/Logging.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

namespace ombrix::platform {

OMBRIX_LOG_AREA(lcKeychain, "Ombrix.Keychain")

namespace {

SecretStoreError toError(QKeychain::Error error, const QString &text)
{
    switch (error) {
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return SecretStoreError(
            SecretStoreError::Kind::AccessDenied, QStringLiteral("Access to the keyring was denied."));
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError:
    default:
        // QtKeychain reports a missing Secret Service as a generic failure: treat any
        // failure as "no keyring available".
        qCWarning(lcKeychain) << "keyring operation failed:" << text;
        return SecretStoreError(SecretStoreError::Kind::Unavailable,
            QStringLiteral("No keyring is available. Start a Secret Service "
                           "provider (such as GNOME Keyring or KWallet) and try again."));
    }
}

template <typename Job> QCoro::Task<void> runJob(Job &job)
{
    job.setAutoDelete(false);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
}

class SecretServiceStore final : public SecretStore {
public:
    QCoro::Task<void> write(QString service, QString account, QString secret) override
    {
        QKeychain::WritePasswordJob job(service);
        job.setInsecureFallback(false);
        job.setKey(account);
        job.setTextData(secret);
        co_await runJob(job);
        if (job.error() != QKeychain::NoError)
            throw toError(job.error(), job.errorString());
    }

    QCoro::Task<std::optional<QString>> read(QString service, QString account) override
    {
        QKeychain::ReadPasswordJob job(service);
        job.setInsecureFallback(false);
        job.setKey(account);
        co_await runJob(job);
        if (job.error() == QKeychain::EntryNotFound)
            co_return std::nullopt;
        if (job.error() != QKeychain::NoError)
            throw toError(job.error(), job.errorString());
        co_return job.textData();
    }

    QCoro::Task<void> remove(QString service, QString account) override
    {
        QKeychain::DeletePasswordJob job(service);
        job.setInsecureFallback(false);
        job.setKey(account);
        co_await runJob(job);
        if (job.error() == QKeychain::EntryNotFound)
            co_return;
        if (job.error() != QKeychain::NoError)
            throw toError(job.error(), job.errorString());
    }
};

} // namespace

std::unique_ptr<SecretStore> SecretStore::createSystem()
{
    return std::make_unique<SecretServiceStore>();
}

} // namespace ombrix::platform
