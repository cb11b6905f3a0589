#include "TestDatabases.h"

#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <QVariant>

#include <chrono>

namespace ombrix::test {

std::vector<TestEngine> allTestEngines()
{
    return { TestEngine::SQLite, TestEngine::PostgreSQL };
}

std::string testEngineName(TestEngine engine)
{
    return engine == TestEngine::SQLite ? "SQLite" : "PostgreSQL";
}

QString TestDatabase::unavailableReason(TestEngine engine)
{
    if (engine == TestEngine::PostgreSQL && qEnvironmentVariableIsEmpty("OMBRIX_TEST_POSTGRES_URL"))
        return QStringLiteral("no PostgreSQL cluster (scripts/test-session starts one)");
    return QStringLiteral("the test database could not be made");
}

namespace {

// Runs `sql` on the cluster's "postgres" database, through a connection used once;
// the first column of its first row goes to `value` when given.
bool runOnCluster(const QString &sql, QVariant *value = nullptr)
{
    const QUrl url(qEnvironmentVariable("OMBRIX_TEST_POSTGRES_URL"));
    const QString name = QStringLiteral("ombrix-test-admin-") + QUuid::createUuid().toString(QUuid::Id128);
    bool ok = false;
    {
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        admin.setHostName(QUrlQuery(url).queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded));
        admin.setUserName(url.userName());
        admin.setDatabaseName(QStringLiteral("postgres"));
        if (admin.open()) {
            QSqlQuery query(admin);
            ok = query.exec(sql);
            if (ok && value)
                *value = query.next() ? query.value(0) : QVariant();
            if (!ok)
                qWarning("test database: %s", qPrintable(query.lastError().text()));
        } else {
            qWarning("test database: %s", qPrintable(admin.lastError().text()));
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace

std::unique_ptr<TestDatabase> TestDatabase::make(TestEngine engine)
{
    std::unique_ptr<TestDatabase> database(new TestDatabase);
    database->m_engine = engine;
    if (engine == TestEngine::SQLite) {
        database->m_folder = std::make_unique<QTemporaryDir>();
        if (!database->m_folder->isValid())
            return nullptr;
        database->m_spec = database->m_folder->filePath(QStringLiteral("ombrix.sqlite"));
        return database;
    }
    const QString base = qEnvironmentVariable("OMBRIX_TEST_POSTGRES_URL");
    if (base.isEmpty())
        return nullptr;
    // Names made here, of letters and digits only.
    const QString name = QStringLiteral("t_") + QUuid::createUuid().toString(QUuid::Id128);
    if (!runOnCluster(QStringLiteral("CREATE DATABASE %1").arg(name)))
        return nullptr;
    database->m_postgresName = name;
    QUrl url(base);
    url.setPath(QLatin1Char('/') + name);
    database->m_spec = url.toString();
    return database;
}

bool TestDatabase::setReachable(bool reachable)
{
    if (m_postgresName.isEmpty())
        return false;
    if (reachable)
        return runOnCluster(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS true").arg(m_postgresName));
    if (!runOnCluster(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS false").arg(m_postgresName)))
        return false;
    // Ending a session only asks its server process to end: one that is slow to get to
    // it (a busy machine) would still answer a first query after the database is
    // reachable again, and then end. The database has gone away once none is left.
    QDeadlineTimer deadline(std::chrono::seconds(60));
    while (!deadline.hasExpired()) {
        QVariant left;
        if (!runOnCluster(QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                         "WHERE datname = '%1' AND pid <> pg_backend_pid()")
                              .arg(m_postgresName),
                &left))
            return false;
        if (left.toInt() == 0)
            return true;
        QThread::yieldCurrentThread();
    }
    return false;
}

TestDatabase::~TestDatabase()
{
    if (!m_postgresName.isEmpty())
        runOnCluster(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_postgresName));
}

} // namespace ombrix::test
