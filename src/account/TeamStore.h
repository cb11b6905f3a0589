#pragma once

#include <QCoroTask>
#include <QObject>

namespace ombrix::api {
class RemoteAPIClient;
}

namespace ombrix::account {

// The team workspaces of the signed-in user. For now it holds no team: loadTeams()
// settles at once and reset() empties it.
class TeamStore final : public QObject {
    Q_OBJECT
public:
    explicit TeamStore(api::RemoteAPIClient &api, QObject *parent = nullptr)
        : QObject(parent)
        , m_api(api)
    {
    }

    qsizetype teamCount() const { return 0; }
    QCoro::Task<void> loadTeams()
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
