/*
 * Runs BackendStore with its real child stores against local auth and hosted peers, and checks
 * what a change of session sets off around it. That covers the analytics events and identity, the
 * router's pending requests, the token on hosted calls and the choice of API address. Tests that
 * need a session arrange the peers on a new Stack, wait for one operation to finish and read the
 * recorders; the address test uses only a temporary home and a bundle override.
 */
#include "account/ConnectionsStore.h"
#include "account/TeamStore.h"
#include "AccountTestSupport.h"
#include "agent/RequestOrigin.h"
#include "api/RemoteAPIClient.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::account;
using app::AppAnalytics;
using test::PeerReply;
using test::Stack;
using Kind = AuthStore::Status::Kind;

namespace {

const QString kEmail = QStringLiteral("ada@example.com");

// Builds the expected properties of an event. Tests compare the whole set, so an extra property
// fails as well as a wrong one.
AppAnalytics::Properties props(std::initializer_list<std::pair<const char *, AppAnalytics::Value>> items)
{
    AppAnalytics::Properties out;
    for (const auto &[key, value] : items)
        out.insert(QString::fromUtf8(key), value);
    return out;
}

} // namespace

// A restored session is identified and counted as a sign-in; a start without one resets the
// analytics identity and reports the implicit sign-out instead.
TEST(BackendStore, BootstrapCountsARestoredSessionAndResetsTheIdentityWithoutOne)
{
    {
        // Each Stack has its own block, so the keychain, bundle and analytics overrides of the
        // first are undone before the second installs its own.
        Stack s;
        s.storeSession(kEmail, 600);
        ombrix::waitFor(s.backend->bootstrap());
        EXPECT_EQ(s.backend->auth().status().kind, Kind::signedIn);
        ASSERT_EQ(s.analytics.identifies().size(), 1);
        EXPECT_EQ(s.analytics.identifies()[0].email, kEmail);
        // The event carries the team count, so it cannot go out before that count is known.
        EXPECT_EQ(s.analytics.last(AppAnalytics::Event::userSignedIn),
            props({ { "authenticated", true }, { "team_count", 1 } }));
        // A reset here would cut the restored user off from the identity just set.
        EXPECT_EQ(s.analytics.resetCount(), 0);
    }
    {
        Stack s;
        ombrix::waitFor(s.backend->bootstrap());
        EXPECT_EQ(s.backend->auth().status().kind, Kind::signedOut);
        EXPECT_FALSE(s.analytics.contains(AppAnalytics::Event::userSignedIn));
        EXPECT_EQ(s.analytics.resetCount(), 1);
        EXPECT_EQ(s.implicitReasons(), QStringList { QStringLiteral("bootstrap_no_token_no_cached_user") });
    }
}

// Each attempt ends in exactly one kind of report: a sign-in event with an identify call, or
// authFailed with a kind and no identify call. Waiting for an email confirmation is reported as a
// failure too.
TEST(BackendStore, SignInAndSignUpCountSuccessAndFailure)
{
    struct Case {
        const char *name;
        std::function<void(Stack &)> arrange;
        bool signUp;
        // For the wrong password the expected kind is computed from the message by
        // errorKindFromMessage, so the test checks which message is passed on, not how it is
        // classified.
        std::optional<QString> failureKind; // none: signed in
        std::optional<QString> identifiedEmail;
    };
    const QList<Case> cases {
        { "sign-in", [](Stack &s) { s.peer.addUser(kEmail, QStringLiteral("secret1")); }, false, std::nullopt, kEmail },
        { "wrong password", [](Stack &s) { s.peer.addUser(kEmail, QStringLiteral("other12")); }, false,
            AppAnalytics::errorKindFromMessage(QStringLiteral("Sign-in failed (400): Invalid login credentials")), {} },
        { "sign-up waiting for its confirmation", [](Stack &s) { s.peer.setSignUpNeedsConfirmation(true); }, true,
            QStringLiteral("email_confirmation"), {} },
        { "sign-up, user record without an address",
            [](Stack &s) {
                QJsonObject session = s.peer.issueSession(QStringLiteral("someone@example.com"));
                session.insert(QStringLiteral("user"), QJsonObject { { "id", "u7" } });
                s.peer.http().route("POST", QStringLiteral("/auth/v1/signup"), PeerReply::json(200, session));
            },
            true, std::nullopt, kEmail },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Stack s;
        c.arrange(s);
        ombrix::waitFor(c.signUp ? s.backend->signUp(kEmail, QStringLiteral("secret1"))
                                 : s.backend->signIn(kEmail, QStringLiteral("secret1")));
        if (c.failureKind) {
            EXPECT_NE(s.backend->auth().status().kind, Kind::signedIn);
            EXPECT_EQ(s.analytics.last(AppAnalytics::Event::authFailed), props({ { "error_kind", *c.failureKind } }));
            EXPECT_FALSE(s.analytics.contains(AppAnalytics::Event::userSignedIn));
            EXPECT_TRUE(s.analytics.identifies().isEmpty());
        } else {
            // Prints the status text on failure, which holds the store's error message.
            EXPECT_EQ(s.backend->auth().status().kind, Kind::signedIn) << s.backend->auth().status().text.toStdString();
            EXPECT_FALSE(s.analytics.contains(AppAnalytics::Event::authFailed));
            EXPECT_EQ(s.analytics.last(AppAnalytics::Event::userSignedIn),
                props({ { "authenticated", true }, { "team_count", 1 } }));
            ASSERT_EQ(s.analytics.identifies().size(), 1);
            EXPECT_EQ(s.analytics.identifies()[0].email, c.identifiedEmail);
        }
    }
}

// Both ways out drop the tokens and the pending requests and leave the invitation. They differ in
// the logout request, which only sign-out sends, and in what they report.
TEST(BackendStore, SignOutAndTheLocalResetClearPendingRequestsButKeepTheInvitation)
{
    for (bool local : { false, true }) {
        SCOPED_TRACE(local ? "local reset" : "sign-out");
        Stack s;
        s.storeSession(kEmail, 600);
        ombrix::waitFor(s.backend->bootstrap());
        // Makes sure the team and connection stores are loaded before the session ends, so the
        // test starts from a full state.
        ASSERT_EQ(s.backend->team().teamCount(), 1);
        ASSERT_EQ(s.backend->connections().connectionCount(), 1);
        const agent::RequestOrigin tool = agent::RequestOrigin::tool(s.home.path());
        // The three URLs differ from each other, so they go to the router directly, without moving
        // its clock between them.
        s.router.handle(QUrl(QStringLiteral("ombrix://record?source=display")), tool);
        s.router.handle(QUrl(QStringLiteral("ombrix://invite?token=tk1&email=bo%40example.com")), tool);
        s.router.handle(QUrl(QStringLiteral("ombrix://agent-record?duration=3")), tool);
        // Checked beforehand: on a router that had taken no request, the checks after the sign-out
        // would pass without proving anything.
        ASSERT_TRUE(s.router.pendingRequest());
        ASSERT_TRUE(s.router.pendingTeamInvitation());
        // Drops the events of the bootstrap, so the indexes below start with the first event of
        // the sign-out or reset.
        s.analytics.clear();
        const int logoutsBefore = s.peer.http().requestCount("POST", QStringLiteral("/auth/v1/logout"));

        // Only the chosen operation is called; the other branch creates no task.
        ombrix::waitFor(local ? s.backend->resetSessionLocally() : s.backend->signOut());

        EXPECT_EQ(s.backend->auth().status().kind, Kind::signedOut);
        EXPECT_EQ(s.accessToken(), std::nullopt);
        EXPECT_EQ(s.refreshToken(), std::nullopt);
        // Cleared through the sessionEnded callback that Stack gives to the backend, since the
        // backend has no other link to this router.
        EXPECT_FALSE(s.router.pendingRequest());
        EXPECT_FALSE(s.router.pendingAgentRecordingRequest());
        EXPECT_FALSE(s.router.anyBypassesAuth());
        EXPECT_TRUE(s.router.pendingTeamInvitation());
        // Compared with the count from before: a local reset adds 0 requests, a sign-out adds 1.
        EXPECT_EQ(
            s.peer.http().requestCount("POST", QStringLiteral("/auth/v1/logout")), logoutsBefore + (local ? 0 : 1));
        const auto events = s.analytics.events();
        if (local) {
            // The order is part of the check: first the implicit sign-out with its reason, then
            // the event for the recovery button. The identity is not reset on this path.
            ASSERT_EQ(events.size(), 2);
            EXPECT_EQ(events[0].event, AppAnalytics::Event::userSignedOut);
            EXPECT_EQ(events[0].properties,
                props({ { "kind", "implicit" }, { "reason", "user_initiated_reset_session_locally" } }));
            EXPECT_EQ(events[1].event, AppAnalytics::Event::userSignedOut);
            EXPECT_EQ(events[1].properties, props({ { "kind", "user_recovery_button" } }));
            EXPECT_EQ(s.analytics.resetCount(), 0);
        } else {
            // A chosen sign-out sends one event without properties and resets the identity once.
            ASSERT_EQ(events.size(), 1);
            EXPECT_EQ(events[0].event, AppAnalytics::Event::userSignedOut);
            EXPECT_TRUE(events[0].properties.isEmpty());
            EXPECT_EQ(s.analytics.resetCount(), 1);
        }
    }
}

// Ties the hosted API client to the session: it sends the token the keyring holds, and a 401 leads
// to a renewal and a second try instead of an error.
TEST(BackendStore, HostedCallsCarryTheSessionTokenAndObserversSeeEveryChildChange)
{
    Stack s;
    QSignalSpy changed(s.backend.get(), &BackendStore::changed);
    s.peer.addUser(kEmail, QStringLiteral("secret1"));
    ombrix::waitFor(s.backend->signIn(kEmail, QStringLiteral("secret1")));
    EXPECT_GE(changed.count(), 2); // signingIn, then signedIn

    ombrix::waitFor(s.backend->api().fetchVideoEdits(QStringLiteral("video-1")));
    const auto sent = s.hosted.lastRequest();
    // Compared with the keyring, so the client must use the token that was stored and not a copy
    // of its own.
    EXPECT_EQ(QString::fromUtf8(sent.bearer()), *s.accessToken());

    // A refused token is renewed once through the session store.
    s.hosted.routeSequence("GET", QStringLiteral("/videos/*/edit"),
        { PeerReply::detail(401, QStringLiteral("expired")),
            PeerReply::json(200, test::HostedAPIPeer::sampleVideoEdits()) });
    // The first reply is 401 and the second 200, so this one call takes two hosted requests with a
    // renewal between them.
    ombrix::waitFor(s.backend->api().fetchVideoEdits(QStringLiteral("video-1")));
    EXPECT_EQ(s.refreshes(), 2); // the sign-in and the renewal
    // The second try must carry the renewed token; sending the refused one again would fail this
    // check.
    EXPECT_EQ(QString::fromUtf8(s.hosted.lastRequest().bearer()), *s.accessToken());
}

// An override counts only if it is https or points to loopback. Otherwise the bundled address is
// used, under the same rule, and if that fails too the result is an empty URL.
TEST(BackendStore, OnlyHttpsOrLoopbackAddressesAreUsed)
{
    struct Case {
        const char *name;
        QVariantMap plist;
        // Read from the defaults; none means that nothing is written there.
        std::optional<QString> override;
        QUrl expected;
    };
    const QVariantMap bundled { { QStringLiteral("OmbrixAPIBaseURL"), QStringLiteral("https://api.example.com") } };
    const QList<Case> cases {
        { "bundled", bundled, std::nullopt, QUrl(QStringLiteral("https://api.example.com")) },
        { "loopback override", bundled, QStringLiteral("http://127.0.0.1:8080/v1"),
            QUrl(QStringLiteral("http://127.0.0.1:8080/v1")) },
        { "plain-http override", bundled, QStringLiteral("http://api.evil.example"),
            QUrl(QStringLiteral("https://api.example.com")) },
        { "unparsable override", bundled, QStringLiteral("::not a url"),
            QUrl(QStringLiteral("https://api.example.com")) },
        { "nothing usable", { { QStringLiteral("OmbrixAPIBaseURL"), QStringLiteral("http://api.example.com") } },
            QStringLiteral("http://api.evil.example"), QUrl() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new home and bundle for each case, set up before the override is written, so that one
        // case's values do not carry over to the next.
        test::TempHome home;
        platform::BundleInfo::ScopedOverride bundle(c.plist);
        if (c.override)
            UserDefaults::standard().setString(QStringLiteral("hollowpineAPIBaseURL"), *c.override);
        // In the last case both addresses are plain http to other hosts, so neither is used and
        // the empty URL is expected.
        EXPECT_EQ(BackendStore::resolvedAPIBaseURL(), c.expected);
    }
}
