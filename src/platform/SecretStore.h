#pragma once

#include "foundation/Error.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace ombrix::platform {

// The kinds of SecretStoreError.
enum class SecretStoreErrorKind { Unavailable, AccessDenied, Other };

class SecretStoreError : public KindedError<SecretStoreErrorKind> {
public:
    using Kind = SecretStoreErrorKind;
    SecretStoreError(Kind kind, QString message)
        : KindedError(kind, std::move(message))
    {
    }
};

// Generic passwords by service and account. On Linux this is the Secret Service
// (libsecret); when none runs, every call fails with Kind::Unavailable and the
// secret is never written anywhere else. Secret values never reach a log line.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual QCoro::Task<void> write(QString service, QString account, QString secret) = 0;
    // nullopt when no item exists.
    virtual QCoro::Task<std::optional<QString>> read(QString service, QString account) = 0;
    // Removing an item that does not exist succeeds.
    virtual QCoro::Task<void> remove(QString service, QString account) = 0;

    // The Secret Service implementation.
    static std::unique_ptr<SecretStore> createSystem();
};

} // namespace ombrix::platform
