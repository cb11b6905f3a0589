#pragma once

#include "server/store/DatabaseLocation.h"

#include <QString>
#include <QStringList>

#include <vector>

// The schema, as numbered steps applied in order and recorded in "schema_migrations".
// A step is never changed once released: a later change is a new step. Times are
// milliseconds since the epoch (BIGINT); ids are UUID text; tokens are kept only as
// their SHA-256 (lower-case hexadecimal).
namespace ombrix::server::store {

struct Migration {
    int version = 0;
    const char *name = "";
    QStringList common; // statements for both engines
    QStringList sqliteOnly;
    QStringList postgresOnly;

    QStringList statements(Engine engine) const
    {
        return common + (engine == Engine::SQLite ? sqliteOnly : postgresOnly);
    }
};

const std::vector<Migration> &migrations();

// The PostgreSQL advisory lock a migration holds for its transaction: instances
// starting together on one database apply each step once.
inline constexpr qint64 kMigrationLockKey = 0x6f6d627269780001;

} // namespace ombrix::server::store
