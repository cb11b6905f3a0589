#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;

// The app's own service on this machine. A build whose hosted API and sign-in service
// are one plain-http origin on the loopback address points at `ombrix-server` in local
// mode (README: "Ombrix's own service"); when nothing answers there, the app starts
// that program itself, from beside its own executable, as a process of its own session
// that outlives the app, so that share links keep working after the app quits. A lock
// in the runtime folder makes two apps starting at once, or a restart, start it once.
namespace ombrix::api {

// The user default that moves the app's own service to another port: the port of every
// address of the build that names that service, and the port the app starts it on.
inline constexpr const char *kLocalServicePortKey = "ombrixLocalServicePort";

struct LocalServiceSetup {
    QUrl origin; // http://127.0.0.1:17493
    QString program; // ombrix-server
    QString dataFolder; // its data, and "ombrix-server.log"
    QString runtimeFolder; // the lock: private, this user's
    QString anonKey; // the sign-in REST's anonymous key the app sends (empty: the service's default)
    // How long a service the app started has to answer once it runs.
    std::chrono::milliseconds answerDeadline { std::chrono::seconds(30) };

    quint16 port() const;
    // The address the service listens on: "127.0.0.1" or "::1".
    QString listenAddress() const;
    QString lockPath() const;
    QString logPath() const;

    // The origin of the app's own service when `apiBase` and `authBase` name one: both
    // plain http to the same loopback host and port (a path is allowed, a query is not).
    static std::optional<QUrl> localOrigin(const QString &apiBase, const QString &authBase);
    // The service of this build's configuration (apiBaseURLString, authBackendURLString,
    // authBackendAnonKey), with ombrix-server beside the running program, the data folder
    // $XDG_DATA_HOME/Ombrix/Service and the private runtime folder. None when the build
    // names another service, or when no ombrix-server is beside this program (a program
    // other than the app: then nothing is started).
    static std::optional<LocalServiceSetup> configured();
};

struct LocalServiceOutcome {
    enum class Kind {
        running, // it answered already (started earlier, by another app, or by systemd)
        started, // this call started it and it answers now
        portTaken, // another program, or another user's service, holds the port
        failed, // it could not be started, or stopped, or did not answer in time
    };
    Kind kind = Kind::failed;
    QString message; // portTaken and failed: what the user reads
    qint64 processId = 0; // started: the service's process
    std::chrono::milliseconds elapsed {}; // from the call to its end

    bool answers() const { return kind == Kind::running || kind == Kind::started; }
};

// "Port 17493 on this computer is in use by another program, …": the port, and how to
// give Ombrix another one.
QString localServicePortTakenMessage(quint16 port);

// Makes sure the service of `setup` answers GET /health as ombrix-server of this user:
// looks first; when nothing listens, takes the lock, looks again (another app may just
// have started it), starts the program (`--listen`, `--port`, `--data`, `--anon-key`; standard output
// and error appended to its log, its previous log kept as "ombrix-server.log.1" once it
// grows past a few megabytes) and waits until it answers, stops, or the deadline passes.
// A listener that is not ombrix-server, or belongs to another user, is portTaken;
// so is a service that stops because the port is in use. Never blocks the calling
// thread and never throws; a stop ends it as failed. GUI thread (the thread of
// `network`).
QCoro::Task<LocalServiceOutcome> ensureLocalService(
    QNetworkAccessManager &network, LocalServiceSetup setup, std::stop_token stop = {});

// The user ids of the sockets that listen on TCP `port` in a /proc/net/tcp or
// /proc/net/tcp6 table.
QList<uint> listeningSocketOwners(const QByteArray &procNetTcp, quint16 port);

} // namespace ombrix::api
