#pragma once

#include <QCoroTask>
#include <QObject>

namespace ombrix::api {
class RemoteAPIClient;
}

namespace ombrix::account {

// The outside accounts linked to the signed-in user. For now it lists none: load()
// settles at once and reset() empties it.
class ConnectionsStore final : public QObject {
    Q_OBJECT
public:
    explicit ConnectionsStore(api::RemoteAPIClient &api, QObject *parent = nullptr)
        : QObject(parent)
        , m_api(api)
    {
    }

    qsizetype connectionCount() const { return 0; }
    QCoro::Task<void> load()
    {
        Q_EMIT changed();
        co_return;
    }
    void reset() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    api::RemoteAPIClient &m_api;
};

} // namespace ombrix::account
