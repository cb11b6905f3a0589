// Two instances of one deployment (one PostgreSQL database, one storage folder, one
// secret key), the test sending each call to the instance whose turn it is: what one
// instance began, issued or counted holds at the other.
#include "account/SupabaseAuthClient.h"
#include "RawHttp.h"
#include "ServiceCallFixture.h"

#include "server/store/Database.h"
#include "server/store/Migrations.h"

#include <QDeadlineTimer>
#include <QSqlQuery>
#include <QUrlQuery>

#include <csignal>
#include <thread>

namespace ombrix::test {
namespace {

using account::SupabaseAuthClient;
using account::SupabaseAuthError;
using account::SupabaseAuthSession;

constexpr auto kPassword = "horse-battery-1";

class ScaleOutTest : public ServiceCallFixture {
protected:
    void SetUp() override
    {
        ServiceCallFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        OmbrixServerProcess::Options options;
        options.instanceOf = server.get();
        second = std::make_unique<OmbrixServerProcess>(options);
        ASSERT_TRUE(second->start()) << second->failure().toStdString();
        instances = { server.get(), second.get() };
    }
    void TearDown() override { second.reset(); }

    // The instance whose turn it is: they take turns, call by call.
    OmbrixServerProcess &next() { return *instances[turn++ % 2]; }

    SupabaseAuthClient auth(const OmbrixServerProcess &instance)
    {
        const QString base = instance.baseUrl().toString();
        return SupabaseAuthClient(
            { base, QString::fromLatin1(server::config::kDefaultAnonKey), base + QStringLiteral("/auth/confirmed") },
            &network);
    }
    template <typename T> std::optional<SupabaseAuthError> failureOf(QCoro::Task<T> task)
    {
        try {
            ombrix::waitFor(std::move(task));
        } catch (const SupabaseAuthError &error) {
            return error;
        }
        return std::nullopt;
    }
    // `url` sent to the other instance (the same path and query).
    static QString at(const OmbrixServerProcess &instance, const QString &url)
    {
        QUrl moved(url);
        moved.setPort(instance.port());
        return moved.toString();
    }

    std::unique_ptr<OmbrixServerProcess> second;
    std::vector<OmbrixServerProcess *> instances;
    std::size_t turn = 0;
};

TEST_P(ScaleOutTest, WhatOneInstanceBeganTheOtherCompletes)
{
    const QByteArray bearer = accessToken.toUtf8();

    // A direct share started through the first instance, its file stored through the
    // second and completed through the first again; its page and video from either.
    const api::HttpResponse started = fetch(server->baseUrl().toString() + "/videos/hosted-share/direct-upload", "POST",
        { { "Authorization", "Bearer " + bearer }, { "Content-Type", "application/json" } },
        json(startBody(QStringLiteral("edit"), true)));
    ASSERT_EQ(started.status, 200) << started.body.toStdString();
    const auto targets = json::JsonCodec<records::HostedDirectUploadResponse>::decode(
        QJsonDocument::fromJson(started.body).object(), QStringLiteral("$"));
    EXPECT_EQ(putFile(at(*second, targets.video.signedUrl), QByteArray(64, 'v')).status, 200);
    ASSERT_TRUE(targets.sidecar);
    EXPECT_EQ(putFile(at(*server, targets.sidecar->signedUrl), "{}").status, 200);
    // A target one instance signed, widened, is refused by the other.
    QUrl widened(at(*second, targets.video.signedUrl));
    QUrlQuery query(widened);
    query.removeQueryItem(QStringLiteral("max"));
    query.addQueryItem(QStringLiteral("max"), QStringLiteral("99999999"));
    widened.setQuery(query);
    EXPECT_EQ(putFile(widened.toString(), QByteArray(64, 'w')).status, 403);
    const api::HttpResponse made
        = fetch(second->baseUrl().toString() + "/videos/hosted-share/direct-upload/" + targets.uploadId + "/complete",
            "POST", { { "Authorization", "Bearer " + bearer }, { "Content-Type", "application/json" } }, "{}");
    ASSERT_EQ(made.status, 200) << made.body.toStdString();
    const QString token = QJsonDocument::fromJson(made.body).object().value(QStringLiteral("token")).toString();
    for (int i = 0; i < 4; ++i) {
        OmbrixServerProcess &instance = next();
        const api::HttpResponse document = fetch(instance.baseUrl().toString() + "/shares/" + token);
        ASSERT_EQ(document.status, 200);
        const QString video = QJsonDocument::fromJson(document.body).object().value("video_url").toString();
        EXPECT_EQ(download(at(*instances[i % 2 ? 0 : 1], video)), QByteArray(64, 'v'));
        EXPECT_EQ(fetch(instance.baseUrl().toString() + "/s/" + token).status, 200);
    }

    // A refresh rotated at one instance is honoured at the other, the lost-reply window
    // included; an older token reused at either ends the family at both.
    const QString email = QStringLiteral("rotate@example.com");
    const auto signedUp = ombrix::waitFor(auth(next()).signUp(email, QString::fromLatin1(kPassword)));
    ASSERT_TRUE(std::holds_alternative<SupabaseAuthSession>(signedUp));
    const SupabaseAuthSession first = std::get<SupabaseAuthSession>(signedUp);
    const SupabaseAuthSession child = ombrix::waitFor(auth(next()).refresh(first.refreshToken));
    EXPECT_EQ(ombrix::waitFor(auth(next()).user(child.accessToken)).email, email);
    EXPECT_EQ(ombrix::waitFor(auth(next()).refresh(first.refreshToken)).refreshToken, child.refreshToken);
    const SupabaseAuthSession grandchild = ombrix::waitFor(auth(next()).refresh(child.refreshToken));
    EXPECT_EQ(failureOf(auth(next()).refresh(first.refreshToken))->status(), 400);
    for (OmbrixServerProcess *instance : instances)
        EXPECT_EQ(failureOf(auth(*instance).user(grandchild.accessToken))->status(), 401);

    // Password guesses are counted by the deployment, not by the instance (these are
    // the first sign-ins of this address).
    const QString guessed = QStringLiteral("guessed@example.com");
    ombrix::waitFor(auth(next()).signUp(guessed, QString::fromLatin1(kPassword)));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(failureOf(auth(next()).signIn(guessed, QStringLiteral("wrong")))->status(), 400) << i;
    for (OmbrixServerProcess *instance : instances)
        EXPECT_EQ(failureOf(auth(*instance).signIn(guessed, QString::fromLatin1(kPassword)))->status(), 429);
}

// An instance that starts while another is receiving an upload into the shared storage
// folder leaves that upload alone: the share it makes holds the whole video.
TEST_P(ScaleOutTest, AnInstanceStartingLeavesTheOthersUploadsAlone)
{
    second.reset();
    const QString incoming = server->dataFolder() + QStringLiteral("/storage/.incoming");
    const auto files = [&] { return QDir(incoming).entryList(QDir::Files | QDir::Hidden).size(); };
    const QByteArray video(2 * 1024 * 1024, 'k');
    const QByteArray body = form(QStringLiteral("Long"), false).replace(QByteArray(64, 'v'), video);
    RawConnection connection(server->port());
    const qsizetype half = body.indexOf(video) + video.size() / 2;
    ASSERT_TRUE(connection.send("POST /videos/hosted-share HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
        + accessToken.toUtf8() + "\r\nContent-Type: " + kFormType
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body.left(half)));
    QDeadlineTimer deadline(60000);
    while (files() == 0 && !deadline.hasExpired())
        std::this_thread::yield();
    ASSERT_GT(files(), 0) << "the video's file was begun";

    OmbrixServerProcess::Options options;
    options.instanceOf = server.get();
    second = std::make_unique<OmbrixServerProcess>(options);
    ASSERT_TRUE(second->start()) << second->failure().toStdString();

    ASSERT_TRUE(connection.send(body.mid(half)));
    const auto reply = connection.readResponse(60000);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body.toStdString();
    const QString token = QJsonDocument::fromJson(reply->body).object().value(QStringLiteral("token")).toString();
    EXPECT_EQ(download(mediaDocument(token).value(QStringLiteral("video_url")).toString()), video);
}

} // namespace

// Two instances of one deployment started at the same instant on a new database: each
// step of the schema is applied once, and both serve. On PostgreSQL the test holds the
// migrations' lock until both instances wait for it, then lets them go together; two
// instances on one SQLite file start as close together as two processes can.
class SimultaneousStartTest : public ::testing::TestWithParam<TestEngine> { };

TEST_P(SimultaneousStartTest, TwoInstancesStartingAtOnceMigrateOnceAndBothServe)
{
    const bool postgres = GetParam() == TestEngine::PostgreSQL;
    if (postgres && !OmbrixServerProcess::postgresAvailable())
        GTEST_SKIP() << TestDatabase::unavailableReason(GetParam()).toStdString();
    std::unique_ptr<TestDatabase> made = postgres ? TestDatabase::make(TestEngine::PostgreSQL) : nullptr;
    OmbrixServerProcess::Options options;
    options.database = postgres ? OmbrixServerProcess::Database::PostgreSQL : OmbrixServerProcess::Database::SQLite;
    if (made)
        options.databaseSpec = made->spec();
    OmbrixServerProcess first(options);
    OmbrixServerProcess::Options again;
    again.instanceOf = &first;
    OmbrixServerProcess second(again);

    std::unique_ptr<server::store::Database> gate;
    if (postgres) {
        gate = std::make_unique<server::store::Database>(server::store::DatabaseLocation::postgres(made->spec()));
        server::store::Connection link = gate->connection();
        link.run("hold the migration lock", QStringLiteral("SELECT pg_advisory_lock(?)"),
            { QVariant::fromValue(server::store::kMigrationLockKey) });
    }
    ASSERT_TRUE(first.launch()) << first.failure().toStdString();
    ASSERT_TRUE(second.launch()) << second.failure().toStdString();
    if (postgres) {
        server::store::Connection link = gate->connection();
        const auto waiting = [&] {
            QSqlQuery query = link.run("count the instances waiting",
                QStringLiteral("SELECT COUNT(*) FROM pg_locks l JOIN pg_database d ON d.oid = l.database"
                               " WHERE d.datname = current_database() AND l.locktype = 'advisory' AND NOT l.granted"));
            return query.next() ? query.value(0).toInt() : 0;
        };
        QDeadlineTimer deadline(60000);
        while (waiting() < 2 && !deadline.hasExpired() && first.isRunning() && second.isRunning())
            std::this_thread::yield();
        ASSERT_EQ(waiting(), 2) << "both instances wait for the migrations\n"
                                << first.log().toStdString() << second.log().toStdString();
        link.run("let both go", QStringLiteral("SELECT pg_advisory_unlock(?)"),
            { QVariant::fromValue(server::store::kMigrationLockKey) });
        gate->closeThreadConnection();
    }
    ASSERT_TRUE(first.awaitServing()) << first.failure().toStdString();
    ASSERT_TRUE(second.awaitServing()) << second.failure().toStdString();

    server::store::Database database(postgres ? server::store::DatabaseLocation::postgres(made->spec())
                                              : server::store::DatabaseLocation::sqlite(first.databaseArgument()));
    {
        server::store::Connection link = database.connection();
        QSqlQuery applied = link.run("read the applied steps",
            QStringLiteral("SELECT COUNT(*), COUNT(DISTINCT version), MAX(version) FROM schema_migrations"));
        ASSERT_TRUE(applied.next());
        EXPECT_EQ(applied.value(0).toInt(), int(server::store::migrations().size()));
        EXPECT_EQ(applied.value(1).toInt(), int(server::store::migrations().size()));
        EXPECT_EQ(applied.value(2).toInt(), server::store::migrations().back().version);
    }
    database.closeThreadConnection();
    // An account made through one instance signs in through the other.
    const QByteArray apikey = "apikey: " + QByteArray(server::config::kDefaultAnonKey) + "\r\n";
    const auto post = [&](const OmbrixServerProcess &instance, const QByteArray &path, const QByteArray &body) {
        return rawRequest(instance.port(),
            "POST " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + apikey
                + "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
                + body);
    };
    const QByteArray account = R"({"email":"both@example.com","password":"horse-battery-1"})";
    const auto signedUp = post(first, "/auth/v1/signup", account);
    ASSERT_TRUE(signedUp);
    EXPECT_EQ(signedUp->status, 200) << signedUp->body.toStdString();
    const auto signedIn = post(second, "/auth/v1/token?grant_type=password", account);
    ASSERT_TRUE(signedIn);
    EXPECT_EQ(signedIn->status, 200) << signedIn->body.toStdString();
    EXPECT_TRUE(first.isRunning() && second.isRunning());
    // The second ends before the first, whose folders it uses.
    second.sendSignal(SIGTERM);
    second.waitForExit();
}

INSTANTIATE_TEST_SUITE_P(Engines, SimultaneousStartTest, ::testing::ValuesIn(allTestEngines()),
    [](const auto &param) { return testEngineName(param.param); });
INSTANTIATE_TEST_SUITE_P(Engines, ScaleOutTest, ::testing::Values(TestEngine::PostgreSQL),
    [](const auto &param) { return testEngineName(param.param); });

} // namespace ombrix::test
