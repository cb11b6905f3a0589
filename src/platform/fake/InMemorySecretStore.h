#pragma once

#include "platform/SecretStore.h"

#include <QHash>
#include <QPair>

namespace ombrix::platform {

// A keyring in memory for unit tests. `setAvailable(false)` makes every call fail
// as a missing Secret Service does.
class InMemorySecretStore final : public SecretStore {
public:
    QCoro::Task<void> write(QString service, QString account, QString secret) override;
    QCoro::Task<std::optional<QString>> read(QString service, QString account) override;
    QCoro::Task<void> remove(QString service, QString account) override;

    void setAvailable(bool available) { m_available = available; }
    int itemCount() const { return static_cast<int>(m_items.size()); }

private:
    void check() const;
    bool m_available = true;
    QHash<QPair<QString, QString>, QString> m_items;
};

} // namespace ombrix::platform
