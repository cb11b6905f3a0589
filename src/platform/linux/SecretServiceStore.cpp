#include "platform/SecretStore.h"

#include "foundation/Logging.h"

#include <qt6keychain/keychain.h>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <utility>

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

// The end of one keychain job, awaited by the coroutine that owns the job.
struct JobEnd {
    bool finished = false;
    std::coroutine_handle<> waiter;
};

struct JobEndAwaiter {
    std::shared_ptr<JobEnd> end;
    bool await_ready() const noexcept { return end->finished; }
    void await_suspend(std::coroutine_handle<> handle) { end->waiter = handle; }
    void await_resume() const noexcept { }
};

// Runs a job that lives in the caller's coroutine frame. The caller resumes from the
// event loop, never inside the job's "finished" signal: the job still works on itself
// after emitting it, and the caller's frame, the job with it, may end as soon as the
// caller resumes. Listening starts before the job does, so a job that finishes inside
// start() is not missed.
template <typename Job> QCoro::Task<void> runJob(Job &job)
{
    job.setAutoDelete(false);
    auto end = std::make_shared<JobEnd>();
    QObject::connect(&job, &QKeychain::Job::finished, &job, [end] {
        QTimer::singleShot(0, [end] {
            end->finished = true;
            if (auto waiter = std::exchange(end->waiter, {}))
                waiter.resume();
        });
    });
    job.start();
    JobEndAwaiter waiting { end };
    co_await waiting;
}

class SecretServiceStore final : public SecretStore {
public:
    QCoro::Task<void> write(QString service, QString account, QString secret) override
    {
        QKeychain::WritePasswordJob job(service);
        job.setInsecureFallback(false);
        job.setKey(account);
        job.setTextData(secret);
        // Named: GCC 12 destroys a temporary of a co_await expression twice.
        QCoro::Task<void> running = runJob(job);
        co_await std::move(running);
        if (job.error() != QKeychain::NoError)
            throw toError(job.error(), job.errorString());
    }

    QCoro::Task<std::optional<QString>> read(QString service, QString account) override
    {
        QKeychain::ReadPasswordJob job(service);
        job.setInsecureFallback(false);
        job.setKey(account);
        // Named: GCC 12 destroys a temporary of a co_await expression twice.
        QCoro::Task<void> running = runJob(job);
        co_await std::move(running);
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
        // Named: GCC 12 destroys a temporary of a co_await expression twice.
        QCoro::Task<void> running = runJob(job);
        co_await std::move(running);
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
