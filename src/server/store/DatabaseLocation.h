#pragma once

#include <QString>

// Where the service's database is: a SQLite file, or a PostgreSQL server named by a
// "postgresql://" URL or a libpq "key=value" string. The password, when one is given,
// never appears in `description()`.
namespace ombrix::server::store {

enum class Engine { SQLite, PostgreSQL };

struct DatabaseLocation {
    Engine engine = Engine::SQLite;
    QString sqlitePath;
    // PostgreSQL: the parts the driver takes; `options` are the other libpq settings
    // ("sslmode=require;connect_timeout=5").
    QString host; // a name, an address or a socket folder
    int port = -1;
    QString databaseName;
    QString userName;
    QString password;
    QString options;

    static DatabaseLocation sqlite(const QString &path);
    // "postgresql://user:pw@host:5432/db?sslmode=require", "postgres://…" or
    // "host=/run/pg dbname=ombrix user=svc". Throws StoreError (Fault) for a URL or
    // string that does not parse or names no database.
    static DatabaseLocation postgres(const QString &spec);

    // For logs and error messages.
    QString description() const;
};

} // namespace ombrix::server::store
