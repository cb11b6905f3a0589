// Sign-up, sign-in and sessions as the app's own SupabaseAuthClient and AuthStore meet
// them at a real ombrix-server process, on SQLite and on PostgreSQL.
#include "account/AuthStore.h"
#include "account/KeychainStore.h"
#include "account/SupabaseAuthClient.h"
#include "foundation/Async.h"
#include "foundation/UserDefaults.h"
#include "OmbrixServerProcess.h"
#include "platform/BundleInfo.h"
#include "platform/fake/InMemorySecretStore.h"
#include "RawHttp.h"
#include "server/config/ServerConfig.h"
#include "server/store/Database.h"
#include "StoreTestSupport.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <QCoroFuture>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSqlQuery>

#include <csignal>

using namespace ombrix;
using account::AuthStore;
using account::SupabaseAuthClient;
using account::SupabaseAuthError;
using account::SupabaseAuthSession;
using Kind = AuthStore::Status::Kind;
using test::OmbrixServerProcess;
using test::TestEngine;

namespace {

// Satisfies the service's password rules, since sign-ups with it succeed, so a refused sign-in in
// these tests has some other cause.
constexpr auto kPassword = "horse-battery-1";

// A two-way choice: whatever is not SQLite runs as PostgreSQL, so a new engine in TestEngine needs
// its own branch here.
OmbrixServerProcess::Database databaseOf(TestEngine engine)
{
    return engine == TestEngine::SQLite ? OmbrixServerProcess::Database::SQLite
                                        : OmbrixServerProcess::Database::PostgreSQL;
}

// The app's account stack (keyring fake, fresh home) against one real service.
class AuthClientTest : public ::testing::TestWithParam<TestEngine> {
protected:
    // A skip raised in SetUp keeps the test body from running, so no test has to ask for
    // PostgreSQL itself. The SQLite runs do not pass through this check.
    void SetUp() override
    {
        if (GetParam() == TestEngine::PostgreSQL && !OmbrixServerProcess::postgresAvailable())
            GTEST_SKIP() << test::TestDatabase::unavailableReason(GetParam()).toStdString();
    }

    // Has to run before client() or store(), which both read the address from m_server. A failed
    // start is recorded with the process's own message and reported as false, because gtest's
    // fatal assertions cannot be used in a function that returns a value. The caller's ASSERT_TRUE
    // then ends the test.
    bool startServer(QStringList arguments = {})
    {
        OmbrixServerProcess::Options options;
        options.database = databaseOf(GetParam());
        options.arguments = std::move(arguments);
        m_server = std::make_unique<OmbrixServerProcess>(options);
        if (!m_server->start()) {
            ADD_FAILURE() << m_server->failure().toStdString();
            return false;
        }
        return true;
    }

    // The base address is read from m_server at the time of the call, so a client made before a
    // restart keeps the earlier port. The default key is the one a server started without further
    // options accepts; a test passes another to see it refused.
    SupabaseAuthClient client(const QString &key = QString::fromLatin1(server::config::kDefaultAnonKey))
    {
        const QString base = m_server->baseUrl().toString();
        return SupabaseAuthClient({ base, key, base + QStringLiteral("/auth/confirmed") }, &m_network);
    }
    // Each call gives a separate store, but they all use the one installed keyring, which is how a
    // second store can stand in for the next launch.
    std::unique_ptr<AuthStore> store() { return std::make_unique<AuthStore>(client()); }

    // Runs the task to its end and turns a SupabaseAuthError into a value; nullopt means the call
    // succeeded, and its result is dropped. Other exception types pass through and fail the test.
    // Callers that write failureOf(...)-> directly count on the call being refused.
    template <typename T> static std::optional<SupabaseAuthError> failureOf(QCoro::Task<T> task)
    {
        try {
            ombrix::waitFor(std::move(task));
        } catch (const SupabaseAuthError &error) {
            return error;
        }
        return std::nullopt;
    }

    // Members are destroyed in reverse order, so the order here matters: the server goes first,
    // then the network manager, then the installed backend, and only after it the keyring it
    // refers to.
    test::TempHome m_home;
    platform::BundleInfo::ScopedOverride m_bundle { QVariantMap {
        { QStringLiteral("OmbrixBuildChannel"), QStringLiteral("production") } } };
    platform::InMemorySecretStore m_keyring;
    account::ScopedKeychainBackend m_installed { m_keyring };
    QNetworkAccessManager m_network;
    std::unique_ptr<OmbrixServerProcess> m_server;
};

} // namespace

TEST_P(AuthClientTest, ASignUpSignsInAndTheNextLaunchFindsTheSession)
{
    ASSERT_TRUE(startServer());
    auto first = store();
    ombrix::waitFor(first->signUp(QStringLiteral("New@Example.com"), QString::fromLatin1(kPassword)));
    // Fatal on purpose: the lines below dereference user(), which needs a signed-in store. The
    // store reports a refusal through its status, hence the status text as the message.
    ASSERT_EQ(first->status().kind, Kind::signedIn) << first->status().text.toStdString();
    const QString id = first->user()->id;
    EXPECT_EQ(first->user()->email, QStringLiteral("New@Example.com"));
    // Started without a --signup-confirmation argument, the service confirms a new account at
    // once, so the sign-up alone is enough to be signed in.
    EXPECT_TRUE(first->user()->emailConfirmedAt);

    // The next launch: the stored token is checked with GET /user.
    auto next = store();
    // Nothing is handed over from the first store, so the session can only come from what that
    // store saved.
    ombrix::waitFor(next->bootstrap());
    ASSERT_EQ(next->status().kind, Kind::signedIn);
    EXPECT_EQ(next->user()->id, id);
    EXPECT_TRUE(ombrix::waitFor(next->validAccessToken()));

    // The account came with its personal team.
    const auto teams = m_server->runCommand({ QStringLiteral("teams"), QStringLiteral("list") });
    EXPECT_EQ(teams.exitCode, 0) << teams.standardError.toStdString();
    EXPECT_TRUE(teams.standardOutput.contains(QStringLiteral("personal:New@Example.com")))
        << teams.standardOutput.toStdString();
}

TEST_P(AuthClientTest, RefusalsReachTheUserInTheClientsOwnWords)
{
    ASSERT_TRUE(startServer());
    ombrix::waitFor(store()->signUp(QStringLiteral("known@example.com"), QString::fromLatin1(kPassword)));
    // The action is a function on a store, so sign-in and sign-up refusals can share one table and
    // one loop.
    struct Case {
        const char *name;
        std::function<QCoro::Task<void>(AuthStore &)> act;
        QString shown;
    };
    // The first two cases expect the same text, so a failed sign-in does not tell whether the
    // address exists. The third registers the known address in capitals and shows that addresses
    // are compared without regard to case. Its text begins with "Sign-in failed" too, although the
    // action is a sign-up.
    const std::vector<Case> cases {
        { "wrong password",
            [](AuthStore &s) { return s.signIn(QStringLiteral("known@example.com"), QStringLiteral("not-it-at-all")); },
            QStringLiteral("Sign-in failed (400): Invalid login credentials") },
        { "unknown user",
            [](AuthStore &s) { return s.signIn(QStringLiteral("nobody@example.com"), QString::fromLatin1(kPassword)); },
            QStringLiteral("Sign-in failed (400): Invalid login credentials") },
        { "used address",
            [](AuthStore &s) { return s.signUp(QStringLiteral("KNOWN@example.com"), QString::fromLatin1(kPassword)); },
            QStringLiteral("Sign-in failed (422): User already registered") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store for each case, so a status left by the previous one cannot satisfy the
        // checks.
        auto s = store();
        ombrix::waitFor(c.act(*s));
        EXPECT_EQ(s->status().kind, Kind::error);
        EXPECT_EQ(s->status().text, c.shown);
    }
    // Address and password are both right here, so the 401 can only come from the key.
    AuthStore wrongKey(client(QStringLiteral("not-the-key")));
    ombrix::waitFor(wrongKey.signIn(QStringLiteral("known@example.com"), QString::fromLatin1(kPassword)));
    EXPECT_EQ(wrongKey.status().text, QStringLiteral("Sign-in failed (401): Invalid API key"));
}

TEST_P(AuthClientTest, AnAdminConfirmsWhatSignedUp)
{
    ASSERT_TRUE(startServer({ QStringLiteral("--signup-confirmation"), QStringLiteral("admin") }));
    auto s = store();
    ombrix::waitFor(s->signUp(QStringLiteral("wait@example.com"), QString::fromLatin1(kPassword)));
    // In this state the status text carries the address that is waiting, not an error message.
    ASSERT_EQ(s->status().kind, Kind::awaitingEmailConfirmation);
    EXPECT_EQ(s->status().text, QStringLiteral("wait@example.com"));
    // A correct password does not get past the missing confirmation, and the store shows the same
    // waiting state instead of an error.
    ombrix::waitFor(s->signIn(QStringLiteral("wait@example.com"), QString::fromLatin1(kPassword)));
    EXPECT_EQ(s->status().kind, Kind::awaitingEmailConfirmation);

    const auto confirmed = m_server->runCommand(
        { QStringLiteral("users"), QStringLiteral("confirm"), QStringLiteral("wait@example.com") });
    EXPECT_EQ(confirmed.exitCode, 0) << confirmed.standardError.toStdString();
    // The confirmation happens in the database behind the store's back; the same store becomes
    // signed in by trying again.
    ombrix::waitFor(s->signIn(QStringLiteral("wait@example.com"), QString::fromLatin1(kPassword)));
    EXPECT_EQ(s->status().kind, Kind::signedIn) << s->status().text.toStdString();
}

TEST_P(AuthClientTest, RefreshRotatesAndALostReplyKeepsTheSession)
{
    ASSERT_TRUE(startServer());
    // The bare client is used because the test has to hold on to old refresh tokens and replay
    // them, while a store moves on to the newest one.
    const SupabaseAuthClient app = client();
    ombrix::waitFor(app.signUp(QStringLiteral("rotate@example.com"), QString::fromLatin1(kPassword)));
    const SupabaseAuthSession first
        = ombrix::waitFor(app.signIn(QStringLiteral("rotate@example.com"), QString::fromLatin1(kPassword)));
    const SupabaseAuthSession second = ombrix::waitFor(app.refresh(first.refreshToken));
    EXPECT_NE(second.refreshToken, first.refreshToken);
    EXPECT_NE(second.accessToken, first.accessToken);
    EXPECT_GT(second.expiresIn, 3000);

    // The reply to that refresh got lost: the app still holds the parent and sends it again.
    const SupabaseAuthSession again = ombrix::waitFor(app.refresh(first.refreshToken));
    // The repeated refresh returns the child that was already issued, not a second one. With two
    // live children the family would fork, and later reuse could not be told from normal use.
    EXPECT_EQ(again.refreshToken, second.refreshToken);
    EXPECT_EQ(again.accessToken, second.accessToken);
    EXPECT_EQ(ombrix::waitFor(app.user(again.accessToken)).email, QStringLiteral("rotate@example.com"));

    // Once the child has been used, the first token is a stolen one: its family ends.
    const SupabaseAuthSession third = ombrix::waitFor(app.refresh(second.refreshToken));
    const auto reused = failureOf(app.refresh(first.refreshToken));
    // The same call with the same token succeeded a few lines up. The difference is that the
    // second token has been spent in between, which proves that the child reached its holder.
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->status(), 400);
    EXPECT_EQ(reused->detail(), QStringLiteral("Invalid Refresh Token"));
    // The third access token was just issued and not misused itself. Its refusal shows that the
    // service looks up the session on each such request and does not rely on the token's expiry
    // alone.
    const auto dead = failureOf(app.user(third.accessToken));
    ASSERT_TRUE(dead);
    EXPECT_EQ(dead->status(), 401);
    EXPECT_EQ(failureOf(app.refresh(third.refreshToken))->status(), 400);

    // The app's store renews through the same rotation and signs out silently when refused.
    auto s = store();
    // Signing in again opens a new family, so the one ended above does not stand in the way.
    ombrix::waitFor(s->signIn(QStringLiteral("rotate@example.com"), QString::fromLatin1(kPassword)));
    // Read straight from the keyring, since the test wants what would survive a restart of the
    // app.
    const auto before = ombrix::waitFor(
        m_keyring.read(account::keychainCurrentService(), QString::fromUtf8(account::keychainAccount::kRefreshToken)));
    // The argument true forces a renewal; the token from the sign-in is still fresh and gives no
    // reason for one.
    const auto renewed = ombrix::waitFor(s->validAccessToken(true));
    ASSERT_TRUE(renewed);
    const auto after = ombrix::waitFor(
        m_keyring.read(account::keychainCurrentService(), QString::fromUtf8(account::keychainAccount::kRefreshToken)));
    EXPECT_NE(before, after);
    EXPECT_EQ(ombrix::waitFor(app.user(*renewed)).email, QStringLiteral("rotate@example.com"));
}

TEST_P(AuthClientTest, SignOutRevokesTheSession)
{
    ASSERT_TRUE(startServer());
    auto s = store();
    ombrix::waitFor(s->signUp(QStringLiteral("leave@example.com"), QString::fromLatin1(kPassword)));
    // Both tokens have to be taken before signOut(), because the checks after it replay them from
    // outside the store.
    const auto access = ombrix::waitFor(s->validAccessToken());
    const auto refresh = ombrix::waitFor(
        m_keyring.read(account::keychainCurrentService(), QString::fromUtf8(account::keychainAccount::kRefreshToken)));
    ASSERT_TRUE(access && refresh);
    ombrix::waitFor(s->signOut());
    EXPECT_EQ(s->status().kind, Kind::signedOut);

    // A separate client with the saved tokens asks the service itself, so clearing the local copy
    // alone would not pass.
    const SupabaseAuthClient app = client();
    const auto user = failureOf(app.user(*access));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->status(), 401);
    EXPECT_EQ(user->detail(), QStringLiteral("invalid JWT"));
    EXPECT_EQ(failureOf(app.refresh(*refresh))->status(), 400);
}

TEST_P(AuthClientTest, TheEleventhSignInOfAMinuteWaits)
{
    ASSERT_TRUE(startServer());
    const SupabaseAuthClient app = client();
    ombrix::waitFor(app.signUp(QStringLiteral("busy@example.com"), QString::fromLatin1(kPassword)));
    // Ten wrong guesses each get the ordinary 400, so the sign-up before them did not use up any
    // of the ten. The next attempt, the eleventh, is the one held back.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(
            failureOf(app.signIn(QStringLiteral("busy@example.com"), QStringLiteral("wrong-guess")))->status(), 400);
    auto s = store();
    // The password is right this time, so the 429 shows that the limit is applied whatever the
    // credentials are.
    ombrix::waitFor(s->signIn(QStringLiteral("busy@example.com"), QString::fromLatin1(kPassword)));
    EXPECT_EQ(s->status().kind, Kind::error);
    // The remaining seconds depend on how fast the ten attempts ran, so the pattern accepts any
    // number there.
    static const QRegularExpression shown(
        QStringLiteral("^Sign-in failed \\(429\\): Too many attempts; try again in \\d+ s$"));
    EXPECT_TRUE(shown.match(s->status().text).hasMatch()) << s->status().text.toStdString();
}

TEST_P(AuthClientTest, BadBodiesAreRefusedWithAReason)
{
    ASSERT_TRUE(startServer());
    const QByteArray key = server::config::kDefaultAnonKey;
    // Written by hand because the app's client would not send a broken body. The valid key gets
    // the request as far as the body check, and Content-Length matches the bytes sent, so the body
    // itself is what gets refused.
    const auto post = [&](const QByteArray &path, const QByteArray &body) {
        return test::rawRequest(m_server->port(),
            "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + key
                + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                + "\r\nConnection: close\r\n\r\n" + body);
    };
    // The JSON stops after a comma with its brace still open.
    const auto malformed = post("/auth/v1/token?grant_type=password", "{\"email\": \"a@b.c\", ");
    ASSERT_TRUE(malformed);
    EXPECT_EQ(malformed->status, 400);
    // A reply that is not JSON parses to an empty object, so the checks below fail on empty
    // strings and do not crash.
    const QJsonObject reason = QJsonDocument::fromJson(malformed->body).object();
    EXPECT_EQ(reason.value(QStringLiteral("error")).toString(), QStringLiteral("bad_json"));
    EXPECT_FALSE(reason.value(QStringLiteral("error_description")).toString().isEmpty());

    // 100 * 1024 is 102400 bytes of blanks. That is not valid JSON either, yet the expected answer
    // is 413, not 400: size is judged before content.
    const auto huge = post("/auth/v1/signup", QByteArray(100 * 1024, ' '));
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->status, 413);
}

TEST_P(AuthClientTest, AKilledServiceKeepsEveryAccountItAnsweredFor)
{
    ASSERT_TRUE(startServer());
    const SupabaseAuthClient app = client();
    constexpr int kSignUps = 24;
    QStringList answered;
    int finished = 0;
    // Keeps the tasks alive while they run side by side; the loop starts them without waiting for
    // any.
    std::vector<QCoro::Task<void>> running;
    for (int i = 0; i < kSignUps; ++i) {
        // Everything comes in as a parameter and nothing is captured: the lambda object is gone
        // after this statement, and a coroutine resumed later would read dead captures. Parameters
        // live in the coroutine's frame, and the references point to locals of the test.
        running.push_back([](const SupabaseAuthClient &c, QString email, QStringList &ok, int &done,
                              OmbrixServerProcess &server) -> QCoro::Task<void> {
            try {
                QCoro::Task<account::SupabaseSignUpResult> signing = c.signUp(email, QString::fromLatin1(kPassword));
                co_await std::move(signing);
                // Reached only once the reply has arrived, so the list holds exactly the sign-ups
                // the service has promised to keep.
                ok << email;
                // Killed in the middle of the burst: some sign-ups answered, others in flight.
                if (ok.size() == 6)
                    server.kill9();
            } catch (...) {
            }
            // Outside the try block, so that failed sign-ups count as well; otherwise the wait for
            // all 24 would run into its timeout.
            ++done;
        }(app, QStringLiteral("burst%1@example.com").arg(i), answered, finished, *m_server));
    }
    ASSERT_TRUE(test::waitUntil([&] { return finished == kSignUps; }, 120000));
    // The kill comes at the sixth answer, but replies already on their way may still be counted,
    // hence at least six and not exactly six.
    ASSERT_GE(answered.size(), 6);
    // The old process has to be gone before a new one opens the same database.
    m_server->waitForExit(30000);

    ASSERT_TRUE(m_server->restart()) << m_server->failure().toStdString();
    const auto listed = m_server->runCommand({ QStringLiteral("users"), QStringLiteral("list") });
    EXPECT_EQ(listed.exitCode, 0) << listed.standardError.toStdString();
    // The tabs on both sides tie the match to a whole column of the listing. Sign-ups that got no
    // answer may be there or not; neither is an error.
    for (const QString &email : answered)
        EXPECT_TRUE(listed.standardOutput.contains(QLatin1Char('\t') + email + QLatin1Char('\t')))
            << email.toStdString();
    // And they sign in (a few: sign-ins from one address are limited to ten a minute).
    const SupabaseAuthClient restarted = client(); // on the new port
    for (const QString &email : answered.mid(0, 3)) {
        // Holds the error, not a session, so empty means success. The message dereferences it only
        // when the check fails, and then there is an error to read.
        const auto session = failureOf(restarted.signIn(email, QString::fromLatin1(kPassword)));
        EXPECT_FALSE(session) << email.toStdString() << ": " << session->userMessage().toStdString();
    }
    // For SQLite the database is opened directly, and its own check has to report a single "ok"
    // after the kill.
    if (GetParam() == TestEngine::SQLite) {
        server::store::Database database(server::store::DatabaseLocation::sqlite(m_server->databaseArgument()));
        server::store::Connection link = database.connection();
        QSqlQuery check = link.run("check", QStringLiteral("PRAGMA integrity_check"));
        ASSERT_TRUE(check.next());
        EXPECT_EQ(check.value(0).toString(), QStringLiteral("ok"));
    }
}

TEST_P(AuthClientTest, TheAdminCommandsWorkBesideTheRunningService)
{
    ASSERT_TRUE(startServer());
    const auto run
        = [&](const QStringList &words, const QByteArray &input = {}) { return m_server->runCommand(words, input); };
    // The password goes in through standard input, ended by a newline, and the command must not
    // print it back.
    const auto added = run({ QStringLiteral("users"), QStringLiteral("add"), QStringLiteral("ada@example.com") },
        QByteArray(kPassword) + "\n");
    EXPECT_EQ(added.exitCode, 0) << added.standardError.toStdString();
    EXPECT_FALSE(added.standardOutput.contains(QString::fromLatin1(kPassword)));
    const SupabaseAuthClient app = client();
    const SupabaseAuthSession session
        = ombrix::waitFor(app.signIn(QStringLiteral("ada@example.com"), QString::fromLatin1(kPassword)));
    // An account added by an admin needs no separate confirmation.
    EXPECT_TRUE(session.user.emailConfirmedAt);

    struct Case {
        QStringList words;
        int exitCode;
        const char *inOutput; // or in the error text, for a failure
    };
    // The order matters: "Film Crew" has to be created before commands can address it as
    // film-crew, and ada is removed last. Exit code 0 means done, 1 a refused request such as an
    // unknown role or team, and 2 a wrong command line answered with the usage text.
    const std::vector<Case> cases {
        { { "users", "add", "ADA@example.com" }, 1, "User already registered" },
        { { "teams", "create", "Film Crew", "--owner", "ada@example.com" }, 0, "film-crew" },
        { { "teams", "add-member", "film-crew", "ada@example.com", "--role", "admin" }, 0, "admin" },
        { { "teams", "add-member", "film-crew", "ada@example.com", "--role", "boss" }, 1, "\"boss\"" },
        { { "teams", "add-member", "no-such-team", "ada@example.com" }, 1, "no-such-team" },
        { { "teams", "list" }, 0, "Film Crew" },
        { { "users", "confirm", "nobody@example.com" }, 1, "nobody@example.com" },
        { { "users", "frobnicate" }, 2, "usage: ombrix-server users" },
        { { "teams" }, 2, "usage: ombrix-server teams" },
        { { "users", "remove", "ada@example.com" }, 0, "removed" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words.join(QLatin1Char(' ')).toStdString());
        const auto result = run(c.words, QByteArray(kPassword) + "\n");
        EXPECT_EQ(result.exitCode, c.exitCode) << result.standardError.toStdString();
        // Results are printed to standard output and refusals to standard error, so the exit code
        // expected decides which of the two is searched.
        const QString shown = c.exitCode == 0 ? result.standardOutput : result.standardError;
        EXPECT_TRUE(shown.contains(QString::fromUtf8(c.inOutput))) << shown.toStdString();
    }
    // The removed account's session is gone with it.
    EXPECT_EQ(failureOf(app.user(session.accessToken))->status(), 401);
}

// Runs each test above once per engine and puts the engine's name into the test name, which gtest
// requires to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Engines, AuthClientTest, ::testing::ValuesIn(test::allTestEngines()),
    [](const auto &engine) { return test::testEngineName(engine.param); });
