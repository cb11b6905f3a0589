#pragma once

#include <QString>
#include <QStringList>

namespace ombrix::server::config {
struct ServerConfig;
}

// `ombrix-server backup DIR`: a consistent copy of the service's database, its stored
// files and its secret key in the new folder DIR, made while the service serves.
// Restoring is copying them into a new data folder (or pointing --storage and
// --database at them) and starting the service there: it serves the same shares.
//
// The stored files are copied twice around the database's copy: every object the copied
// database names was stored before it, and objects are never changed in place (a new
// version is renamed over the old), so hard links, where the folders share a file
// system, are a snapshot of their own.
namespace ombrix::server::backup {

QString backupUsage();
int backupCommand(const config::ServerConfig &config, const QStringList &arguments);

} // namespace ombrix::server::backup
