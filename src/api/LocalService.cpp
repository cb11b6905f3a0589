/*
 * Probes the service's port over HTTP and, when the connection is refused, starts the server
 * program detached and polls until it answers. Control runs through one coroutine, which probes,
 * takes a file lock, probes again, launches, and then loops over probe, process check and
 * deadline. The lock is held until that coroutine ends, so a second app waits and then finds the
 * service already answering. Each way out is returned as an outcome with a message for the user,
 * and the log offset taken before the launch lets a failure quote just what this run wrote.
 */
#include "api/LocalService.h"

#include "api/Configuration.h"
#include "api/HttpTransfer.h"
#include "api/TransportError.h"
#include "foundation/Async.h"
#include "foundation/Logging.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ombrix::api {

OMBRIX_LOG_AREA(lcLocalService, "Ombrix.Service")

namespace {

using namespace std::chrono_literals;

// Paces both waits: for the lock another app holds, and for the answer of a service just started.
constexpr auto kPollInterval = 25ms;
// A listener that takes longer than this to answer /health is not taken for the service.
constexpr auto kProbeTimeout = 10s;
constexpr qint64 kLogRotateBytes = 4 * 1024 * 1024;
constexpr const char *kServiceName = "ombrix-server";

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// The home folder written as "~" in what the user reads.
QString shownPath(const QString &path)
{
    const QString home = QDir::homePath();
    // The slash added to the home path keeps a sibling folder out: with home "/home/ann",
    // "/home/ann/x" becomes "~/x" while "/home/ann2/x" stays whole. A home of "/" is left alone,
    // as it would match nearly every path.
    if (!home.isEmpty() && home != QLatin1String("/") && path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

// Holds an exclusive flock on a file while it lives.
class LockFile {
public:
    // O_CLOEXEC matters because a flock belongs to the open file, not to the process. A service
    // that inherited the descriptor would keep the lock for as long as it runs.
    explicit LockFile(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
    }
    // Closing the descriptor releases the lock. The file itself stays on disk: were it removed,
    // one app could hold the old file while another locks a new one of the same name.
    ~LockFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // given to another file.
    LockFile(const LockFile &) = delete;
    LockFile &operator=(const LockFile &) = delete;

    bool opened() const { return m_fd >= 0; }
    // One try, without waiting.
    bool tryLock()
    {
        if (m_fd < 0)
            return false;
        int result;
        // A signal can interrupt the call, so that case is tried again. A lock held elsewhere
        // comes back at once as false, and the caller decides how long to keep trying.
        do
            result = ::flock(m_fd, LOCK_EX | LOCK_NB);
        while (result != 0 && errno == EINTR);
        return result == 0;
    }

private:
    int m_fd = -1;
};

// What listens on the service's port.
struct Probe {
    // Before the launch, `nothing` alone permits starting the program and `other` ends as
    // portTaken. After the launch, both just mean that the service is not ready yet.
    enum class Kind { ours, nothing, other };
    Kind kind = Kind::nothing;
    QString what; // other: what was found, for the log
};

bool listenerIsAnotherUsers(quint16 port)
{
    QList<uint> owners;
    // Both tables are read because an IPv6 socket, even one that also accepts IPv4 connections, is
    // listed only in the second.
    for (const char *table : { "/proc/net/tcp", "/proc/net/tcp6" }) {
        QFile file(s(table));
        if (file.open(QIODevice::ReadOnly))
            owners += listeningSocketOwners(file.readAll(), port);
    }
    // Without the tables (no /proc) nothing can be told: the answer decides.
    return !owners.isEmpty() && !owners.contains(uint(::geteuid()));
}

// Turns every failure of the request into a Probe, so callers need no exception handling. The name
// in the reply is checked first and the socket's owner last, once the answer already looks right.
QCoro::Task<Probe> probe(QNetworkAccessManager &network, QUrl origin, std::stop_token stop)
{
    HttpRequest request;
    request.url = origin;
    request.url.setPath(s("/health"));
    request.transferTimeout = kProbeTimeout;
    // The answer has to come from this very port; a redirect followed elsewhere could let another
    // server answer in its place.
    request.redirects = HttpRedirects::None;
    request.maxReplyBytes = 64 * 1024;
    HttpResponse response;
    try {
        QCoro::Task<HttpResponse> sending = sendHttp(network, std::move(request), stop);
        response = co_await std::move(sending);
    } catch (const TransportError &error) {
        // Only a refused connection proves the port free. A timeout or a garbled reply means that
        // something is listening, so starting the service there would fail.
        if (error.networkError() == QNetworkReply::ConnectionRefusedError)
            co_return Probe { Probe::Kind::nothing, {} };
        co_return Probe { Probe::Kind::other, s("no HTTP answer to GET /health (%1)").arg(error.userMessage()) };
    } catch (...) {
        co_return Probe { Probe::Kind::other, s("no HTTP answer to GET /health") };
    }
    // A body that is not a JSON object gives an empty object here, whose missing "service" value
    // then fails the comparison below.
    const QJsonObject body = QJsonDocument::fromJson(response.body).object();
    if (!response.isSuccess() || body.value(QLatin1String("service")).toString() != QLatin1String(kServiceName))
        co_return Probe { Probe::Kind::other, s("GET /health answered %1 by another program").arg(response.status) };
    // localOrigin() writes the port into the origin even when it is 80, so port() does not give -1
    // here.
    if (listenerIsAnotherUsers(quint16(origin.port())))
        co_return Probe { Probe::Kind::other, s("the service listening there belongs to another user") };
    co_return Probe { Probe::Kind::ours, {} };
}

// Whether the process has ended (gone, or a zombie nobody has reaped yet).
bool processEnded(qint64 pid)
{
    // Signal 0 delivers nothing and only tests that the process exists. Any error but ESRCH, such
    // as a missing permission, still means that it is there.
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return true;
    QFile stat(s("/proc/%1/stat").arg(pid));
    // Without a readable stat file the process counts as running, and the caller's deadline ends
    // the wait instead.
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The program name stands in parentheses and may itself contain one, so the state letter is
    // found from the last ")". In "4242 (ombrix-server) Z 1" it is two characters further on.
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.size() > close + 2 && line.at(close + 2) == 'Z';
}

// What the service wrote to its log from `offset` on: its last complaint, else its last line.
QString lastWords(const QString &log, qint64 offset)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reads at most the last 64 KiB and nothing older than `offset`. With an offset of 1000 and a
    // file of 200000 bytes, reading starts at 134464.
    const qint64 from = std::max(offset, file.size() - 64 * 1024);
    file.seek(std::max<qint64>(0, from));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Goes from the newest line back. "ombrix-server: no space" yields "no space", the 13 letters
    // of the name and the 2 of ": " being cut off.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (it->startsWith(s(kServiceName) + QLatin1String(": ")))
            return it->mid(int(qstrlen(kServiceName)) + 2).trimmed();
    }
    return lines.isEmpty() ? QString() : lines.last().trimmed();
}

void keepPreviousLog(const QString &log)
{
    const QFileInfo info(log);
    // The size is checked only before a launch, so a log can grow well past 4 MiB while one
    // service keeps running.
    if (!info.exists() || info.size() < kLogRotateBytes)
        return;
    const QString previous = log + QStringLiteral(".1");
    // QFile::rename does not overwrite an existing file, so the older copy has to go first. One
    // earlier log is kept at most.
    QFile::remove(previous);
    QFile::rename(log, previous);
}

LocalServiceOutcome outcome(LocalServiceOutcome::Kind kind, QString message, const QElapsedTimer &since)
{
    LocalServiceOutcome out;
    out.kind = kind;
    out.message = std::move(message);
    out.elapsed = std::chrono::milliseconds(since.elapsed());
    return out;
}

// The steps build on each other: the folders must exist before the lock file can be opened, and
// the lock must be held before the second probe, or two apps could both see a free port and both
// launch.
QCoro::Task<LocalServiceOutcome> ensure(QNetworkAccessManager &network, LocalServiceSetup setup, std::stop_token stop)
{
    using Kind = LocalServiceOutcome::Kind;
    QElapsedTimer since;
    since.start();
    const quint16 port = setup.port();
    const auto cancelled = [&] { return outcome(Kind::failed, s("Starting Ombrix's service was cancelled."), since); };
    const auto taken = [&](const QString &what) {
        qCWarning(lcLocalService).noquote() << s("port %1 is taken: %2").arg(port).arg(what);
        return outcome(Kind::portTaken, localServicePortTakenMessage(port), since);
    };

    // Looks without the lock first, so the usual case of a running service touches no folder and
    // waits for no other app.
    QCoro::Task<Probe> looking = probe(network, setup.origin, stop);
    Probe found = co_await std::move(looking);
    if (found.kind == Probe::Kind::ours)
        co_return outcome(Kind::running, {}, since);
    if (found.kind == Probe::Kind::other)
        co_return taken(found.what);

    // Nothing listens: one app at a time starts the service.
    if (!Paths::ensurePrivateFolder(setup.runtimeFolder) || !Paths::ensurePrivateFolder(setup.dataFolder)) {
        co_return outcome(Kind::failed,
            s("Ombrix cannot start its service: the folder %1 cannot be made.")
                .arg(shownPath(QDir(setup.runtimeFolder).exists() ? setup.dataFolder : setup.runtimeFolder)),
            since);
    }
    // Lives until the coroutine returns, which covers the launch and the whole wait for an answer,
    // not just the start of the process.
    LockFile lock(setup.lockPath());
    if (!lock.opened()) {
        co_return outcome(
            Kind::failed, s("Ombrix cannot start its service: %1 cannot be opened.").arg(setup.lockPath()), since);
    }
    QElapsedTimer waiting;
    waiting.start();
    // In milliseconds, like elapsed(): 30000 + 10000 = 40000 by default. The extra ten seconds let
    // the app holding the lock reach its own deadline before this one gives up.
    const qint64 lockDeadline = (setup.answerDeadline + 10s).count();
    while (!lock.tryLock()) {
        if (stop.stop_requested())
            co_return cancelled();
        if (waiting.elapsed() > lockDeadline) {
            co_return outcome(Kind::failed,
                s("Another copy of Ombrix is starting its service and has not finished; open Ombrix again in a "
                  "moment."),
                since);
        }
        // Suspends the coroutine instead of blocking, so the calling thread's event loop keeps
        // running between tries.
        co_await sleepFor(Clock::system(), kPollInterval);
    }
    // Another app may have started it while this one waited.
    looking = probe(network, setup.origin, stop);
    found = co_await std::move(looking);
    if (found.kind == Probe::Kind::ours)
        co_return outcome(Kind::running, {}, since);
    if (found.kind == Probe::Kind::other)
        co_return taken(found.what);
    // The last point where a stop leaves nothing behind. Once the program is launched, a stop ends
    // only the waiting and the service runs on.
    if (stop.stop_requested())
        co_return cancelled();

    const QString log = setup.logPath();
    keepPreviousLog(log);
    // Taken after the rotation and before the launch, so it marks where this run's output begins.
    // A log that does not exist yet gives 0.
    const qint64 logOffset = QFileInfo(log).size();
    QProcess process;
    process.setProgram(setup.program);
    QStringList arguments { s("--listen"), setup.listenAddress(), s("--port"), QString::number(port), s("--data"),
        setup.dataFolder };
    // The key is public (every copy of the app carries it); the service must expect the one the app sends.
    if (!setup.anonKey.isEmpty())
        arguments << s("--anon-key") << setup.anonKey;
    process.setArguments(arguments);
    process.setWorkingDirectory(setup.dataFolder);
    process.setStandardInputFile(QProcess::nullDevice());
    // Both streams append to one file, so neither overwrites the other's lines or what earlier
    // runs left before `logOffset`.
    process.setStandardOutputFile(log, QIODevice::Append);
    process.setStandardErrorFile(log, QIODevice::Append);
    qint64 pid = 0;
    // A detached process is not ended when `process` is destroyed at the end of this coroutine.
    // The pid is all that is kept of it, and the loop below uses it to notice an early end.
    if (!process.startDetached(&pid) || pid <= 0) {
        co_return outcome(Kind::failed,
            s("Ombrix cannot start its service (%1): %2").arg(shownPath(setup.program), process.errorString()), since);
    }
    qCInfo(lcLocalService).noquote() << s("started %1 on port %2 (process %3)").arg(setup.program).arg(port).arg(pid);

    // It answers, or stops, or runs out of time.
    QElapsedTimer started;
    // A clock of its own, so time spent on the first probes or on waiting for the lock does not
    // shorten the service's time to answer.
    started.start();
    while (true) {
        looking = probe(network, setup.origin, stop);
        found = co_await std::move(looking);
        if (found.kind == Probe::Kind::ours) {
            LocalServiceOutcome out = outcome(Kind::started, {}, since);
            out.processId = pid;
            qCInfo(lcLocalService).noquote()
                << s("the service answers, %1 ms after the app looked").arg(out.elapsed.count());
            co_return out;
        }
        // Checked after the probe, so a listener that answers properly wins even if the process
        // started here has ended.
        if (processEnded(pid)) {
            const QString words = lastWords(log, logOffset);
            // Something else can bind the port between the second probe and the service's own
            // attempt. The user then gets the advice about ports instead of a general failure.
            if (words.contains(QLatin1String("Address already in use")))
                co_return taken(words);
            qCWarning(lcLocalService).noquote() << s("the service stopped as it started: %1").arg(words);
            co_return outcome(Kind::failed,
                s("Ombrix's service stopped as it started%1. Its log: %2")
                    .arg(words.isEmpty() ? QString() : s(": ") + words, shownPath(log)),
                since);
        }
        if (stop.stop_requested())
            co_return cancelled();
        // Looked at between probes, so a probe begun just before the deadline is still waited for.
        // The process is not ended here, and a later start may find it answering.
        if (started.elapsed() > setup.answerDeadline.count()) {
            co_return outcome(Kind::failed,
                s("Ombrix's service did not answer within %1 s. Its log: %2")
                    .arg(setup.answerDeadline.count() / 1000)
                    .arg(shownPath(log)),
                since);
        }
        co_await sleepFor(Clock::system(), kPollInterval);
    }
}

} // namespace

quint16 LocalServiceSetup::port() const
{
    return quint16(origin.port(80));
}

QString LocalServiceSetup::listenAddress() const
{
    const QHostAddress address(origin.host());
    if (!address.isNull() && address.protocol() == QAbstractSocket::IPv6Protocol)
        return s("::1");
    return s("127.0.0.1");
}

QString LocalServiceSetup::lockPath() const
{
    // The port is part of the name, so apps set to different ports do not wait for each other.
    return runtimeFolder + s("/service-%1.lock").arg(port());
}

QString LocalServiceSetup::logPath() const
{
    return dataFolder + s("/ombrix-server.log");
}

std::optional<QUrl> LocalServiceSetup::localOrigin(const QString &apiBase, const QString &authBase)
{
    // Strict parsing turns a malformed address into an invalid URL, which the loop below rejects,
    // where the tolerant mode would try to repair it.
    const QUrl api(apiBase.trimmed(), QUrl::StrictMode);
    const QUrl auth(authBase.trimmed(), QUrl::StrictMode);
    for (const QUrl &url : { api, auth }) {
        if (!url.isValid() || url.scheme() != QLatin1String("http") || !isLoopbackURL(url) || url.hasQuery()
            || !url.userInfo().isEmpty())
            return std::nullopt;
    }
    if (api.host().compare(auth.host(), Qt::CaseInsensitive) != 0 || api.port(80) != auth.port(80))
        return std::nullopt;
    // Built anew from scheme, host and port, which leaves out any path the API address carries.
    QUrl origin;
    origin.setScheme(s("http"));
    origin.setHost(api.host());
    origin.setPort(api.port(80));
    return origin;
}

std::optional<LocalServiceSetup> LocalServiceSetup::configured()
{
    const std::optional<QUrl> origin = localOrigin(apiBaseURLString(), authBackendURLString());
    if (!origin)
        return std::nullopt;
    LocalServiceSetup setup;
    setup.origin = *origin;
    // applicationDirPath() needs an application object. Without one, the link to the running
    // executable is resolved and its last part dropped: "/opt/app/bin/tool" gives "/opt/app/bin".
    const QString folder = QCoreApplication::instance()
        ? QCoreApplication::applicationDirPath()
        : QFileInfo(s("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
    setup.program = QDir(folder).filePath(s(kServiceName));
    const QFileInfo program(setup.program);
    if (!program.isFile() || !program.isExecutable())
        return std::nullopt;
    setup.dataFolder = Paths::serviceData();
    setup.runtimeFolder = Paths::privateTemporaryFolder();
    setup.anonKey = authBackendAnonKey();
    return setup;
}

QString localServicePortTakenMessage(quint16 port)
{
    // Suggests the neighbouring port, 17494 for 17493, and steps down from 65535, where adding one
    // would wrap to 0. Whether that port is free is not tested.
    const quint16 other = port < 65535 ? quint16(port + 1) : quint16(port - 1);
    return s("Port %1 on this computer is in use by another program, so Ombrix cannot start its service there. "
             "Quit that program, or give Ombrix another port: add the line %2=%3 under [General] in %4, then open "
             "Ombrix again.")
        .arg(port)
        .arg(s(kLocalServicePortKey))
        .arg(other)
        .arg(shownPath(UserDefaults::standard().filePath()));
}

QCoro::Task<LocalServiceOutcome> ensureLocalService(
    QNetworkAccessManager &network, LocalServiceSetup setup, std::stop_token stop)
{
    QCoro::Task<LocalServiceOutcome> ensuring = ensure(network, std::move(setup), std::move(stop));
    co_return co_await std::move(ensuring);
}

QList<uint> listeningSocketOwners(const QByteArray &procNetTcp, quint16 port)
{
    // "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid …"
    QList<uint> owners;
    // The table writes ports as four upper-case hex digits, so 17493 is sought as "4455" and 80 as
    // "0050".
    const QByteArray portHex = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QList<QByteArray> lines = procNetTcp.split('\n');
    // Starts at 1 to skip the heading line.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 8)
            continue;
        const QByteArray &local = fields[1];
        const qsizetype colon = local.lastIndexOf(':');
        // The last colon separates address and port, as in "0100007F:4455". State "0A" is a
        // listening socket; established connections on the same port are passed over.
        if (colon < 0 || local.mid(colon + 1).toUpper() != portHex || fields[3] != "0A")
            continue;
        bool ok = false;
        // The uid is field 7 although the heading suggests a later place, because rows join the
        // two queue sizes, and likewise the timer pair, with a colon. A user with several
        // listening sockets is listed once.
        const uint uid = fields[7].toUInt(&ok);
        if (ok && !owners.contains(uid))
            owners << uid;
    }
    return owners;
}

} // namespace ombrix::api
