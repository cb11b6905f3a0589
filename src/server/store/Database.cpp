#include "server/store/Database.h"

#include "server/store/Migrations.h"

#include <QDateTime>
#include <QSqlDriver>
#include <QSqlError>
#include <QThread>
#include <QUuid>

#include <libpq-fe.h>
#include <map>
#include <mutex>
#include <poll.h>

namespace ombrix::server::store {

namespace {

// The connections this thread made, kept at hand (looking one up by name takes a lock
// every thread shares) and removed when the thread ends.
struct ThreadConnections {
    std::map<QString, QSqlDatabase> open;
    void drop(const QString &name)
    {
        if (open.erase(name) > 0)
            QSqlDatabase::removeDatabase(name);
    }
    ~ThreadConnections()
    {
        QStringList names;
        for (const auto &[name, database] : open)
            names << name;
        open.clear();
        for (const QString &name : names)
            QSqlDatabase::removeDatabase(name);
    }
};
thread_local ThreadConnections t_connections;

// Statements that failed inside a transaction, kept until it has rolled back: freeing
// a PostgreSQL statement in an aborted transaction fails (and says so on stderr).
thread_local std::vector<QSqlQuery> t_failedQueries;

[[noreturn]] void fail(QSqlQuery &&query, StoreError error)
{
    t_failedQueries.push_back(std::move(query));
    throw error;
}

QString driverName(Engine engine)
{
    return engine == Engine::SQLite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
}

// The one advisory lock the migrations of every instance take.

// WAL stays set in the file once set; setting it needs the file to itself, which the
// busy timeout does not wait for, so a connection that meets another tries again.
void setWriteAheadLog(Connection &link)
{
    for (int attempt = 0;; ++attempt) {
        QSqlQuery query(link.database());
        if (query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && query.next()
            && query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0)
            return;
        if (attempt >= 200)
            throw Connection::errorOf("set the journal mode", query.lastError(), Engine::SQLite);
        QThread::msleep(25);
    }
}

// Whether the server ended this idle PostgreSQL connection (a restart, an administrator
// ending its session): the server's last words and the close have arrived, so its
// socket is readable while no query is in flight.
bool endedByServer(const QSqlDatabase &database)
{
    if (database.driverName() != QLatin1String("QPSQL"))
        return false;
    const QVariant handle = database.driver()->handle();
    // The driver hands out libpq's connection, named by its struct.
    if (!handle.isValid()
        || (qstrcmp(handle.typeName(), "pg_conn*") != 0 && qstrcmp(handle.typeName(), "PGconn*") != 0))
        return false;
    PGconn *connection = *static_cast<PGconn *const *>(handle.constData());
    if (!connection || PQstatus(connection) != CONNECTION_OK)
        return true;
    pollfd socket { PQsocket(connection), POLLIN, 0 };
    return socket.fd < 0 || ::poll(&socket, 1, 0) != 0;
}

} // namespace

bool isRetryable(const StoreError &error)
{
    return error.kind() == StoreErrorKind::Unavailable;
}

Database::Database(DatabaseLocation location)
    : m_location(std::move(location))
    , m_connectionPrefix(QStringLiteral("ombrix-store-%1").arg(QUuid::createUuid().toString(QUuid::Id128)))
{
    if (!QSqlDatabase::isDriverAvailable(driverName(m_location.engine)))
        throw StoreError(StoreErrorKind::Fault,
            QStringLiteral("the Qt SQL driver %1 is not installed").arg(driverName(m_location.engine)));
}

Database::~Database()
{
    closeThreadConnection();
}

void Database::closeThreadConnection()
{
    t_connections.drop(m_connectionPrefix + QStringLiteral("-%1").arg(quintptr(QThread::currentThreadId())));
}

Connection Database::connection()
{
    t_failedQueries.clear();
    const QString name = m_connectionPrefix + QStringLiteral("-%1").arg(quintptr(QThread::currentThreadId()));
    if (const auto found = t_connections.open.find(name); found != t_connections.open.end()) {
        // A connection the server ended while this thread held it idle is made anew, so
        // that the first call after the database comes back does not fail on it.
        if (found->second.isOpen() && !endedByServer(found->second))
            return Connection(found->second, m_location.engine);
        t_connections.drop(name);
    }

    QSqlDatabase database = QSqlDatabase::addDatabase(driverName(m_location.engine), name);
    if (m_location.engine == Engine::SQLite) {
        database.setDatabaseName(m_location.sqlitePath);
        database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    } else {
        if (!m_location.host.isEmpty())
            database.setHostName(m_location.host);
        if (m_location.port > 0)
            database.setPort(m_location.port);
        database.setDatabaseName(m_location.databaseName);
        if (!m_location.userName.isEmpty())
            database.setUserName(m_location.userName);
        if (!m_location.password.isEmpty())
            database.setPassword(m_location.password);
        QString options = m_location.options;
        if (!options.contains(QLatin1String("connect_timeout")))
            options += QLatin1String(options.isEmpty() ? "connect_timeout=10" : ";connect_timeout=10");
        database.setConnectOptions(options);
    }
    if (!database.open()) {
        const QSqlError error = database.lastError();
        database = {};
        QSqlDatabase::removeDatabase(name);
        throw StoreError(StoreErrorKind::Unavailable,
            QStringLiteral("cannot open the %1: %2").arg(m_location.description(), error.text()));
    }
    Connection link(database, m_location.engine);
    try {
        if (m_location.engine == Engine::SQLite) {
            // WAL with synchronous=NORMAL keeps every committed transaction through a
            // crash of the process (the log is in the system's cache); foreign keys are
            // per connection in SQLite.
            setWriteAheadLog(link);
            link.execute("set synchronous writes", QStringLiteral("PRAGMA synchronous=NORMAL"));
            link.execute("turn foreign keys on", QStringLiteral("PRAGMA foreign_keys=ON"));
        } else {
            link.execute("set the time zone", QStringLiteral("SET TIME ZONE 'UTC'"));
            // The server's notices ("already exists, skipping") are not faults.
            link.execute("quieten notices", QStringLiteral("SET client_min_messages TO WARNING"));
        }
    } catch (const StoreError &) {
        // A connection half set up is not kept: the next use starts afresh.
        link = Connection(QSqlDatabase(), m_location.engine);
        database = {};
        t_failedQueries.clear();
        QSqlDatabase::removeDatabase(name);
        throw;
    }
    t_connections.open[name] = database;
    return link;
}

void Database::begin(Connection &link)
{
    link.execute("begin a transaction",
        m_location.engine == Engine::SQLite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
}

void Database::commit(Connection &link)
{
    link.execute("commit a transaction", QStringLiteral("COMMIT"));
}

void Database::rollback(Connection &link) noexcept
{
    {
        QSqlQuery query(link.database());
        query.exec(QStringLiteral("ROLLBACK"));
    }
    t_failedQueries.clear();
}

void Database::copyTo(const QString &path)
{
    if (engine() != Engine::SQLite)
        throw StoreError(StoreErrorKind::Fault, QStringLiteral("only a SQLite database copies itself"));
    Connection link = connection();
    link.run("copy the database", QStringLiteral("VACUUM INTO ?"), { path });
}

int Database::schemaVersion()
{
    Connection link = connection();
    link.execute("make the migration table",
        QStringLiteral("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                       "applied_at BIGINT NOT NULL)"));
    QSqlQuery query = link.run("read the schema version", QStringLiteral("SELECT MAX(version) FROM schema_migrations"));
    return query.next() ? query.value(0).toInt() : 0;
}

void Database::migrate()
{
    const std::vector<Migration> &all = migrations();
    write([&](Connection &link) {
        if (link.engine() == Engine::PostgreSQL)
            link.run("take the migration lock", QStringLiteral("SELECT pg_advisory_xact_lock(?)"),
                { QVariant::fromValue(kMigrationLockKey) });
        link.execute("make the migration table",
            QStringLiteral("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT "
                           "NULL, applied_at BIGINT NOT NULL)"));
        QSqlQuery applied
            = link.run("read the applied migrations", QStringLiteral("SELECT version FROM schema_migrations"));
        std::map<int, bool> done;
        int newest = 0;
        while (applied.next()) {
            const int version = applied.value(0).toInt();
            done[version] = true;
            newest = std::max(newest, version);
        }
        if (!all.empty() && newest > all.back().version)
            throw StoreError(StoreErrorKind::Fault,
                QStringLiteral("the %1 has schema version %2, newer than this program's %3: run a newer ombrix-server")
                    .arg(m_location.description())
                    .arg(newest)
                    .arg(all.back().version));
        for (const Migration &migration : all) {
            if (done.count(migration.version))
                continue;
            for (const QString &statement : migration.statements(link.engine()))
                link.execute(migration.name, statement);
            link.run("record a migration",
                QStringLiteral("INSERT INTO schema_migrations (version, name, applied_at) VALUES (?, ?, ?)"),
                { migration.version, QString::fromLatin1(migration.name),
                    QVariant::fromValue(QDateTime::currentMSecsSinceEpoch()) });
        }
    });
}

StoreError Connection::errorOf(const char *purpose, const QSqlError &error, Engine engine)
{
    const QString code = error.nativeErrorCode();
    const QString text = QStringLiteral("could not %1: %2").arg(QString::fromLatin1(purpose), error.text());
    StoreErrorKind kind = StoreErrorKind::Fault;
    if (error.type() == QSqlError::ConnectionError)
        kind = StoreErrorKind::Unavailable;
    if (engine == Engine::PostgreSQL) {
        if (code == QLatin1String("23505") || code == QLatin1String("23503"))
            kind = StoreErrorKind::Conflict;
        else if (code.isEmpty() || code.startsWith(QLatin1String("08")) || code.startsWith(QLatin1String("57P"))
            || code.startsWith(QLatin1String("53")) || code == QLatin1String("40001") || code == QLatin1String("40P01"))
            kind = StoreErrorKind::Unavailable;
    } else {
        // Primary result codes: 5 busy, 6 locked, 10 I/O, 13 full, 14 cannot open;
        // 19 a constraint (extended 2067 unique, 1555 primary key, 787 foreign key).
        bool ok = false;
        const int number = code.toInt(&ok);
        const int primary = ok ? (number & 0xff) : -1;
        if (primary == 5 || primary == 6 || primary == 10 || primary == 13 || primary == 14)
            kind = StoreErrorKind::Unavailable;
        else if (primary == 19 && number != 275 && number != 1299) // not CHECK, not NOT NULL
            kind = StoreErrorKind::Conflict;
        else if (!ok && error.text().contains(QLatin1String("UNIQUE constraint failed")))
            kind = StoreErrorKind::Conflict;
    }
    return StoreError(kind, text);
}

namespace {

// A connection that broke is closed, so the thread's next use connects again.
void dropIfBroken(QSqlDatabase &database, const StoreError &error)
{
    if (error.kind() == StoreErrorKind::Unavailable && database.driverName() == QLatin1String("QPSQL"))
        database.close();
}

} // namespace

QSqlQuery Connection::run(const char *purpose, const QString &sql, std::initializer_list<QVariant> values)
{
    return run(purpose, sql, QVariantList(values));
}

QSqlQuery Connection::run(const char *purpose, const QString &sql, const QVariantList &values)
{
    QSqlQuery query(m_database);
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        StoreError error = errorOf(purpose, query.lastError(), m_engine);
        dropIfBroken(m_database, error);
        fail(std::move(query), std::move(error));
    }
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        StoreError error = errorOf(purpose, query.lastError(), m_engine);
        dropIfBroken(m_database, error);
        fail(std::move(query), std::move(error));
    }
    return query;
}

void Connection::execute(const char *purpose, const QString &sql)
{
    QSqlQuery query(m_database);
    if (!query.exec(sql)) {
        StoreError error = errorOf(purpose, query.lastError(), m_engine);
        dropIfBroken(m_database, error);
        fail(std::move(query), std::move(error));
    }
}

} // namespace ombrix::server::store
