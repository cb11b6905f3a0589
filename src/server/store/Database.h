#pragma once

#include "server/store/DatabaseLocation.h"
#include "server/store/StoreError.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <atomic>
#include <initializer_list>
#include <optional>
#include <utility>

// The service's database. Each thread that touches it gets a connection of its own,
// opened on first use and closed when the thread ends (a Qt SQL connection belongs to
// the thread that made it). SQLite runs in WAL mode with a busy timeout and foreign
// keys on; PostgreSQL through the QPSQL driver. Statements are prepared and take
// their values as bound parameters only.
//
// Faults are StoreErrors: a connection that broke is dropped, so the next use on that
// thread connects again, and its fault reads as Unavailable.
namespace ombrix::server::store {

class Connection;

class Database {
public:
    // Touches nothing yet; the first connection() opens. Throws StoreError for a
    // location whose driver is missing.
    explicit Database(DatabaseLocation location);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    const DatabaseLocation &location() const { return m_location; }
    Engine engine() const { return m_location.engine; }

    // This thread's connection. Throws StoreError (Unavailable when the server cannot
    // be reached or the file cannot be opened).
    Connection connection();

    // Applies the numbered migrations this database lacks, each exactly once even when
    // several instances start at the same time (one transaction under an advisory
    // lock on PostgreSQL, a write lock on SQLite). Throws StoreError; a database made
    // by a newer program is refused.
    void migrate();
    // The highest migration applied, 0 for an empty database.
    int schemaVersion();

    // Runs `work(connection)` in one transaction and commits, or rolls back and
    // rethrows. SQLite takes its write lock at the start (BEGIN IMMEDIATE) so two
    // writers never deadlock; a transaction that lost a race the database reports
    // (busy, serialisation, deadlock) runs again, up to three times.
    template <typename Work> auto write(Work &&work) -> decltype(work(std::declval<Connection &>()));

    // SQLite: writes a consistent copy of the whole database to the new file `path`
    // while others go on reading and writing it. Throws StoreError.
    void copyTo(const QString &path);

    // Drops this thread's connection (tests and the command line's end).
    void closeThreadConnection();

private:
    void begin(Connection &connection);
    void commit(Connection &connection);
    void rollback(Connection &connection) noexcept;

    DatabaseLocation m_location;
    QString m_connectionPrefix;
};

// One thread's connection to the database, for the repositories.
class Connection {
public:
    Connection(QSqlDatabase database, Engine engine)
        : m_database(std::move(database))
        , m_engine(engine)
    {
    }

    Engine engine() const { return m_engine; }
    QSqlDatabase &database() { return m_database; }

    // Prepares `sql` ("?" placeholders), binds `values` in order and runs it. `purpose`
    // names the statement in error messages. Throws StoreError.
    QSqlQuery run(const char *purpose, const QString &sql, std::initializer_list<QVariant> values = {});
    QSqlQuery run(const char *purpose, const QString &sql, const QVariantList &values);
    // Runs `sql` as it stands (fixed statements of the schema alone).
    void execute(const char *purpose, const QString &sql);

    // The error a failed query or connection reads as.
    static StoreError errorOf(const char *purpose, const QSqlError &error, Engine engine);

private:
    QSqlDatabase m_database;
    Engine m_engine;
};

// The base of the repositories: one table's statements on one thread's connection
// (inside a write() transaction, or on their own).
class Repository {
public:
    explicit Repository(Connection &connection)
        : m_link(connection)
    {
    }

protected:
    Connection &m_link;
};

// A SQL NULL of the given type, for a bound value that is absent.
template <typename T> QVariant nullValue()
{
    return QVariant(QMetaType::fromType<T>());
}
template <typename T> QVariant optionalValue(const std::optional<T> &value)
{
    return value ? QVariant::fromValue(*value) : nullValue<T>();
}
// A column's text, or nothing for a SQL NULL.
inline std::optional<QString> optionalText(const QVariant &value)
{
    return value.isNull() ? std::nullopt : std::optional<QString>(value.toString());
}

// Whether a fault is one that the same transaction may win when run again.
bool isRetryable(const StoreError &error);

template <typename Work> auto Database::write(Work &&work) -> decltype(work(std::declval<Connection &>()))
{
    for (int attempt = 1;; ++attempt) {
        Connection link = connection();
        begin(link);
        try {
            if constexpr (std::is_void_v<decltype(work(link))>) {
                work(link);
                commit(link);
                return;
            } else {
                auto result = work(link);
                commit(link);
                return result;
            }
        } catch (const StoreError &error) {
            rollback(link);
            if (attempt >= 3 || !isRetryable(error))
                throw;
        } catch (...) {
            rollback(link);
            throw;
        }
    }
}

} // namespace ombrix::server::store
