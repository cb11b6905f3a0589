#pragma once

#include "TestDatabases.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>

namespace ombrix::test {

// A real build/bin/ombrix-server started for one test: on a free loopback port (the
// program binds port 0 and prints the port it got, so tests never race for ports),
// with a fresh data folder and a database of the test's choice. SQLite by default;
// PostgreSQL in a fresh database of the cluster that scripts/test-session exports as
// OMBRIX_TEST_POSTGRES_URL (a libpq URL of a maintenance database whose role may
// create databases). The destructor stops the service (SIGTERM, then SIGKILL), drops
// that database and removes the folder.
//
//   OmbrixServerProcess server;
//   ASSERT_TRUE(server.start()) << server.failure();
//   … server.baseUrl() …
class OmbrixServerProcess {
public:
    enum class Database { SQLite, PostgreSQL };

    struct Options {
        Database database = Database::SQLite;
        // More options for the service ("--header-timeout", "1", …).
        QStringList arguments;
        // Written as the --config file when not empty.
        QString configText;
        // Not empty: the service's storage folder is a file system of this many bytes
        // of its own (a tmpfs in a mount namespace of the service's), to fill up.
        qint64 storageBytes = 0;
        // Set: a second instance of that service's deployment, on its database, its
        // storage folder and its secret key (started after it; it must outlive this).
        const OmbrixServerProcess *instanceOf = nullptr;
        // Set: this --database instead of a fresh one (a database the test restored).
        QString databaseSpec;
    };

    OmbrixServerProcess();
    explicit OmbrixServerProcess(Options options);
    ~OmbrixServerProcess();
    OmbrixServerProcess(const OmbrixServerProcess &) = delete;
    OmbrixServerProcess &operator=(const OmbrixServerProcess &) = delete;

    // Whether the test session has a PostgreSQL cluster (OMBRIX_TEST_POSTGRES_URL).
    static bool postgresAvailable();
    static QString programPath();
    // Whether this machine lets a test give the service a file system of its own.
    static bool ownStorageAvailable();

    // Starts the service and waits until it listens and answers GET /health. False
    // with failure() saying why (its log included).
    bool start();
    // The same in two steps: the process started, then serving (several instances
    // started at once).
    bool launch();
    bool awaitServing();
    // Starts it again after it ended, on the same data folder and database (a new port).
    bool restart() { return start(); }
    // Starts it again on the port it had, so that clients holding its addresses reach it.
    bool restartOnSamePort()
    {
        m_fixedPort = m_port;
        return start();
    }
    QString failure() const { return m_failure; }
    // NAME=VALUE pairs added to the service's environment from its next start on (a
    // clock of the test's, …).
    void setEnvironment(QStringList variables) { m_environment = std::move(variables); }

    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>" ("https" with TLS options).
    QUrl baseUrl() const;
    QString dataFolder() const { return m_folder.path() + QStringLiteral("/data"); }
    // The PostgreSQL database of the service (nothing with SQLite).
    TestDatabase *postgres() const { return m_postgres.get(); }
    // The --database value the service and its commands get.
    QString databaseArgument() const { return m_database; }
    qint64 processId() const;
    bool isRunning() const;

    // What the service wrote to its standard error so far: its log.
    QString log() const;

    void sendSignal(int signal);
    void kill9();
    // The exit status once the process ends within `timeoutMs`; nothing if it did not
    // end or crashed.
    std::optional<int> waitForExit(int timeoutMs = 30000);

    struct CommandResult {
        int exitCode = -1; // -1: did not finish or crashed
        QString standardOutput;
        QString standardError;
    };
    // Runs `ombrix-server <arguments>` on the same data folder and database (the
    // admin commands), with `input` on its standard input.
    CommandResult runCommand(const QStringList &arguments, const QByteArray &input = {}, int timeoutMs = 60000) const;
    // The options that point a command at this service's data and database.
    QStringList commonArguments() const;

private:
    bool prepareDatabase();
    void dropDatabase();

    Options m_options;
    QTemporaryDir m_folder;
    QProcess m_process;
    quint16 m_port = 0;
    quint16 m_fixedPort = 0;
    QString m_database;
    std::unique_ptr<TestDatabase> m_postgres; // the PostgreSQL database, dropped with it
    QString m_failure;
    QStringList m_environment;
};

} // namespace ombrix::test
