#pragma once

#include "TestDatabases.h"

#include "server/store/DatabaseLocation.h"

namespace ombrix::test {

inline server::store::DatabaseLocation locationOf(const TestDatabase &database)
{
    return database.engine() == TestEngine::SQLite ? server::store::DatabaseLocation::sqlite(database.spec())
                                                   : server::store::DatabaseLocation::postgres(database.spec());
}

} // namespace ombrix::test
