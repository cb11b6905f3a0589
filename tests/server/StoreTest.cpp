#include "StoreTestSupport.h"

#include "server/auth/Accounts.h"
#include "server/store/Database.h"
#include "server/store/Migrations.h"
#include "server/store/RateLimits.h"
#include "server/store/Teams.h"
#include "server/store/Users.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QSqlQuery>

#include <thread>

using namespace ombrix::server;
using ombrix::test::TestDatabase;
using ombrix::test::TestEngine;

namespace {

class StoreTest : public ::testing::TestWithParam<TestEngine> {
protected:
    void SetUp() override
    {
        m_test = TestDatabase::make(GetParam());
        if (!m_test)
            GTEST_SKIP() << TestDatabase::unavailableReason(GetParam()).toStdString();
    }
    std::unique_ptr<store::Database> open()
    {
        return std::make_unique<store::Database>(ombrix::test::locationOf(*m_test));
    }
    std::unique_ptr<TestDatabase> m_test;
};

} // namespace

// A connection that the server ended while its thread held it idle (what a restart of
// PostgreSQL does to every connection) is made anew at its next use: the first call
// after the database is back succeeds.
TEST_P(StoreTest, AConnectionTheServerEndedIsMadeAnewAtItsNextUse)
{
    if (GetParam() != TestEngine::PostgreSQL)
        GTEST_SKIP() << "a SQLite file has no server to end it";
    auto database = open();
    auto watcher = open();
    const auto backend = [&] {
        QSqlQuery query = database->connection().run("read the backend", QStringLiteral("SELECT pg_backend_pid()"));
        return query.next() ? query.value(0).toInt() : 0;
    };
    const int before = backend();
    ASSERT_NE(before, 0);
    ASSERT_TRUE(m_test->setReachable(false));
    ASSERT_TRUE(m_test->setReachable(true));
    // The ended backend is gone (its goodbye and the close are on their way before that).
    const auto alive = [&] {
        QSqlQuery query = watcher->connection().run(
            "look for the backend", QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE pid = ?"), { before });
        return query.next() && query.value(0).toInt() > 0;
    };
    QDeadlineTimer deadline(60000);
    while (alive() && !deadline.hasExpired())
        std::this_thread::yield();
    ASSERT_FALSE(alive());
    int after = 0;
    EXPECT_NO_THROW(after = backend());
    EXPECT_NE(after, 0);
    EXPECT_NE(after, before);
}

TEST_P(StoreTest, MigrationsApplyOnceAlsoWhenInstancesStartTogether)
{
    constexpr int kInstances = 4;
    std::vector<std::thread> threads;
    std::vector<std::string> failures(kInstances);
    for (int i = 0; i < kInstances; ++i) {
        threads.emplace_back([&, i] {
            try {
                auto database = open();
                database->migrate();
                database->migrate();
            } catch (const std::exception &error) {
                failures[i] = error.what();
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    for (const auto &failure : failures)
        EXPECT_EQ(failure, "");

    auto database = open();
    EXPECT_EQ(database->schemaVersion(), store::migrations().back().version);
    store::Connection link = database->connection();
    QSqlQuery rows = link.run("count", QStringLiteral("SELECT COUNT(*) FROM schema_migrations"));
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.value(0).toInt(), int(store::migrations().size()));
}

TEST_P(StoreTest, ADatabaseOfANewerProgramIsRefused)
{
    auto database = open();
    database->migrate();
    database->write([](store::Connection &link) {
        link.run("pretend",
            QStringLiteral("INSERT INTO schema_migrations (version, name, applied_at) VALUES (?, ?, ?)"),
            { 9999, QStringLiteral("from the future"), QVariant::fromValue(qint64(0)) });
    });
    try {
        database->migrate();
        FAIL() << "migrated a database of a newer program";
    } catch (const store::StoreError &error) {
        EXPECT_EQ(error.kind(), store::StoreErrorKind::Fault);
        EXPECT_TRUE(error.userMessage().contains(QLatin1String("newer"))) << error.what();
    }
}

TEST_P(StoreTest, AddressesAreUniqueWhateverTheirCaseAndAccountsBringTheirTeam)
{
    auto database = open();
    database->migrate();
    const ombrix::server::crypto::PasswordHasher hasher(ombrix::server::crypto::PasswordCost::minimal());
    auth::Accounts accounts(*database, hasher);
    const store::UserRow user = accounts.create(QStringLiteral("Ada@Example.com"), QStringLiteral("secret-1"), true);

    EXPECT_THROW(
        accounts.create(QStringLiteral("ada@example.COM"), QStringLiteral("secret-2"), true), auth::AccountError);
    // The table itself refuses it too, whoever writes.
    try {
        database->write([&](store::Connection &link) {
            store::Users(link).insert(
                { QStringLiteral("other"), QStringLiteral("ADA@example.com"), QStringLiteral("h"), std::nullopt, 0 });
        });
        FAIL() << "a second row with the same address";
    } catch (const store::StoreError &error) {
        EXPECT_EQ(error.kind(), store::StoreErrorKind::Conflict) << error.what();
    }

    store::Connection link = database->connection();
    store::Users users(link);
    ASSERT_TRUE(users.byEmail(QStringLiteral("ADA@EXAMPLE.COM")));
    EXPECT_EQ(users.byEmail(QStringLiteral("ada@example.com"))->email, QStringLiteral("Ada@Example.com"));
    const auto teams = store::Teams(link).teamsOf(user.id);
    ASSERT_EQ(teams.size(), 1u);
    EXPECT_EQ(teams[0].role, QStringLiteral("owner"));
    EXPECT_EQ(teams[0].team.personalOwnerId, user.id);

    // Removing the account takes its personal team and its memberships along.
    const store::TeamRow shared
        = accounts.createTeam(QStringLiteral("Film Crew"), std::nullopt, QStringLiteral("ada@example.com"));
    EXPECT_EQ(shared.slug, QStringLiteral("film-crew"));
    accounts.remove(QStringLiteral("ada@example.com"));
    EXPECT_FALSE(users.byId(user.id));
    const auto remaining = store::Teams(link).all();
    ASSERT_EQ(remaining.size(), 1u);
    EXPECT_EQ(remaining[0].id, shared.id);
    EXPECT_TRUE(store::Teams(link).members(shared.id).empty());
}

TEST_P(StoreTest, RateWindowsCountAndStartAfresh)
{
    auto database = open();
    database->migrate();
    const auto hit = [&](qint64 at) {
        return database->write(
            [&](store::Connection &link) { return store::RateLimits(link).hit(QStringLiteral("b"), at, 60'000); });
    };
    EXPECT_EQ(hit(1'000).hits, 1);
    EXPECT_EQ(hit(2'000).hits, 2);
    const store::RateCount third = hit(60'999);
    EXPECT_EQ(third.hits, 3);
    EXPECT_EQ(third.windowStart, 1'000);
    const store::RateCount fresh = hit(61'000);
    EXPECT_EQ(fresh.hits, 1);
    EXPECT_EQ(fresh.windowStart, 61'000);
    // A clock that went back before the window's start begins a new window.
    EXPECT_EQ(hit(30'000).hits, 1);
}

TEST_P(StoreTest, AWriteThatFailsLeavesNothing)
{
    auto database = open();
    database->migrate();
    EXPECT_THROW(database->write([](store::Connection &link) {
        store::Users(link).insert(
            { QStringLiteral("u1"), QStringLiteral("a@b.c"), QStringLiteral("h"), std::nullopt, 0 });
        throw std::runtime_error("stop");
    }),
        std::runtime_error);
    store::Connection link = database->connection();
    EXPECT_FALSE(store::Users(link).byId(QStringLiteral("u1")));
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreTest, ::testing::ValuesIn(ombrix::test::allTestEngines()),
    [](const auto &engine) { return ombrix::test::testEngineName(engine.param); });

TEST(StoreLocation, ReadsTheFormsOfAPostgresSetting)
{
    using store::DatabaseLocation;
    using store::Engine;
    const DatabaseLocation url
        = DatabaseLocation::postgres(QStringLiteral("postgresql://svc:p%40ss@db.example:6543/ombrix?sslmode=require"));
    EXPECT_EQ(url.engine, Engine::PostgreSQL);
    EXPECT_EQ(url.host, QStringLiteral("db.example"));
    EXPECT_EQ(url.port, 6543);
    EXPECT_EQ(url.databaseName, QStringLiteral("ombrix"));
    EXPECT_EQ(url.userName, QStringLiteral("svc"));
    EXPECT_EQ(url.password, QStringLiteral("p@ss"));
    EXPECT_EQ(url.options, QStringLiteral("sslmode=require"));
    EXPECT_FALSE(url.description().contains(QLatin1String("p@ss")));

    const DatabaseLocation socket = DatabaseLocation::postgres(QStringLiteral("postgres://me@/db?host=/run/pg"));
    EXPECT_EQ(socket.host, QStringLiteral("/run/pg"));
    EXPECT_EQ(socket.userName, QStringLiteral("me"));

    const DatabaseLocation keys = DatabaseLocation::postgres(
        QStringLiteral("host=/tmp/s dbname='my db' user=svc password='it\\'s' connect_timeout=3"));
    EXPECT_EQ(keys.engine, Engine::PostgreSQL);
    EXPECT_EQ(keys.host, QStringLiteral("/tmp/s"));
    EXPECT_EQ(keys.databaseName, QStringLiteral("my db"));
    EXPECT_EQ(keys.password, QStringLiteral("it's"));
    EXPECT_EQ(keys.options, QStringLiteral("connect_timeout=3"));

    // A value that would smuggle further settings into the driver's string is refused.
    for (const char *bad : { "postgresql://h/db?sslmode=disable%20host%3Devil", "dbname=x sslmode='a b'",
             "postgresql://h/", "dbname='open", "postgresql://h:99999/db" })
        EXPECT_THROW(DatabaseLocation::postgres(QString::fromLatin1(bad)), store::StoreError) << bad;
}

TEST(StoreLocation, AServerOutOfReachIsAFaultThatPasses)
{
    store::Database database(store::DatabaseLocation::postgres(
        QStringLiteral("postgresql://nobody@/none?host=/nonexistent-ombrix-socket&connect_timeout=2")));
    try {
        database.connection();
        FAIL() << "connected to nothing";
    } catch (const store::StoreError &error) {
        EXPECT_EQ(error.kind(), store::StoreErrorKind::Unavailable) << error.what();
    }
}
