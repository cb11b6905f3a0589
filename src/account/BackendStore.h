#pragma once

#include "account/AuthStore.h"
#include "account/SupabaseAuthClient.h"
#include "api/LocalService.h"

#include <QCoroTask>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace ombrix {
class Clock;
}
namespace ombrix::api {
class RemoteAPIClient;
}

namespace ombrix::account {

class ConnectionsStore;
class TeamStore;

// The root of the account stack, one per process: it owns the session store, the
// hosted API client (whose token provider is the session store), the team store and
// the connections store, forwards every change of them as changed(), and runs the
// account flows (start-up bootstrap, sign-in, sign-up, sign-out, local reset) with
// their follow-up loads and analytics. No flow throws: outcomes show in the stores.
// GUI thread.
class BackendStore final : public QObject {
    Q_OBJECT
public:
    // What the stack is built from.
    struct Setup {
        SupabaseAuthConfig auth;
        QUrl apiBaseURL; // empty: every hosted call fails with "Invalid API URL."
        QNetworkAccessManager *session = nullptr; // null: one of the store's own
        Clock *clock = nullptr; // null: the system clock
        // What else a session's end forgets (the link router's pending requests).
        std::function<void()> sessionEnded;
        // The app's own service on this machine, which the store starts when it does
        // not answer: before the session is restored, and before each sign-in and sign-up.
        std::optional<api::LocalServiceSetup> localService;
    };
    // The configuration of the build channel. An auth base URL that is neither https
    // nor http to a loopback host stays, so that every sign-in call fails with "Invalid
    // auth configuration."; an API override like it counts as one that does not parse.
    // When it names the app's own service on this machine, that is `localService`.
    static Setup configuredSetup();
    // The hosted API's base: the override when it parses and is https or loopback, else
    // the bundle's value under the same rule, else empty. Both refusals are logged.
    static QUrl resolvedAPIBaseURL();

    explicit BackendStore(QObject *parent = nullptr);
    explicit BackendStore(Setup setup, QObject *parent = nullptr);
    ~BackendStore() override;

    AuthStore &auth() const { return *m_auth; }
    TeamStore &team() const { return *m_team; }
    ConnectionsStore &connections() const { return *m_connections; }
    api::RemoteAPIClient &api() const { return *m_api; }

    // Makes sure the app's own service answers (starting it when it does not; the
    // session stays unknown meanwhile, so the sign-in gate shows its spinner), restores
    // the session, then loads teams and connections and identifies the person. When the
    // service cannot be had, the sign-in screen says why, or, for a restored session, a
    // toast that stays.
    QCoro::Task<void> bootstrap();
    QCoro::Task<void> signIn(QString email, QString password);
    QCoro::Task<void> signUp(QString email, QString password);
    // The explicit sign-out (settings, the sign-in screen's verification panel).
    QCoro::Task<void> signOut();
    // Drops the stored session without asking the backend, so the sign-in screen can run.
    QCoro::Task<void> resetSessionLocally();

    // The analytics error kind of a sign-in or sign-up that did not end signed in.
    static QString authFailureKind(const AuthStore::Status &status);

Q_SIGNALS:
    // Any change of the session, the teams or the connections.
    void changed();

private:
    enum class Entry { signIn, signUp };
    QCoro::Task<void> enter(Entry entry, QString email, QString password);
    void afterSessionEnded();
    // The local service's problem, when there is a local service and it cannot be had.
    QCoro::Task<std::optional<QString>> prepareLocalService();

    QNetworkAccessManager *m_session = nullptr;
    std::function<void()> m_sessionEnded;
    std::optional<api::LocalServiceSetup> m_localService;
    std::unique_ptr<AuthStore> m_auth;
    std::unique_ptr<api::RemoteAPIClient> m_api;
    std::unique_ptr<TeamStore> m_team;
    std::unique_ptr<ConnectionsStore> m_connections;
};

} // namespace ombrix::account
