/*
 * Builds the surroundings an account test runs in: a temporary home, an in-memory keyring
 * installed as the keychain backend, an auth peer, and recorders for analytics and log lines. A
 * test seeds state with storeSession, makes a store that talks to the peer, then reads the outcome
 * back from the keyring, the defaults and the peer's request counts. Two keyring wrappers forward
 * to an inner store and put a wait in front of some calls. Stack adds a hosted API peer, a router
 * and a BackendStore on top. Objects here hold references to one another, so the order in which
 * members are declared matters.
 */
#pragma once

#include "account/AuthStore.h"
#include "account/BackendStore.h"
#include "account/KeychainStore.h"
#include "agent/KovaDeepLink.h"
#include "agent/RequestOrigin.h"
#include "app/RecordingAnalyticsSink.h"
#include "AuthPeer.h"
#include "foundation/Async.h"
#include "foundation/Json.h"
#include "foundation/Logging.h"
#include "foundation/UserDefaults.h"
#include "platform/BundleInfo.h"
#include "platform/fake/InMemorySecretStore.h"
#include "TempHome.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>

#include <chrono>
#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

namespace ombrix::test {

// A keyring whose reads take `delay` on a clock, to play a Secret Service that hangs.
class SlowSecretStore final : public platform::SecretStore {
public:
    // Keeps references only: the inner store and the clock must outlive this object and any read
    // still sleeping on the clock.
    SlowSecretStore(platform::SecretStore &inner, Clock &clock, std::chrono::milliseconds delay)
        : m_inner(inner)
        , m_clock(clock)
        , m_delay(delay)
    {
    }
    QCoro::Task<void> write(QString service, QString account, QString secret) override
    {
        // Writes and removals go straight through; only reads are slowed.
        QCoro::Task<void> writing = m_inner.write(service, account, secret);
        co_await std::move(writing);
    }
    QCoro::Task<std::optional<QString>> read(QString service, QString account) override
    {
        // The sleep comes before the inner read, so the answer shows the keyring as it is when the
        // delay ends, not as it was at the call.
        auto sleeping = sleepFor(m_clock, m_delay);
        co_await sleeping;
        // Counted once the delay is over, even if the caller has stopped waiting, so a test can
        // tell that an abandoned read still ran on.
        ++finishedReads;
        QCoro::Task<std::optional<QString>> reading = m_inner.read(service, account);
        co_return co_await std::move(reading);
    }
    QCoro::Task<void> remove(QString service, QString account) override
    {
        QCoro::Task<void> removing = m_inner.remove(service, account);
        co_await std::move(removing);
    }

    int finishedReads = 0;

private:
    platform::SecretStore &m_inner;
    Clock &m_clock;
    std::chrono::milliseconds m_delay;
};

// A keyring whose writes and removals, while held, wait until the test releases them:
// a Secret Service that has not answered yet, without a clock.
class HeldSecretStore final : public platform::SecretStore {
public:
    explicit HeldSecretStore(platform::SecretStore &inner)
        : m_inner(inner)
    {
    }
    void hold() { m_held = true; }
    // Lets every waiting change go on, in the order they came, and later ones at once.
    void release()
    {
        // The flag drops first, so a change started by a resumed coroutine passes at once. The
        // list is emptied before the loop, because a coroutine that waits again would otherwise
        // grow the vector while it is being walked.
        m_held = false;
        for (std::coroutine_handle<> waiting : std::exchange(m_waiting, {}))
            waiting.resume();
    }
    // Falls to 0 as release() takes the list, which is before the resumed changes have finished.
    int waitingChanges() const { return int(m_waiting.size()); }

    QCoro::Task<void> write(QString service, QString account, QString secret) override
    {
        Wait waiting { this };
        co_await waiting;
        QCoro::Task<void> writing = m_inner.write(service, account, secret);
        co_await std::move(writing);
    }
    QCoro::Task<std::optional<QString>> read(QString service, QString account) override
    {
        // Reads are not held: while a write waits, a read still returns the value from before it.
        QCoro::Task<std::optional<QString>> reading = m_inner.read(service, account);
        co_return co_await std::move(reading);
    }
    QCoro::Task<void> remove(QString service, QString account) override
    {
        Wait waiting { this };
        co_await waiting;
        QCoro::Task<void> removing = m_inner.remove(service, account);
        co_await std::move(removing);
    }

private:
    // Awaiter behind hold(): when nothing is held the coroutine runs on without suspending,
    // otherwise its handle joins the queue. The handle owns nothing, so a waiting coroutine must
    // still exist when release() resumes it.
    struct Wait {
        HeldSecretStore *store;
        bool await_ready() const noexcept { return !store->m_held; }
        void await_suspend(std::coroutine_handle<> handle) { store->m_waiting.push_back(handle); }
        void await_resume() const noexcept { }
    };
    platform::SecretStore &m_inner;
    bool m_held = false;
    std::vector<std::coroutine_handle<>> m_waiting;
};

// A temporary home, a production bundle, the keyring fake, the auth peer, the
// analytics and log recorders.
struct AccountFixture {
    // Members are built from top to bottom and destroyed in reverse. `installed` takes `keyring`
    // and `sink` takes `analytics`, so each has to stay below the member it takes.
    TempHome home;
    platform::BundleInfo::ScopedOverride bundle { QVariantMap {
        { QStringLiteral("OmbrixBuildChannel"), QStringLiteral("production") } } };
    platform::InMemorySecretStore keyring;
    account::ScopedKeychainBackend installed { keyring };
    AuthPeer peer;
    QNetworkAccessManager network;
    app::RecordingAnalyticsSink analytics;
    app::AppAnalytics::ScopedSink sink { analytics };
    logging::LogCapture log;

    // Each call makes a new client, but all of them use the fixture's one network manager, so
    // stores must not outlive the fixture.
    account::SupabaseAuthClient client()
    {
        return account::SupabaseAuthClient({ peer.baseURL(), peer.anonKey(), std::nullopt }, &network);
    }
    // A test on a virtual clock must pass the same clock here and to storeSession, or the stored
    // expiry and the store's idea of now will not match.
    std::unique_ptr<account::AuthStore> store(Clock &clock = Clock::system())
    {
        return std::make_unique<account::AuthStore>(client(), clock);
    }

    // Asks the fixture's own keyring, not the installed backend, so a slow wrapper put on top does
    // not delay the check.
    std::optional<QString> token(const char *account)
    {
        return ombrix::waitFor(keyring.read(account::keychainCurrentService(), QString::fromUtf8(account)));
    }
    std::optional<QString> accessToken() { return token(account::keychainAccount::kAccessToken); }
    std::optional<QString> refreshToken() { return token(account::keychainAccount::kRefreshToken); }

    // A signed-in session as an earlier run left it: tokens valid at the peer, the user
    // cached and the expiry `secondsLeft` from the clock's wall time.
    QJsonObject storeSession(const QString &email, qint64 secondsLeft, Clock &clock = Clock::system(),
        bool withRefreshToken = true, bool cacheUser = true)
    {
        // A user the test added earlier keeps the password and confirmation state it was given.
        if (!peer.hasUser(email))
            peer.addUser(email, QStringLiteral("secret1"));
        const QJsonObject session = peer.issueSession(email);
        const QString service = account::keychainCurrentService();
        ombrix::waitFor(keyring.write(
            service, account::keychainAccount::kAccessToken, session.value(QStringLiteral("access_token")).toString()));
        if (withRefreshToken) {
            ombrix::waitFor(keyring.write(service, account::keychainAccount::kRefreshToken,
                session.value(QStringLiteral("refresh_token")).toString()));
        }
        UserDefaults &defaults = UserDefaults::standard();
        // A negative `secondsLeft` stores a date in the past: -1 makes the session look expired by
        // one second, while the token is issued in the same way as for 600.
        defaults.setString(
            QStringLiteral("hollowpineExpiresAt"), json::isoDateString(clock.wallNow().addSecs(secondsLeft)));
        if (cacheUser) {
            defaults.setString(QStringLiteral("hollowpineUser"),
                QString::fromUtf8(QJsonDocument(peer.userJson(email)).toJson(QJsonDocument::Compact)));
        }
        return session;
    }

    // Password sign-ins post to this path too, so a sign-in followed by one renewal counts as 2.
    int refreshes() { return peer.http().requestCount("POST", QStringLiteral("/auth/v1/token")); }

    // The "reason" of each implicit sign-out captured.
    QStringList implicitReasons() const
    {
        QStringList reasons;
        for (const auto &event : analytics.events()) {
            // An event without a reason adds an empty string, so the number of reasons still
            // equals the number of implicit sign-outs.
            if (event.event == app::AppAnalytics::Event::userSignedOut
                && event.properties.value(QStringLiteral("kind")).string() == QStringLiteral("implicit"))
                reasons << event.properties.value(QStringLiteral("reason")).string().value_or(QString());
        }
        return reasons;
    }
};

// The whole account stack over the fixture's peers, with a router of its own.
struct Stack : AccountFixture {
    VirtualClock routerClock;
    agent::KovaDeepLink router { &routerClock };
    HostedAPIPeer hosted;
    std::unique_ptr<account::BackendStore> backend;

    Stack()
    {
        account::BackendStore::Setup setup;
        setup.auth = { peer.baseURL(), peer.anonKey(), QStringLiteral("https://ombrix.invalid/confirmed") };
        setup.apiBaseURL = hosted.baseURL();
        setup.session = &network;
        // The callback captures `this`, so a Stack must stay where it was built. `backend` is
        // declared last and therefore goes first, while the router and the network it uses still
        // exist.
        setup.sessionEnded = [this] { router.clearPendingRequests(); };
        backend = std::make_unique<account::BackendStore>(std::move(setup));
    }
    account::AuthStore &auth() { return backend->auth(); }
    // A URL handed to the router; the router's clock moves past its repeat filter.
    void open(const QString &url, const agent::RequestOrigin &origin)
    {
        // Advancing before the call puts two equal URLs opened in a row 3 s apart on the router's
        // clock.
        routerClock.advance(std::chrono::seconds(3));
        router.handle(QUrl(url), origin);
    }
};

} // namespace ombrix::test
