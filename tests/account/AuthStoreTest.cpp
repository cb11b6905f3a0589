/*
 * Checks how AuthStore gets, renews, keeps and drops a session, with a local auth peer and an
 * in-memory keyring on the other side. Several tests walk a table of cases and build a new fixture
 * for each, so no tokens or cached user pass from one case to the next. A case seeds the session
 * and the peer's replies first, then creates the store, runs one operation to its end and compares
 * status, keyring, defaults and request counts. Where expiry or a timeout matters, the store runs
 * on a virtual clock that the test has to move itself.
 */
#include "AccountTestSupport.h"

#include "services/ToastCenter.h"

#include <QSignalSpy>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::account;
using namespace std::chrono_literals;
using test::PeerReply;
using Kind = AuthStore::Status::Kind;

namespace {

const QString kEmail = QStringLiteral("ada@example.com");

// Runs `task` while moving `clock` on in small steps and letting the network answer.
template <typename T> T driveOn(VirtualClock &clock, QCoro::Task<T> task)
{
    // Each round gives Qt up to 5 ms of real time for network events, then moves the clock by 10
    // ms, so a 2 s timeout needs 200 rounds. Both halves are needed: a task may wait on a timer
    // and then on a reply, and would hang if only one of them moved.
    return driveUntilDone(std::move(task), [&clock] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        clock.advance(10ms);
    });
}

} // namespace

// Pins the limit from both sides: 31 s left is handed out as it is, 30 s left is already renewed.
// The 31 s case has one second to spare, which is 100 steps of driveOn, before it would reach the
// limit. A missing expiry counts as expired.
TEST(AuthStore, HandsOutAStoredTokenOnlyWithMoreThanThirtySecondsLeft)
{
    struct Case {
        const char *name;
        std::optional<qint64> secondsLeft; // none: no stored expiry
        bool refreshed;
    };
    const QList<Case> cases {
        { "31 s left", 31, false },
        { "30 s left", 30, true },
        { "expired", -5, true },
        { "no expiry stored", std::nullopt, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::AccountFixture f;
        VirtualClock clock;
        // storeSession always writes an expiry, so the case without one stores a dummy date here
        // and removes it again below.
        const QJsonObject session = f.storeSession(kEmail, c.secondsLeft.value_or(0), clock);
        if (!c.secondsLeft)
            UserDefaults::standard().remove(QStringLiteral("hollowpineExpiresAt"));
        auto store = f.store(clock);
        const auto token = driveOn(clock, store->validAccessToken());
        ASSERT_TRUE(token);
        EXPECT_EQ(f.refreshes(), c.refreshed ? 1 : 0);
        // Both sides are booleans: the token must equal the seeded one exactly when no refresh was
        // expected.
        EXPECT_EQ(*token == session.value(QStringLiteral("access_token")).toString(), !c.refreshed);
        // The keyring must already hold what the caller got; after a refresh this shows the new
        // token was saved before it was handed out.
        EXPECT_EQ(f.accessToken(), token);
    }
}

// Two requests for a token made at the same moment must lead to one POST and the same answer, not
// to two renewals that spend the same refresh token.
TEST(AuthStore, CallersMeetingAnExpiredTokenShareOneRefresh)
{
    test::AccountFixture f;
    const QJsonObject old = f.storeSession(kEmail, -1);
    auto store = f.store();
    QSignalSpy status(store.get(), &AuthStore::statusChanged);

    std::optional<QString> first, second;
    // The coroutine reaches its captures through the lambda object, so `a` and `b` are named
    // locals that live until both tasks are done. Calling a temporary lambda would leave dangling
    // references after the first suspension.
    auto a = [&]() -> QCoro::Task<void> {
        QCoro::Task<std::optional<QString>> asking = store->validAccessToken();
        first = co_await std::move(asking);
    };
    auto b = [&]() -> QCoro::Task<void> {
        QCoro::Task<std::optional<QString>> asking = store->validAccessToken();
        second = co_await std::move(asking);
    };
    // No event loop runs between these two calls, so the reply to the first caller's refresh
    // cannot arrive before the second caller asks.
    auto runningA = a();
    auto runningB = b();
    ASSERT_TRUE(test::waitUntil([&] { return first && second; }));
    EXPECT_EQ(f.refreshes(), 1);
    EXPECT_EQ(first, second);
    EXPECT_NE(*first, old.value(QStringLiteral("access_token")).toString());
    EXPECT_TRUE(f.peer.isValidAccessToken(*first));
    // The stored refresh token must be one the peer still accepts, or the next renewal would fail.
    EXPECT_TRUE(f.peer.isValidRefreshToken(*f.refreshToken()));
    // The renewed session is published again, and the store hands out the new token.
    EXPECT_EQ(store->status(), AuthStore::Status::signedIn(*store->user()));
    EXPECT_EQ(ombrix::waitFor(store->validAccessToken()), first);
    // Still 1: the last call was answered from the renewed session without asking the peer.
    EXPECT_EQ(f.refreshes(), 1);

    // A token the hosted service refused is renewed whatever its expiry says.
    const auto renewed = ombrix::waitFor(store->validAccessToken(true));
    // The token just handed out was fresh, so without the `true` argument the count would have
    // stayed at 1.
    EXPECT_EQ(f.refreshes(), 2);
    EXPECT_NE(renewed, first);
}

// A refresh can fail because the peer says no, or because no usable answer came. Replies 400, 401
// and 403 end the session; a dropped connection, a 503 and a 200 without the full session leave
// everything stored, so a later try can still succeed.
TEST(AuthStore, OnlyARefusedRefreshForgetsTheSession)
{
    struct Case {
        const char *name;
        PeerReply reply;
        bool forgotten;
    };
    const QList<Case> cases {
        { "refused, 400",
            PeerReply::json(400, QJsonObject { { "error", "invalid_grant" }, { "error_description", "Already Used" } }),
            true },
        { "refused, 401", PeerReply::json(401, QJsonObject { { "msg", "bad" } }), true },
        { "refused, 403", PeerReply::json(403, QJsonObject { { "msg", "banned" } }), true },
        { "dead peer", PeerReply::dropped(), false },
        { "server error", PeerReply::json(503, QJsonObject { { "msg", "down" } }), false },
        { "bad reply", PeerReply::json(200, QJsonObject { { "access_token", "x" } }), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::AccountFixture f;
        const QJsonObject session = f.storeSession(kEmail, -1);
        // Set after the session is seeded; from here on token requests get the case's reply.
        f.peer.http().route("POST", QStringLiteral("/auth/v1/token"), c.reply);
        auto store = f.store();
        // bootstrap() is not run here, so the status is set by hand. A new store starts as
        // unknown, and the check below could not show that a signed-in status survives.
        store->setStatus(AuthStore::Status::signedIn(*store->user()));
        // The caller gets nothing in all six cases, so the result alone does not tell a refusal
        // from an outage; the difference lies in what stays stored.
        EXPECT_EQ(ombrix::waitFor(store->validAccessToken()), std::nullopt);
        EXPECT_EQ(store->status().kind, Kind::signedIn); // never changed by a refresh
        UserDefaults &defaults = UserDefaults::standard();
        if (c.forgotten) {
            EXPECT_EQ(f.accessToken(), std::nullopt);
            EXPECT_EQ(f.refreshToken(), std::nullopt);
            EXPECT_FALSE(defaults.contains(QStringLiteral("hollowpineUser")));
            EXPECT_FALSE(defaults.contains(QStringLiteral("hollowpineExpiresAt")));
            EXPECT_EQ(store->user(), std::nullopt);
        } else {
            // For the bad reply this also shows that its access token \"x\" did not overwrite the
            // good one.
            EXPECT_EQ(f.accessToken(), session.value(QStringLiteral("access_token")).toString());
            EXPECT_EQ(f.refreshToken(), session.value(QStringLiteral("refresh_token")).toString());
            EXPECT_TRUE(defaults.contains(QStringLiteral("hollowpineUser")));
            EXPECT_TRUE(store->user().has_value());
        }
    }
}

// With nothing to renew from, no request is sent. The cached user and the expiry go, but the
// access token stays in the keyring, unlike after a refused refresh, which removes both tokens.
TEST(AuthStore, WithoutARefreshTokenAnExpiredSessionForgetsOnlyItsLocalState)
{
    test::AccountFixture f;
    const QJsonObject session = f.storeSession(kEmail, -1, Clock::system(), false);
    auto store = f.store();
    EXPECT_EQ(ombrix::waitFor(store->validAccessToken()), std::nullopt);
    EXPECT_EQ(f.refreshes(), 0);
    EXPECT_EQ(f.accessToken(), session.value(QStringLiteral("access_token")).toString());
    EXPECT_FALSE(UserDefaults::standard().contains(QStringLiteral("hollowpineUser")));
    EXPECT_FALSE(UserDefaults::standard().contains(QStringLiteral("hollowpineExpiresAt")));
}

// Tells a refusal by the peer from a peer that cannot be reached. When the peer is unreachable,
// the cached user decides: with one the session is kept, expired token or not; without one the
// status becomes signed out.
TEST(AuthStore, BootstrapSettlesTheStatusFromTheStoredSession)
{
    struct Case {
        const char *name;
        std::function<void(test::AccountFixture &)> arrange;
        Kind kind;
        // Compared as prefixes, because the transient reasons end with the name of the network
        // error.
        QStringList reasons; // implicit sign-outs
        QString logLine;
    };
    const QList<Case> cases {
        { "first launch", [](test::AccountFixture &) {}, Kind::signedOut,
            { QStringLiteral("bootstrap_no_token_no_cached_user") }, {} },
        { "valid session", [](test::AccountFixture &f) { f.storeSession(kEmail, 600); }, Kind::signedIn, {}, {} },
        { "user refused twice",
            [](test::AccountFixture &f) {
                f.storeSession(kEmail, 600);
                // Only the user request is refused. The token route still works, so the store can
                // renew and ask again before it gives up.
                f.peer.http().route("GET", QStringLiteral("/auth/v1/user"),
                    PeerReply::json(401, QJsonObject { { "msg", "invalid JWT" } }));
            },
            Kind::signedOut, { QStringLiteral("bootstrap_explicit_auth_rejection_supabase_http_401") }, {} },
        { "offline, token expired, user cached",
            [](test::AccountFixture &f) {
                // Expired and unreachable: the renewal fails, so no token can be had and only the
                // cached user is left to go by.
                f.storeSession(kEmail, -1);
                f.peer.http().route("*", QStringLiteral("/auth/v1/**"), PeerReply::dropped());
            },
            Kind::signedIn, {},
            QStringLiteral("[Ombrix.Auth] bootstrap kept session: kept_signed_in_keychain_nil_with_cached_user") },
        { "offline, token valid, user cached",
            [](test::AccountFixture &f) {
                // The token is still good for 600 s, so here it is the request for the user that
                // fails, not a renewal.
                f.storeSession(kEmail, 600);
                f.peer.http().route("*", QStringLiteral("/auth/v1/**"), PeerReply::dropped());
            },
            Kind::signedIn, {},
            QStringLiteral("[Ombrix.Auth] bootstrap kept session: kept_signed_in_transient_QNetworkReply_") },
        { "offline, token valid, no user cached",
            [](test::AccountFixture &f) {
                // The last argument leaves out the cached user; tokens and expiry are the same as
                // in the case above.
                f.storeSession(kEmail, 600, Clock::system(), true, false);
                f.peer.http().route("*", QStringLiteral("/auth/v1/**"), PeerReply::dropped());
            },
            Kind::signedOut, { QStringLiteral("bootstrap_transient_no_cached_user_QNetworkReply_") }, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::AccountFixture f;
        c.arrange(f);
        auto store = f.store();
        // Creating the store decides nothing, even with a session stored; the status stays unknown
        // until bootstrap() has run.
        EXPECT_EQ(store->status().kind, Kind::unknown);
        ombrix::waitFor(store->bootstrap());
        EXPECT_EQ(store->status().kind, c.kind);
        const QStringList reasons = f.implicitReasons();
        // An assertion that stops the test, because the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(reasons.size(), c.reasons.size());
        for (int i = 0; i < reasons.size(); ++i)
            EXPECT_TRUE(reasons[i].startsWith(c.reasons[i])) << reasons[i].toStdString();
        // An empty `logLine` means the log is not checked, not that nothing was logged.
        if (!c.logLine.isEmpty()) {
            EXPECT_TRUE(f.log.contains(c.logLine)) << f.log.lines().join('\n').toStdString();
        }
        if (c.kind == Kind::signedIn) {
            EXPECT_EQ(store->status().user.email, kEmail);
        }
        // Picks the case refused twice by the word in its expected reason; the request counts
        // below hold for that case alone.
        if (c.kind == Kind::signedOut && !c.reasons.isEmpty() && c.reasons[0].contains("rejection")) {
            // Refused: the retry ran once with a renewed token, then the session went.
            EXPECT_EQ(f.peer.http().requestCount("GET", QStringLiteral("/auth/v1/user")), 2);
            EXPECT_EQ(f.refreshes(), 1);
            EXPECT_EQ(f.accessToken(), std::nullopt);
            EXPECT_EQ(f.refreshToken(), std::nullopt);
        }
    }
}

// Whatever the outcome, the store first reports signingIn and then settles. Tokens, cached user
// and expiry are stored together or not at all, so a failed attempt leaves no half session behind.
TEST(AuthStore, SignInAndSignUpPublishTheirOutcome)
{
    struct Case {
        const char *name;
        std::function<void(test::AccountFixture &)> arrange;
        bool signUp;
        AuthStore::Status::Kind kind;
        // The error message, or the address when a confirmation is awaited. Empty skips the check,
        // as in the offline case, whose wording is not fixed here.
        QString text;
    };
    const QList<Case> cases {
        { "signed in", [](test::AccountFixture &f) { f.peer.addUser(kEmail, QStringLiteral("secret1")); }, false,
            Kind::signedIn, {} },
        { "wrong password", [](test::AccountFixture &f) { f.peer.addUser(kEmail, QStringLiteral("other12")); }, false,
            Kind::error, QStringLiteral("Sign-in failed (400): Invalid login credentials") },
        { "address not confirmed",
            [](test::AccountFixture &f) { f.peer.addUser(kEmail, QStringLiteral("secret1"), false); }, false,
            Kind::awaitingEmailConfirmation, kEmail },
        { "no keyring",
            [](test::AccountFixture &f) {
                f.peer.addUser(kEmail, QStringLiteral("secret1"));
                // The peer would accept this password, but tokens that cannot be stored must end
                // in an error, not in a signed-in status.
                f.keyring.setAvailable(false);
            },
            false, Kind::error,
            QStringLiteral("No keyring is available. Start a Secret Service provider (such as GNOME Keyring or "
                           "KWallet) and try again.") },
        { "offline",
            [](test::AccountFixture &f) { f.peer.http().route("*", QStringLiteral("/**"), PeerReply::dropped()); },
            false, Kind::error, {} },
        { "sign-up signed in", [](test::AccountFixture &) {}, true, Kind::signedIn, {} },
        { "sign-up waits for its confirmation, user without address",
            [](test::AccountFixture &f) {
                // The reply holds an id but neither tokens nor an address, so the address shown to
                // the user has to be the one given to signUp.
                f.peer.http().route(
                    "POST", QStringLiteral("/auth/v1/signup"), PeerReply::json(200, QJsonObject { { "id", "u9" } }));
            },
            true, Kind::awaitingEmailConfirmation, kEmail },
        { "sign-up of a known address",
            [](test::AccountFixture &f) { f.peer.addUser(kEmail, QStringLiteral("secret1")); }, true, Kind::error,
            QStringLiteral("Sign-in failed (422): User already registered") },
        { "sign-up without a keyring", [](test::AccountFixture &f) { f.keyring.setAvailable(false); }, true,
            Kind::error,
            QStringLiteral("No keyring is available. Start a Secret Service provider (such as GNOME Keyring or "
                           "KWallet) and try again.") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::AccountFixture f;
        c.arrange(f);
        auto store = f.store();
        QList<Kind> seen;
        // Notes the status at each signal, since the passing signingIn would not show in the final
        // status.
        QObject::connect(store.get(), &AuthStore::statusChanged, [&] { seen << store->status().kind; });
        ombrix::waitFor(c.signUp ? store->signUp(kEmail, QStringLiteral("secret1"))
                                 : store->signIn(kEmail, QStringLiteral("secret1")));
        ASSERT_FALSE(seen.isEmpty());
        EXPECT_EQ(seen.first(), Kind::signingIn);
        EXPECT_EQ(store->status().kind, c.kind);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(store->status().text, c.text);
        }
        const bool in = c.kind == Kind::signedIn;
        // Turned on again so the keyring can answer. Otherwise a missing token could just mean a
        // refused read, not that nothing was stored.
        f.keyring.setAvailable(true);
        EXPECT_EQ(f.accessToken().has_value(), in);
        EXPECT_EQ(f.refreshToken().has_value(), in);
        EXPECT_EQ(UserDefaults::standard().contains(QStringLiteral("hollowpineUser")), in);
        EXPECT_EQ(UserDefaults::standard().contains(QStringLiteral("hollowpineExpiresAt")), in);
        if (in) {
            EXPECT_EQ(store->user()->email, kEmail);
            // The published user and the cached one must be the same record.
            EXPECT_EQ(store->status().user, *store->user());
        }
        // The password reaches the backend's body only, never a log line.
        for (const QString &line : f.log.lines())
            EXPECT_FALSE(line.contains(QStringLiteral("secret1")));
    }
}

// The local session must go whether the peer answers the logout or fails with 500: both rounds
// expect the same result, down to the single request.
TEST(AuthStore, SignOutLogsOutForgetsEverythingAndIgnoresAFailedLogout)
{
    for (bool logoutFails : { false, true }) {
        SCOPED_TRACE(logoutFails);
        test::AccountFixture f;
        const QJsonObject session = f.storeSession(kEmail, 600);
        if (logoutFails)
            f.peer.http().route(
                "POST", QStringLiteral("/auth/v1/logout"), PeerReply::json(500, QJsonObject { { "msg", "down" } }));
        auto store = f.store();
        ombrix::waitFor(store->bootstrap());
        ombrix::waitFor(store->signOut());
        EXPECT_EQ(store->status().kind, Kind::signedOut);
        const auto logouts = f.peer.http().requests("POST", QStringLiteral("/auth/v1/logout"));
        ASSERT_EQ(logouts.size(), 1);
        // The logout carries the token of the session being ended, so it has to be read before the
        // keyring is cleared.
        EXPECT_EQ(logouts[0].bearer(), session.value(QStringLiteral("access_token")).toString().toUtf8());
        EXPECT_EQ(f.accessToken(), std::nullopt);
        EXPECT_EQ(f.refreshToken(), std::nullopt);
        EXPECT_EQ(store->user(), std::nullopt);
        EXPECT_TRUE(f.log.contains(QStringLiteral("[Ombrix.Auth] explicit sign-out from Settings")));
    }
}

// The query hands a web page the access token and its lifetime, never the means to renew it.
TEST(AuthStore, TheWebSessionQueryNeverCarriesTheRefreshToken)
{
    struct Case {
        std::optional<qint64> secondsLeft;
        // The lifetime has a floor of 60: with 45 s left the query says 60, with 600 s left it
        // says 600. Both are above the 30 s limit, so the seeded token is used without a refresh.
        QString expiresIn;
    };
    for (const Case &c : QList<Case> { { 45, QStringLiteral("60") }, { 600, QStringLiteral("600") } }) {
        test::AccountFixture f;
        VirtualClock clock;
        const QJsonObject session = f.storeSession(kEmail, *c.secondsLeft, clock);
        auto store = f.store(clock);
        const auto query = driveOn(clock, store->webSessionQuery());
        ASSERT_TRUE(query);
        const QUrlQuery items(*query);
        const QList<std::pair<QString, QString>> expected {
            { QStringLiteral("access_token"), session.value(QStringLiteral("access_token")).toString() },
            { QStringLiteral("token_type"), QStringLiteral("bearer") },
            { QStringLiteral("expires_in"), c.expiresIn },
            { QStringLiteral("from"), QStringLiteral("ombrix_app") },
        };
        // The whole list is compared in order, so an added item fails the test as well as a
        // missing one.
        EXPECT_EQ(items.queryItems(), expected);
        EXPECT_FALSE(query->contains(session.value(QStringLiteral("refresh_token")).toString()));
    }
    test::AccountFixture none;
    // Without a session there is no query at all, not one with an empty token. The temporary store
    // lives to the end of this statement, and waitFor returns only after the answer is there.
    EXPECT_EQ(ombrix::waitFor(none.store()->webSessionQuery()), std::nullopt);
}

// Separates a keyring that cannot answer now from one that answers with nothing. In the first two
// cases the expired session is kept, the user is warned and no refresh is tried; only the third
// signs out.
TEST(AuthStore, ALockedOrSilentKeyringAtStartKeepsTheSessionAndSaysSo)
{
    struct Case {
        const char *name;
        bool slow; // the keyring answers only after 5 s (an unlock prompt waiting)
        bool locked; // the keyring refuses every read
        bool gone; // the keyring answers that the tokens are gone
    };
    const Case cases[] = {
        { "locked", false, true, false },
        { "not answering", true, false, false },
        { "tokens gone", false, false, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::AccountFixture f;
        VirtualClock clock;
        const QJsonObject session = f.storeSession(kEmail, -1, clock);
        if (c.gone) {
            // Goes through the installed backend, which is still the plain keyring here, so the
            // removal has to come before the slow wrapper is installed.
            ombrix::waitFor(keychainRemove(QString::fromUtf8(keychainAccount::kAccessToken)));
            ombrix::waitFor(keychainRemove(QString::fromUtf8(keychainAccount::kRefreshToken)));
        }
        test::SlowSecretStore slow(f.keyring, clock, 5s);
        // An optional, so the slow backend is installed for one case only and can be taken out in
        // the middle of the test.
        std::optional<ScopedKeychainBackend> hanging;
        if (c.slow)
            hanging.emplace(slow);
        // Locked only after the session has been seeded, because seeding writes to this keyring.
        f.keyring.setAvailable(!c.locked);
        auto store = f.store(clock);
        // The toast center is shared by the whole process and may hold toasts from earlier cases,
        // so the check below compares with this count and not with 1.
        const qsizetype toastsBefore = app::ToastCenter::shared().toasts().size();
        // The store's limit on a keyring read runs on the virtual clock, so waiting without moving
        // that clock would never get past the slow backend.
        driveOn(clock, store->bootstrap());

        if (c.gone) {
            // Only an answer that the items are gone ends the session.
            EXPECT_EQ(store->status().kind, Kind::signedOut);
            EXPECT_FALSE(store->keyringLocked());
            EXPECT_FALSE(UserDefaults::standard().contains(QStringLiteral("hollowpineUser")));
            // The checks below are about a kept session and do not apply once it has ended.
            continue;
        }
        EXPECT_EQ(store->status().kind, Kind::signedIn);
        EXPECT_EQ(store->status().user.email, kEmail);
        EXPECT_TRUE(store->keyringLocked());
        EXPECT_TRUE(UserDefaults::standard().contains(QStringLiteral("hollowpineUser")));
        EXPECT_TRUE(f.implicitReasons().isEmpty());
        EXPECT_EQ(f.refreshes(), 0) << "no renewal without the refresh token";
        const QList<app::ToastCenter::Toast> &toasts = app::ToastCenter::shared().toasts();
        // Stops the test if the toast is missing, before last() is called on a list that might be
        // empty.
        ASSERT_EQ(toasts.size(), toastsBefore + 1);
        EXPECT_EQ(toasts.last().title, AuthStore::kKeyringLockedTitle);
        EXPECT_EQ(toasts.last().level, app::ToastCenter::Level::warning);

        // Unlocked: the kept session renews with its stored tokens.
        hanging.reset();
        f.keyring.setAvailable(true);
        // The same store recovers without another bootstrap(): it reads both tokens, renews
        // because the session expired before the test began, and drops the locked flag.
        const std::optional<QString> token = driveOn(clock, store->validAccessToken());
        EXPECT_TRUE(token.has_value());
        EXPECT_NE(token, session.value(QStringLiteral("access_token")).toString()) << "renewed";
        EXPECT_FALSE(store->keyringLocked());
        EXPECT_EQ(store->status().kind, Kind::signedIn);
    }
}

// Puts the timeout at exactly 2 s: nothing has happened at 1999 ms and sign-out is complete at
// 2000 ms, though the keyring itself would need 5 s.
TEST(AuthStore, AKeychainThatHangsReadsAsEmptyAfterTwoSeconds)
{
    test::AccountFixture f;
    VirtualClock clock;
    // Seeded before the slow backend is installed. With 600 s left the token would do for a logout
    // request, so only the timeout explains why none is sent.
    f.storeSession(kEmail, 600, clock);
    test::SlowSecretStore slow(f.keyring, clock, 5s);
    ScopedKeychainBackend hanging(slow);
    auto store = f.store(clock);

    // Sign-out reads the access token first: a read that would take 5 s gives up at 2 s,
    // so no logout request goes out and the local session goes at once.
    bool done = false;
    // A named lambda, because the coroutine uses its captures after it has been suspended.
    auto leaving = [&]() -> QCoro::Task<void> {
        QCoro::Task<void> signingOut = store->signOut();
        co_await std::move(signingOut);
        done = true;
    };
    auto running = leaving();
    clock.advance(1999ms);
    // Lets queued events run, so that `done` is false because of the clock and not because Qt had
    // no turn.
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
    clock.advance(1ms);
    QCoreApplication::processEvents();
    ASSERT_TRUE(done);
    EXPECT_EQ(store->status().kind, Kind::signedOut);
    // Counts requests on all paths, so neither a logout nor a refresh was sent.
    EXPECT_EQ(f.peer.http().requestCount(), 0);
    EXPECT_EQ(slow.finishedReads, 0);
    // The late read still ends on its own; its answer is dropped.
    clock.advance(3s);
    // 2 s and 3 s add up to the 5 s delay of the read that was given up.
    EXPECT_EQ(slow.finishedReads, 1);
}
