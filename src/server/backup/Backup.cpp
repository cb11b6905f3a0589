/*
 * Carries out the backup command: checks the target folder, copies the stored files, then the
 * database, then the files stored meanwhile, and the secret key last. PostgreSQL is copied by
 * running pg_dump, SQLite through the store's own copy. Both file passes share one running total,
 * which the closing message reports. The first failure ends the command with a message on standard
 * error and leaves what was already copied in the folder.
 */
#include "server/backup/Backup.h"

#include "server/config/ServerConfig.h"
#include "server/store/Database.h"
#include "server/store/DatabaseLocation.h"
#include "server/store/StoreError.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTextStream>

#include <cerrno>
#include <unistd.h>

namespace ombrix::server::backup {

namespace {

struct Copied {
    qint64 files = 0;
    qint64 bytes = 0;
};

// Copies the files of `from` that `to` does not hold yet (hard links where both are on
// one file system). The working folders of uploads in progress (".incoming", …) stay.
bool copyNewFiles(const QString &from, const QString &to, Copied &copied, QString &error)
{
    const QDir root(from);
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString relative = root.relativeFilePath(source);
        // The path is relative to the storage root, so this skips top-level names that begin with
        // a dot: ".incoming/a" stays behind while "x/.a" is copied.
        if (relative.startsWith(QLatin1Char('.')))
            continue;
        const QString target = to + QLatin1Char('/') + relative;
        // Lets the second pass add just what is new, and keeps a file of the first pass from being
        // counted twice.
        if (QFileInfo::exists(target))
            continue;
        if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
            error = QStringLiteral("cannot make the folder of %1").arg(target);
            return false;
        }
        // A link costs no space and no copying. Where it fails, as across file systems, the file
        // is copied instead.
        if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0) {
            if (errno == ENOENT)
                continue; // removed meanwhile: the copied database no longer names it
            // A copy that fails because the source has just been removed is no error, as with the
            // link above.
            if (!QFile::copy(source, target) && QFileInfo::exists(source)) {
                error = QStringLiteral("cannot copy %1").arg(source);
                return false;
            }
        }
        ++copied.files;
        copied.bytes += QFileInfo(target).size();
    }
    return true;
}

// pg_dump's copy of a PostgreSQL database, its password handed over in the environment.
bool dumpPostgres(const store::DatabaseLocation &location, const QString &file, QString &error)
{
    QStringList arguments { QStringLiteral("--format=custom"), QStringLiteral("--no-owner"), QStringLiteral("--file"),
        file, QStringLiteral("--dbname"), location.databaseName };
    // Host, port and user name are passed on when the location has them; otherwise pg_dump falls
    // back to its own defaults and environment.
    if (!location.host.isEmpty())
        arguments << QStringLiteral("--host") << location.host;
    if (location.port > 0)
        arguments << QStringLiteral("--port") << QString::number(location.port);
    if (!location.userName.isEmpty())
        arguments << QStringLiteral("--username") << location.userName;
    // Starts from the service's environment, so that PATH and PostgreSQL's other variables still
    // reach pg_dump. The password goes in here because a process's arguments can be read by other
    // users.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!location.password.isEmpty())
        environment.insert(QStringLiteral("PGPASSWORD"), location.password);
    QProcess dump;
    dump.setProcessEnvironment(environment);
    // pg_dump's own messages go straight to the operator's standard error, which is why the error
    // text below gives no cause.
    dump.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    dump.start(QStringLiteral("pg_dump"), arguments);
    if (!dump.waitForStarted(30000)) {
        error = QStringLiteral("pg_dump did not start: %1").arg(dump.errorString());
        return false;
    }
    dump.closeWriteChannel();
    // Waits without a time limit, since a dump takes as long as the database is large. A crash and
    // a non-zero exit status both count as failure.
    if (!dump.waitForFinished(-1) || dump.exitStatus() != QProcess::NormalExit || dump.exitCode() != 0) {
        error = QStringLiteral("pg_dump could not copy the database");
        return false;
    }
    return true;
}

} // namespace

QString backupUsage()
{
    return QStringLiteral(
        "Usage: ombrix-server [options] backup DIR\n"
        "  copies the database, the stored files and the secret key into the new folder DIR while the service\n"
        "  serves. To restore, put DIR's ombrix.sqlite (or restore ombrix.pgdump with pg_restore), storage and\n"
        "  secret.key into a new data folder and start the service there.\n");
}

// Returns 0 on success, 1 when the backup fails and 2 for wrong usage, such as no folder, two
// folders or a word that starts with "-".
int backupCommand(const config::ServerConfig &config, const QStringList &arguments)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (arguments.size() != 1 || arguments[0].startsWith(QLatin1Char('-'))) {
        err << backupUsage();
        return 2;
    }
    const QString folder = QFileInfo(arguments[0]).absoluteFilePath();
    // A folder that exists but is empty is accepted; hidden entries count as content.
    if (QFileInfo::exists(folder) && !QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        err << QStringLiteral("backup: %1 is not empty; a backup goes into a new folder\n").arg(folder);
        return 1;
    }
    // The folder is closed to other users before anything is put in it, as it will hold the
    // database and the secret key.
    if (!QDir().mkpath(folder)
        || !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        err << QStringLiteral("backup: cannot make %1\n").arg(folder);
        return 1;
    }
    const QString storage = config.resolvedStorageFolder();
    const QString storageCopy = folder + QStringLiteral("/storage");
    Copied copied;
    QString error;
    // Does the bulk of the copying before the database is touched, which leaves little for the
    // second pass.
    if (!copyNewFiles(storage, storageCopy, copied, error)) {
        err << QStringLiteral("backup: %1\n").arg(error);
        return 1;
    }
    try {
        const store::DatabaseLocation location = config.usesPostgres()
            ? store::DatabaseLocation::postgres(config.database)
            : store::DatabaseLocation::sqlite(config.sqlitePath());
        if (location.engine == store::Engine::PostgreSQL) {
            if (!dumpPostgres(location, folder + QStringLiteral("/ombrix.pgdump"), error)) {
                err << QStringLiteral("backup: %1\n").arg(error);
                return 1;
            }
        } else {
            store::Database database(location);
            database.copyTo(folder + QStringLiteral("/ombrix.sqlite"));
            database.closeThreadConnection();
        }
    } catch (const store::StoreError &failure) {
        err << QStringLiteral("backup: %1\n").arg(failure.userMessage());
        return 1;
    }
    // What was stored while the database was copied.
    if (!copyNewFiles(storage, storageCopy, copied, error)) {
        err << QStringLiteral("backup: %1\n").arg(error);
        return 1;
    }
    const QString key = folder + QStringLiteral("/secret.key");
    if (!QFile::copy(config.resolvedSecretKeyFile(), key)
        || !QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        err << QStringLiteral("backup: cannot copy the secret key\n");
        return 1;
    }
    out << QStringLiteral("backed up the database, %1 stored files (%2 bytes) and the secret key to %3\n")
               .arg(copied.files)
               .arg(copied.bytes)
               .arg(folder);
    out.flush();
    return 0;
}

} // namespace ombrix::server::backup
