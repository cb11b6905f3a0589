#pragma once

#include "server/config/ServerConfig.h"
#include "server/store/Database.h"

#include <QStringList>
#include <QTextStream>

// The administrator's commands on the service's database, safe to run while the
// service runs (each change is one transaction):
//   users add EMAIL | confirm EMAIL | list | remove EMAIL
//   teams create NAME [--slug SLUG] [--owner EMAIL] | add-member TEAM EMAIL [--role ROLE] | list
// Exit statuses: 0 done, 1 the change could not be made (its reason on `err`), 2 the
// words do not form a command (the usage on `err`).
namespace ombrix::server::auth {

struct CommandStreams {
    QTextStream &out;
    QTextStream &err;
    // Where `users add` reads the password (one line); a terminal gets a prompt and no echo.
    FILE *passwordInput = stdin;
};

QString usersUsage();
QString teamsUsage();

// `arguments` are the words after "users" or "teams". The database is migrated first.
int runUsersCommand(store::Database &database, const QStringList &arguments, CommandStreams streams);
int runTeamsCommand(store::Database &database, const QStringList &arguments, CommandStreams streams);

// `ombrix-server users …` and `ombrix-server teams …` on the configured database, with
// the process's standard streams.
int usersCommand(const config::ServerConfig &config, const QStringList &arguments);
int teamsCommand(const config::ServerConfig &config, const QStringList &arguments);

// The database a configuration names (not opened yet). Throws StoreError.
store::DatabaseLocation databaseLocation(const config::ServerConfig &config);

} // namespace ombrix::server::auth
