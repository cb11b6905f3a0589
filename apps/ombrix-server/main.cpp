// ombrix-server: Ombrix's own service. With no arguments it serves one desktop (local
// mode: loopback, SQLite and files in the data folder); its options and the
// subcommands for administrators are listed by --help.

#include "foundation/Logging.h"
#include "foundation/Paths.h"
#include "server/ai/AiRoutes.h"
#include "server/auth/AdminCommands.h"
#include "server/auth/AuthRoutes.h"
#include "server/backup/Backup.h"
#include "server/config/ServerConfig.h"
#include "server/edits/EditRoutes.h"
#include "server/http/AccessLog.h"
#include "server/http/BlockingPool.h"
#include "server/http/HealthRoute.h"
#include "server/http/OutgoingClient.h"
#include "server/http/Router.h"
#include "server/http/Server.h"
#include "server/pages/PageRoutes.h"
#include "server/pages/TeamPages.h"
#include "server/ServiceContext.h"
#include "server/shares/ShareRoutes.h"
#include "server/shares/ShareService.h"
#include "server/storage/Storage.h"
#include "server/store/Database.h"
#include "server/teams/TeamRoutes.h"
#include "server/x/XRoutes.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <optional>
#include <sys/resource.h>
#include <variant>
#include <vector>

using namespace ombrix;
using namespace ombrix::server;

namespace {

// An administrator's subcommand: `ombrix-server <name> …`. It gets the configuration
// (the same database and data folder as the service) and the words after its name, and
// returns the exit status. Each part of the service adds its own here.
struct AdminCommand {
    const char *name;
    int (*run)(const config::ServerConfig &config, const QStringList &arguments);
};

const std::vector<AdminCommand> &adminCommands()
{
    static const std::vector<AdminCommand> commands = {
        { "users", &auth::usersCommand },
        { "teams", &auth::teamsCommand },
        { "backup", &backup::backupCommand },
    };
    return commands;
}

// Every part of the service registers its routes here, each from its own folder.
void registerRoutes(http::Router &router, ServiceContext &context)
{
    http::registerHealthRoute(router);
    auth::registerAuthRoutes(router, context);
    const auto storage = storage::registerStorageRoutes(router, context);
    const auto shareService = shares::registerShareRoutes(router, context, storage);
    pages::registerPageRoutes(router, context, shareService);
    ai::registerAiRoutes(router, context);
    const auto teamService = teams::registerTeamRoutes(router, context,
        [shareService](const QString &key) { return QString::fromStdString(shareService->publicUrl(key)); });
    pages::registerTeamPages(router, context, teamService);
    edits::registerEditRoutes(router, context);
    x::registerXRoutes(router, context, storage);
}

void printError(const QString &message)
{
    std::fprintf(stderr, "ombrix-server: %s\n", message.toLocal8Bit().constData());
}

// Many connections need many descriptors: the soft limit goes up to the hard one.
int raiseDescriptorLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur > 1000000 ? 1000000 : static_cast<int>(limit.rlim_cur);
}

int serve(const config::ServerConfig &config)
{
    const QString dataFolder = config.resolvedDataFolder();
    if (!Paths::ensurePrivateFolder(dataFolder)) {
        printError(QStringLiteral("the data folder %1 cannot be made").arg(dataFolder));
        return 1;
    }
    auto key = config::loadOrCreateSecretKey(config.resolvedSecretKeyFile());
    if (auto *fault = std::get_if<config::ConfigError>(&key)) {
        printError(fault->message);
        return 2;
    }

    http::ServerOptions options;
    options.address = config.listenAddress.toStdString();
    options.port = config.port;
    options.tlsCertificateFile = config.tlsCertificateFile.toStdString();
    options.tlsKeyFile = config.tlsKeyFile.toStdString();
    options.ioThreads = config.resolvedIoThreads();
    options.headerLimit = static_cast<std::size_t>(config.headerLimitBytes);
    options.headerTimeout = config.headerTimeout;
    options.idleTimeout = config.idleTimeout;
    options.bodyTimeout = config.bodyTimeout;
    options.shutdownGrace = config.shutdownGrace;
    // Descriptors beside the connections: the database, files being served, logs.
    const int descriptors = raiseDescriptorLimit() - 256;
    options.maxConnections = config.maxConnections;
    if (options.maxConnections > descriptors) {
        options.maxConnections = std::max(16, descriptors);
        qCWarning(lcServer).noquote() << QStringLiteral(
            "serving at most %1 connections: the process may open no more files")
                                             .arg(options.maxConnections);
    }

    // The database, brought to this program's schema before anything is served.
    std::optional<store::Database> database;
    try {
        database.emplace(auth::databaseLocation(config));
        database->migrate();
        database->closeThreadConnection();
    } catch (const store::StoreError &error) {
        printError(error.userMessage());
        return 1;
    }

    std::optional<http::OutgoingClient> outside;
    try {
        outside.emplace(config.outsideAuthoritiesFile.toStdString());
    } catch (const std::exception &e) {
        printError(QString::fromUtf8(e.what()));
        return 2;
    }

    http::BlockingPool pool(config.resolvedWorkerThreads());
    ServiceContext context { config, pool, std::get<QByteArray>(key), {}, {}, &*database, &*outside };
    http::Router router;
    registerRoutes(router, context);

    http::Server server(options, router);
    try {
        server.listen();
    } catch (const std::exception &e) {
        printError(QString::fromUtf8(e.what()));
        return 1;
    }
    context.webOrigin = config.resolvedWebOrigin(server.port());
    context.stopToken = server.stopToken();

    QString host = config.listenAddress;
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const QString listening = QStringLiteral("%1://%2:%3")
                                  .arg(config.usesTls() ? QStringLiteral("https") : QStringLiteral("http"), host)
                                  .arg(server.port());
    qCInfo(lcServer).noquote() << QStringLiteral("listening on %1 (web origin %2, data %3, database %4)")
                                      .arg(listening, context.webOrigin, dataFolder,
                                          config.usesPostgres() ? QStringLiteral("PostgreSQL") : config.sqlitePath());
    // The one line on standard output: whoever started the service (a test, the app)
    // learns the port from it.
    std::printf("listening on %s\n", listening.toUtf8().constData());
    std::fflush(stdout);

    server.run();
    // Blocking work still queued hands its results to the stopped I/O context, which
    // the server owns: it ends before the server does.
    pool.join();
    qCInfo(lcServer).noquote() << "stopped";
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    logging::install("ombrix-server");

    auto parsed = config::parseCommandLine(QCoreApplication::arguments().mid(1));
    if (auto *fault = std::get_if<config::ConfigError>(&parsed)) {
        printError(fault->message + QStringLiteral("\nSee ombrix-server --help."));
        return 2;
    }
    const config::CommandLine &line = std::get<config::CommandLine>(parsed);
    if (line.help) {
        std::fputs(config::helpText().toUtf8().constData(), stdout);
        return 0;
    }
    if (line.version) {
        std::printf("ombrix-server %s\n", OMBRIX_VERSION);
        return 0;
    }
    if (auto fault = config::validate(line.config)) {
        printError(fault->message);
        return 2;
    }
    if (!line.command.isEmpty()) {
        for (const AdminCommand &command : adminCommands()) {
            if (line.command == QLatin1String(command.name))
                return command.run(line.config, line.commandArguments);
        }
        printError(QStringLiteral("unknown command \"%1\"\nSee ombrix-server --help.").arg(line.command));
        return 2;
    }
    return serve(line.config);
}
