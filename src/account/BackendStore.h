#pragma once

#include <QCoroTask>
#include <QObject>

namespace ombrix::account {

// The root of the account stack (session, teams, connections). GUI-thread store, one
// per process. Until accounts are wired in, it holds nothing and bootstrap() does nothing.
class BackendStore final : public QObject {
    Q_OBJECT
public:
    explicit BackendStore(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    // Restores the signed-in session and loads the account's data.
    QCoro::Task<void> bootstrap() { co_return; }
};

} // namespace ombrix::account
