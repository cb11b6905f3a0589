/*
 * Drives the token service's sign-up, sign-in, refresh, logout and user calls straight through its
 * C++ interface, without HTTP, on every database engine the test support lists. The fixture
 * prepares a migrated database and a service whose time is read from m_now, so tests move time by
 * adding milliseconds instead of waiting. Static helpers build the call and unpack the reply, and
 * the tokens of one reply become the input of the next call. Sessions and attempt counts carry
 * over between calls within a test, so the order of calls and clock steps is part of what is
 * checked. Two tests on the service's own clock use a wall and a monotonic time of their own
 * instead of m_now.
 */
#include "StoreTestSupport.h"

#include "api/records/AuthRecords.h"
#include "server/auth/AuthService.h"
#include "server/auth/ServiceClock.h"
#include "server/store/Database.h"
#include "server/store/Sessions.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <QDeadlineTimer>

#include <atomic>
#include <thread>

using namespace ombrix::server;
using ombrix::records::SupabaseAuthSession;
using ombrix::test::TestDatabase;
using ombrix::test::TestEngine;

namespace {

// Goes into both the service's settings and the calls the helpers build, so those calls get past
// the API key check; tests of key refusals reset or replace it afterwards.
constexpr auto kKey = "test-anon-key";

// The token logic on a real database, with a clock the test steps.
class AuthServiceTest : public ::testing::TestWithParam<TestEngine> {
protected:
    void SetUp() override
    {
        // A null result means the engine cannot be used here. GTEST_SKIP then leaves SetUp with
        // the database and service still null, and gtest does not run the test body.
        m_test = TestDatabase::make(GetParam());
        if (!m_test)
            GTEST_SKIP() << TestDatabase::unavailableReason(GetParam()).toStdString();
        m_database = std::make_unique<store::Database>(ombrix::test::locationOf(*m_test));
        // The schema has to be in place before a service works on the database.
        m_database->migrate();
        m_service = makeService(false);
    }

    // Builds a further service on the same database, so a test can swap the settings and keep the
    // accounts. The clock callback reads m_now at each call, which is why adding to m_now takes
    // effect at once.
    std::unique_ptr<auth::AuthService> makeService(bool admin)
    {
        auth::AuthSettings settings;
        settings.anonKey = QString::fromLatin1(kKey);
        settings.confirmationByAdmin = admin;
        return std::make_unique<auth::AuthService>(*m_database, crypto::SecretKey::generate(), settings,
            crypto::PasswordCost::minimal(), [this] { return m_now.load(); });
    }

    static auth::AuthCall call(const QJsonObject &body, const QString &grant = {}, const QString &address = {})
    {
        auth::AuthCall c;
        c.apiKey = QByteArray(kKey);
        c.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        c.grantType = grant;
        c.clientAddress = address.isEmpty() ? QStringLiteral("127.0.0.1") : address;
        return c;
    }
    // For calls that are identified by their token alone: it sets no body, grant type or client
    // address.
    static auth::AuthCall bearer(const QString &token)
    {
        auth::AuthCall c;
        c.apiKey = QByteArray(kKey);
        c.authorization = "Bearer " + token.toLatin1();
        return c;
    }
    static QJsonObject credentials(const QString &email, const QString &password = QStringLiteral("password-1"))
    {
        return ombrix::records::AuthPasswordCredentials { email, password }.toJson();
    }
    // Uses EXPECT because the ASSERT macros need a function returning void. A refused call
    // therefore marks the test failed, prints the reply's body and still goes on to decode it,
    // with a missing body read as an empty object.
    static SupabaseAuthSession sessionOf(const auth::AuthReply &reply)
    {
        EXPECT_EQ(reply.status, 200) << QJsonDocument(reply.body.value_or(QJsonObject())).toJson().toStdString();
        return ombrix::json::decode<SupabaseAuthSession>(reply.body.value_or(QJsonObject()));
    }
    SupabaseAuthSession signUp(const QString &email) { return sessionOf(m_service->signUp(call(credentials(email)))); }
    auth::AuthReply refresh(const QString &token)
    {
        return m_service->token(
            call(ombrix::records::AuthRefreshGrant { token }.toJson(), QStringLiteral("refresh_token")));
    }
    // The default password equals the one credentials() gives signUp(), so a sign-in with just the
    // e-mail address matches an account made by that helper.
    auth::AuthReply signIn(
        const QString &email, const QString &password = QStringLiteral("password-1"), const QString &address = {})
    {
        return m_service->token(call(credentials(email, password), QStringLiteral("password"), address));
    }
    // Finds the readable text of a refusal. The order of the keys matters: a body with both
    // "error" and "error_description" holds a mere code in the first, so {"error":
    // "invalid_grant", "error_description": "Invalid login credentials"} must yield the second.
    // Without a body or a matching key the result is empty.
    static QString described(const auth::AuthReply &reply)
    {
        const QJsonObject body = reply.body.value_or(QJsonObject());
        for (const char *key : { "error_description", "msg", "error" })
            if (body.value(QLatin1String(key)).isString())
                return body.value(QLatin1String(key)).toString();
        return {};
    }

    // In milliseconds. Members are destroyed in reverse order, so the service goes before the
    // database it was given, and this clock, which its callback reads, goes last.
    std::atomic<qint64> m_now { 1'800'000'000'000 };
    std::unique_ptr<TestDatabase> m_test;
    std::unique_ptr<store::Database> m_database;
    std::unique_ptr<auth::AuthService> m_service;
};

} // namespace

// Times counted from the sign-up: the token is rotated at 1 s, its parent is reused at 30 s (29 s
// after the rotation) and again at 32 s (31 s after it).
TEST_P(AuthServiceTest, RefreshRotatesAndTheParentAnswersAgainOnlyWithinTheWindow)
{
    const SupabaseAuthSession first = signUp(QStringLiteral("rota@example.com"));
    EXPECT_EQ(first.expiresIn, 3600);
    EXPECT_EQ(first.tokenType, QStringLiteral("bearer"));

    m_now += 1000;
    const SupabaseAuthSession second = sessionOf(refresh(first.refreshToken));
    EXPECT_NE(second.refreshToken, first.refreshToken);
    EXPECT_NE(second.accessToken, first.accessToken);
    EXPECT_EQ(second.user.id, first.user.id);

    // The reply was lost: the parent, presented again within 30 s, yields the same child.
    m_now += 29'000;
    const SupabaseAuthSession again = sessionOf(refresh(first.refreshToken));
    EXPECT_EQ(again.accessToken, second.accessToken);
    EXPECT_EQ(again.refreshToken, second.refreshToken);
    // The repeated reply hands out the existing child, whose lifetime has run since the rotation,
    // so 3571 s remain rather than a fresh 3600.
    EXPECT_EQ(again.expiresIn, 3600 - 29);
    EXPECT_EQ(m_service->user(bearer(second.accessToken)).status, 200);

    // After the window the same reuse is a stolen token's: the family ends.
    m_now += 2'000;
    // This comes 2 s after the last accepted reuse but 31 s after the rotation: the window counts
    // from the rotation, and reuse does not extend it.
    const auth::AuthReply late = refresh(first.refreshToken);
    EXPECT_EQ(late.status, 400);
    EXPECT_EQ(described(late), QStringLiteral("Invalid Refresh Token"));
    // The child's access token is just 31 s old, so its refusal comes from the end of the family
    // and not from expiry.
    EXPECT_EQ(m_service->user(bearer(second.accessToken)).status, 401);
    EXPECT_EQ(refresh(second.refreshToken).status, 400);
    // Another sign-in of the same user is another family, untouched.
    EXPECT_EQ(signIn(QStringLiteral("rota@example.com")).status, 200);
}

// The clock stands still here, so neither the reuse window nor expiry can explain a refusal; what
// decides is the place in the chain first, second, third.
TEST_P(AuthServiceTest, OnlyTheParentOfTheNewestTokenMayBeReused)
{
    const SupabaseAuthSession first = signUp(QStringLiteral("chain@example.com"));
    const SupabaseAuthSession second = sessionOf(refresh(first.refreshToken));
    const SupabaseAuthSession third = sessionOf(refresh(second.refreshToken));
    // Within the window, but `first` is the grandparent of the newest token.
    const auth::AuthReply reused = refresh(first.refreshToken);
    EXPECT_EQ(reused.status, 400);
    // The newest tokens were valid until the reuse, which ends the whole family and not just the
    // token presented.
    EXPECT_EQ(m_service->user(bearer(third.accessToken)).status, 401);
    EXPECT_EQ(refresh(third.refreshToken).status, 400);
}

// Two sessions of one user, so that the end of one can be told from the end of all.
TEST_P(AuthServiceTest, SignOutEndsTheSessionAndNothingElse)
{
    const SupabaseAuthSession desk = signUp(QStringLiteral("two@example.com"));
    const SupabaseAuthSession laptop = sessionOf(signIn(QStringLiteral("two@example.com")));
    const auth::AuthReply out = m_service->logout(bearer(desk.accessToken));
    EXPECT_EQ(out.status, 204);
    EXPECT_FALSE(out.body);
    EXPECT_EQ(out.userId, desk.user.id);

    const auth::AuthReply dead = m_service->user(bearer(desk.accessToken));
    EXPECT_EQ(dead.status, 401);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(dead.body, (QJsonObject { { QStringLiteral("msg"), QStringLiteral("invalid JWT") } }));
    EXPECT_EQ(refresh(desk.refreshToken).status, 400);
    // A second logout with the same token is refused like any other call with a dead token; it is
    // not answered 204 again.
    EXPECT_EQ(m_service->logout(bearer(desk.accessToken)).status, 401);
    EXPECT_EQ(m_service->user(bearer(laptop.accessToken)).status, 200);
}

TEST_P(AuthServiceTest, AccessTokensExpireAndRefreshTokensAfterThirtyDays)
{
    const SupabaseAuthSession session = signUp(QStringLiteral("late@example.com"));
    // Checks the exact edge: at 3,599,999 ms the access token still holds, and one millisecond
    // later, at the full hour, it is expired.
    m_now += 3600 * 1000 - 1;
    EXPECT_EQ(m_service->user(bearer(session.accessToken)).status, 200);
    m_now += 1;
    EXPECT_EQ(m_service->user(bearer(session.accessToken)).status, 401);
    // The refresh token outlives the access token issued with it, so an expired session can still
    // be renewed.
    const SupabaseAuthSession renewed = sessionOf(refresh(session.refreshToken));
    // The qint64 keeps the product in 64 bits: thirty days are 2,592,000,000 ms, more than a
    // 32-bit int can hold. The new refresh token is already refused at exactly that age.
    m_now += qint64(30) * 24 * 3600 * 1000;
    EXPECT_EQ(refresh(renewed.refreshToken).status, 400);
}

// The service's own clock: the wall time at its start (never before the latest token it
// issued), advanced by the monotonic clock. Steps of the system clock, while it runs or
// before it starts again, revive no expired token and end no live one.
TEST_P(AuthServiceTest, StepsOfTheSystemClockReviveNoExpiredToken)
{
    std::atomic<qint64> wall { 1'800'000'000'000 };
    std::atomic<qint64> monotonic { 5'000 };
    // Plays a start of the service: the latest issue time is read from the database first and
    // becomes the floor below which the new clock may not begin.
    const auto started = [&] {
        store::Connection link = m_database->connection();
        const qint64 floor = store::Sessions(link).latestIssue();
        auth::AuthSettings settings;
        settings.anonKey = QString::fromLatin1(kKey);
        return std::make_unique<auth::AuthService>(*m_database, crypto::SecretKey::generate(), settings,
            crypto::PasswordCost::minimal(),
            auth::steadyNow(
                floor, [&] { return wall.load(); }, [&] { return monotonic.load(); }));
    };
    m_service = started();
    const SupabaseAuthSession early = signUp(QStringLiteral("early@example.com"));
    // The monotonic time has not moved, so for the service no time has passed although the wall
    // clock jumped two days.
    wall += qint64(48) * 3600 * 1000;
    EXPECT_EQ(m_service->user(bearer(early.accessToken)).status, 200) << "a step forward ends no session";
    const qint64 hour = 3600 * 1000;
    // By the monotonic clock the token is now 1 ms past its hour. The wall clock ends up two hours
    // before the sign-up, where a service that followed it would take the token as live.
    monotonic += hour + 1;
    wall -= qint64(50) * 3600 * 1000;
    EXPECT_EQ(m_service->user(bearer(early.accessToken)).status, 401) << "a step back revives nothing";
    // Puts the second sign-in at two hours and 1 ms after the first, which makes it the latest
    // issue time for the restart below.
    monotonic += hour;
    const SupabaseAuthSession late = signUp(QStringLiteral("late@example.com"));

    // Started again with the clock set back before both sign-ins.
    wall = 1'800'000'000'000 - hour;
    // The wall time is earlier than the floor, so the clock resumes at the issue of the later
    // token: the early one is over two hours old and the late one has its full hour left. The new
    // service has a newly generated key, yet it accepts the late token.
    m_service = started();
    EXPECT_EQ(m_service->user(bearer(early.accessToken)).status, 401);
    EXPECT_EQ(m_service->user(bearer(late.accessToken)).status, 200);
    monotonic += hour + 1;
    EXPECT_EQ(m_service->user(bearer(late.accessToken)).status, 401);
}

// The service's clock keeps the latest time it showed, at its start, as time passes and
// at its end; started again on a system clock set back, it goes on from that time.
TEST_P(AuthServiceTest, TheServiceClockGoesOnFromTheLatestTimeItShowed)
{
    const qint64 start = 1'800'000'000'000;
    const qint64 hour = 3600 * 1000;
    std::atomic<qint64> wall { start };
    std::atomic<qint64> monotonic { 5'000 };
    // The interval sets how often the running clock records its time. An hour leaves the records
    // made at the start and the end to be seen by themselves, while 1 ms lets the loop below watch
    // the running one.
    const auto clockOf = [&](std::chrono::milliseconds interval) {
        return std::make_unique<auth::ServiceClock>(
            *m_database, interval, [&] { return wall.load(); }, [&] { return monotonic.load(); });
    };
    // Reads the stored mark over a new connection, so it shows what a later start would find and
    // not what the clock object holds in memory.
    const auto mark = [&] {
        store::Connection link = m_database->connection();
        return store::Sessions(link).clockMark();
    };
    auto clock = clockOf(std::chrono::hours(1));
    EXPECT_EQ(mark(), start) << "recorded at the start";
    monotonic += hour;
    // Destroying the clock is what writes the final mark.
    clock.reset();
    EXPECT_EQ(mark(), start + hour) << "recorded at the end";

    wall = start - 24 * hour;
    clock = clockOf(std::chrono::milliseconds(1));
    // The wall time is a day before the start, but the stored mark is start plus one hour, and the
    // later of the two wins.
    EXPECT_EQ(clock->now(), start + hour) << "the clock set back is not followed";
    // While it runs the record follows the clock, before any end.
    monotonic += 2 * hour;
    // The recording runs beside the test in real time, hence the polling. The loop ends as soon as
    // the mark arrives; the 60 s merely bound a failing run, which the check after the loop then
    // reports.
    QDeadlineTimer deadline(60000);
    while (mark() < start + 3 * hour && !deadline.hasExpired())
        std::this_thread::yield();
    EXPECT_EQ(mark(), start + 3 * hour);
    clock.reset();
    // Now the wall time lies seven hours beyond the stored mark of start plus three hours, so it
    // is taken instead.
    wall = start + 10 * hour;
    EXPECT_EQ(clockOf(std::chrono::hours(1))->now(), start + 10 * hour) << "a later system clock is followed";
}

TEST_P(AuthServiceTest, SignInsAreLimitedPerAddressAndPerClient)
{
    signUp(QStringLiteral("limit@example.com"));
    // Ten wrong passwords for one e-mail address, each from a different client, so that the limit
    // per client plays no part.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(signIn(QStringLiteral("limit@example.com"), QStringLiteral("wrong-pass"),
                      QStringLiteral("10.0.0.%1").arg(i))
                      .status,
            400);
    m_now += 15'000;
    // The right password from yet another client: still the e-mail's eleventh attempt.
    const auth::AuthReply limited
        = signIn(QStringLiteral("LIMIT@example.com"), QStringLiteral("password-1"), QStringLiteral("10.0.1.1"));
    EXPECT_EQ(limited.status, 429);
    // The attempts were made 15 s ago and count for 60 s, which leaves 45. The capitals show that
    // the address is counted regardless of case.
    EXPECT_EQ(described(limited), QStringLiteral("Too many attempts; try again in 45 s"));
    // ASSERT, because the next line reads the first element.
    ASSERT_EQ(limited.headers.size(), 1);
    EXPECT_EQ(limited.headers[0], std::pair(QByteArray("Retry-After"), QByteArray("45")));

    // One client trying many addresses is limited too.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(signIn(QStringLiteral("nobody%1@example.com").arg(i), QStringLiteral("x"), QStringLiteral("10.9.9.9"))
                      .status,
            400);
    // The e-mail address is new, so this refusal can come just from the client's ten earlier
    // attempts.
    EXPECT_EQ(signIn(QStringLiteral("else@example.com"), QStringLiteral("x"), QStringLiteral("10.9.9.9")).status, 429);

    // Brings the clock to 60 s after the first ten attempts, when they no longer count against the
    // address.
    m_now += 45'000;
    EXPECT_EQ(
        signIn(QStringLiteral("limit@example.com"), QStringLiteral("password-1"), QStringLiteral("10.0.1.1")).status,
        200);
}

TEST_P(AuthServiceTest, RefusalsCarryTheBodiesTheClientReads)
{
    signUp(QStringLiteral("known@example.com"));
    struct Case {
        const char *what;
        auth::AuthReply reply;
        int status;
        QJsonObject body;
    };
    auth::AuthCall noKey = call(credentials(QStringLiteral("known@example.com")), QStringLiteral("password"));
    noKey.apiKey.reset();
    auth::AuthCall wrongKey = noKey;
    // Copied from a call without an Authorization header, yet the expected refusal names the API
    // key: the key is checked before the bearer token.
    wrongKey.apiKey = QByteArray("someone-elses-key");
    auth::AuthCall badJson = call({}, QStringLiteral("password"));
    badJson.body = "{\"email\": ";
    const auto error = [](const char *code, const char *description) {
        return QJsonObject { { QStringLiteral("error"), QLatin1String(code) },
            { QStringLiteral("error_description"), QLatin1String(description) } };
    };
    // The calls run while the list is built, in its order. A wrong password and an unknown user
    // must get the same body, so that a sign-in does not tell which addresses are registered.
    const std::vector<Case> cases {
        { "wrong password", signIn(QStringLiteral("known@example.com"), QStringLiteral("nope-nope")), 400,
            error("invalid_grant", "Invalid login credentials") },
        { "unknown user", signIn(QStringLiteral("stranger@example.com")), 400,
            error("invalid_grant", "Invalid login credentials") },
        { "used address", m_service->signUp(call(credentials(QStringLiteral("KNOWN@example.com")))), 422,
            QJsonObject { { QStringLiteral("msg"), QStringLiteral("User already registered") } } },
        { "no apikey", m_service->token(noKey), 401, error("invalid_api_key", "No API key found in request") },
        { "wrong apikey", m_service->user(wrongKey), 401, error("invalid_api_key", "Invalid API key") },
        { "unknown refresh token", refresh(QStringLiteral("made-up")), 400,
            error("invalid_grant", "Invalid Refresh Token") },
        { "no bearer", m_service->user(call({})), 401,
            QJsonObject { { QStringLiteral("msg"), QStringLiteral("invalid JWT") } } },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.reply.status, c.status) << c.what;
        EXPECT_EQ(c.reply.body, c.body) << c.what;
    }

    const auth::AuthReply malformed = m_service->token(badJson);
    EXPECT_EQ(malformed.status, 400);
    EXPECT_TRUE(described(malformed).startsWith(QLatin1String("The request body is not the JSON object expected")))
        << described(malformed).toStdString();
    // Well-formed JSON with a number where the e-mail text belongs is refused as a bad request
    // too.
    EXPECT_EQ(
        m_service->token(call(QJsonObject { { QStringLiteral("email"), 5 } }, QStringLiteral("password"))).status, 400);
    EXPECT_EQ(
        m_service->token(call(credentials(QStringLiteral("known@example.com")), QStringLiteral("magic"))).status, 400);
    EXPECT_EQ(m_service->signUp(call(credentials(QStringLiteral("no-at-sign")))).status, 400);
    // A five-character password gets 422, unlike the malformed address above, which gets 400.
    EXPECT_EQ(
        m_service->signUp(call(credentials(QStringLiteral("short@example.com"), QStringLiteral("12345")))).status, 422);
}

TEST_P(AuthServiceTest, AnAdminConfirmsSignUpsWhenTheServiceSaysSo)
{
    // The setting is fixed when a service is built, so the fixture's service is replaced; the
    // database stays.
    m_service = makeService(true);
    const auth::AuthReply pending = m_service->signUp(call(credentials(QStringLiteral("wait@example.com"))));
    ASSERT_EQ(pending.status, 200);
    const QJsonObject body = pending.body.value_or(QJsonObject());
    // While the account waits, the reply is the bare user and not a session around it, so it is
    // decoded as a user.
    EXPECT_FALSE(body.contains(QStringLiteral("access_token")));
    const auto user = ombrix::json::decode<ombrix::records::SupabaseAuthUser>(body);
    EXPECT_EQ(user.email, QStringLiteral("wait@example.com"));
    EXPECT_EQ(user.emailConfirmedAt, std::nullopt);

    const auth::AuthReply refused = signIn(QStringLiteral("wait@example.com"));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(described(refused), QStringLiteral("Email not confirmed"));
    // The wrong password does not learn that the address waits.
    EXPECT_EQ(described(signIn(QStringLiteral("wait@example.com"), QStringLiteral("guess-guess"))),
        QStringLiteral("Invalid login credentials"));

    EXPECT_TRUE(m_service->accounts().confirm(QStringLiteral("wait@example.com")));
    const SupabaseAuthSession session = sessionOf(signIn(QStringLiteral("wait@example.com")));
    // Confirming changes the waiting account itself; the id given at sign-up stays.
    EXPECT_EQ(session.user.id, user.id);
    EXPECT_TRUE(session.user.emailConfirmedAt);
}

TEST_P(AuthServiceTest, AnotherHandsAuthCheckFindsTheSignedInUser)
{
    const SupabaseAuthSession session = signUp(QStringLiteral("check@example.com"));
    // Takes the raw Authorization header rather than an AuthCall, so no API key is involved. The
    // scheme is matched regardless of case, as the lower-case "bearer" below shows.
    const auto found = m_service->signedInUser("Bearer " + session.accessToken.toLatin1());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->userId, session.user.id);
    EXPECT_EQ(m_service->signedInUser("bearer " + session.accessToken.toLatin1()), found);
    // In turn: an empty header, another scheme, no token, a refresh token in place of an access
    // token, and a control byte inside the token. The hex escape ends before the y, which is no
    // hex digit.
    for (const QByteArray &header : { QByteArray(), QByteArray("Basic abc"), QByteArray("Bearer "),
             QByteArray("Bearer ") + session.refreshToken.toLatin1(), QByteArray("Bearer x\x01y") })
        EXPECT_FALSE(m_service->signedInUser(header)) << header.toStdString();
    EXPECT_FALSE(m_service->signedInUser(std::nullopt));
}

// Names each instance after its engine, so a failure shows which database it happened on.
INSTANTIATE_TEST_SUITE_P(Engines, AuthServiceTest, ::testing::ValuesIn(ombrix::test::allTestEngines()),
    [](const auto &engine) { return ombrix::test::testEngineName(engine.param); });
