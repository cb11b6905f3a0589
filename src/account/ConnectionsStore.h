#pragma once

#include "account/LoadState.h"
#include "api/TeamRecords.h"
#include "foundation/Clock.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace ombrix::api {
class RemoteAPIClient;
}
namespace ombrix::app {
class ToastCenter;
}
namespace ombrix::platform {
class DesktopOpener;
}

namespace ombrix::account {

// The outside accounts linked to the signed-in user, as GET "/me/connections" reports
// them (the only truth), and the two changes the user can make: linking X and removing
// a link. The app is not the OAuth client: the hosted service runs the authorisation
// with X and the app never holds an X token. Connecting opens the service's https
// authorisation page in the browser; its outcome comes back as an unauthenticated
// "oauth-callback" link, so a callback is only a hint: it ends the flow only when it
// names this store's pending provider within the flow's lifetime and carries the
// "state" of the page opened (a page without one is answered by no link: any program
// can open a link of the scheme). Any other callback only reloads the list. A flow
// nobody answers ends by itself after its lifetime (on the store's clock).
//
// GUI-thread store; never throws to callers (outcomes land in loadState, lastError or
// a toast); every write of a published value notifies, also of an equal value.
class ConnectionsStore final : public QObject {
    Q_OBJECT
public:
    using LoadState = account::LoadState;

    struct Environment {
        platform::DesktopOpener *opener = nullptr; // null: the desktop's
        Clock *clock = nullptr; // null: the system clock
        app::ToastCenter *toasts = nullptr; // null: the shared centre
    };

    explicit ConnectionsStore(api::RemoteAPIClient &api, QObject *parent = nullptr);
    ConnectionsStore(api::RemoteAPIClient &api, Environment environment, QObject *parent = nullptr);
    ~ConnectionsStore() override;

    const QList<api::KovaConnection> &connections() const { return m_connections; }
    qsizetype connectionCount() const { return m_connections.size(); }
    const LoadState &loadState() const { return m_loadState; }
    const std::optional<QString> &pendingProvider() const { return m_pendingProvider; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    bool isTwitterConnected() const;

    QCoro::Task<void> load();
    void reset();
    // Starts the X authorisation; true when the browser was asked to open its page.
    QCoro::Task<bool> connect();
    QCoro::Task<void> handleOAuthCallback(
        QString provider, QString status, std::optional<QString> state = std::nullopt);
    QCoro::Task<void> disconnect(QString provider);

Q_SIGNALS:
    void connectionsChanged();
    void loadStateChanged();
    void pendingProviderChanged();
    void lastErrorChanged();
    void changed();

private:
    struct Flow {
        QString provider;
        std::optional<QString> state; // "state" of the page opened
        qint64 startedAtMs = 0;
        qint64 lifetimeMs = 0;
        TimerHandle expiry;
    };
    template <typename T> void publish(T &field, T value, void (ConnectionsStore::*signal)());
    void endFlow();
    void reloadDetached();

    api::RemoteAPIClient &m_api;
    platform::DesktopOpener *m_opener;
    Clock &m_clock;
    app::ToastCenter *m_toasts;
    QList<api::KovaConnection> m_connections;
    LoadState m_loadState;
    std::optional<QString> m_pendingProvider;
    std::optional<QString> m_lastError;
    std::optional<Flow> m_flow;
};

} // namespace ombrix::account
