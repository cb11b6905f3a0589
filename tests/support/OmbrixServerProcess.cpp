/*
 * Runs the real server program as a child process and drives it from outside. start() goes through
 * launch(), which settles the database, writes the configuration and spawns the process, and then
 * awaitServing(), which reads the port from the program's standard output and probes it. The
 * database chosen by the first launch stays in m_database, so a restart and the commands of
 * runCommand() work on the same data through commonArguments(). A step that fails usually leaves
 * its reason in m_failure.
 */
#include "OmbrixServerProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ombrix::test {

namespace {

// Applies to the spawn and again to the wait for the port line, so start() can take longer than
// this in total.
constexpr int kStartTimeoutMs = 60000;

QString postgresUrl()
{
    return qEnvironmentVariable("OMBRIX_TEST_POSTGRES_URL");
}

// One GET /health over a plain socket; whether the status is 200.
bool healthAnswers(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    const char request[] = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // The minus one leaves out the terminating zero of the literal, which is no part of the
    // request. MSG_NOSIGNAL turns a peer that has already closed into an error instead of a
    // SIGPIPE that would end the test program.
    ok = ok && ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request - 1);
    QByteArray reply;
    QDeadlineTimer deadline(30000);
    // The first line is enough to judge the status, so reading stops at the first line break. A
    // timeout, an error or an early close also ends the loop, and the check below then fails on an
    // empty or partial reply.
    while (ok && !reply.contains("\r\n") && !deadline.hasExpired()) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, static_cast<int>(deadline.remainingTime())) <= 0)
            break;
        char buffer[512];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        reply.append(buffer, n);
    }
    ::close(fd);
    return reply.startsWith("HTTP/1.1 200 ");
}

} // namespace

OmbrixServerProcess::OmbrixServerProcess()
    : OmbrixServerProcess(Options {})
{
}

OmbrixServerProcess::OmbrixServerProcess(Options options)
    : m_options(std::move(options))
{
}

OmbrixServerProcess::~OmbrixServerProcess()
{
    // The process has to end before dropDatabase() takes its database away. The folder goes last,
    // when the members are destroyed after this body.
    if (isRunning()) {
        m_process.terminate();
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    dropDatabase();
}

bool OmbrixServerProcess::postgresAvailable()
{
    return !postgresUrl().isEmpty();
}

QString OmbrixServerProcess::programPath()
{
    return QStringLiteral(OMBRIX_SERVER_PROGRAM);
}

bool OmbrixServerProcess::ownStorageAvailable()
{
    // Tries the same kind of mount that launch() makes for storageBytes. It happens in a mount
    // namespace that ends with the probe, so the machine's own /tmp is untouched; a missing
    // unshare program also gives false.
    QProcess probe;
    probe.start(QStringLiteral("unshare"),
        { QStringLiteral("--mount"), QStringLiteral("--map-root-user"), QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("mount -t tmpfs -o size=65536 tmpfs /tmp") });
    return probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

QUrl OmbrixServerProcess::baseUrl() const
{
    // The scheme follows from the options alone, before any connection. awaitServing() relies on
    // it to decide whether it can probe over plain HTTP.
    const bool tls = m_options.arguments.contains(QStringLiteral("--tls-cert"))
        || m_options.configText.contains(QStringLiteral("tls-cert"));
    return QUrl(
        QStringLiteral("%1://127.0.0.1:%2").arg(tls ? QStringLiteral("https") : QStringLiteral("http")).arg(m_port));
}

qint64 OmbrixServerProcess::processId() const
{
    return m_process.processId();
}

bool OmbrixServerProcess::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

QString OmbrixServerProcess::log() const
{
    // launch() opens this file for appending, so after a restart it holds the output of the
    // earlier runs too.
    QFile file(m_folder.path() + QStringLiteral("/server.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

bool OmbrixServerProcess::prepareDatabase()
{
    // A restart comes through here again and must keep the database of the first launch. Below, a
    // given databaseSpec wins over instanceOf, and both win over the chosen engine.
    if (!m_database.isEmpty())
        return true;
    if (!m_options.databaseSpec.isEmpty()) {
        m_database = m_options.databaseSpec;
        return true;
    }
    if (m_options.instanceOf) {
        // The other service's value is empty until it has been launched, so launching the second
        // instance first fails here.
        m_database = m_options.instanceOf->databaseArgument();
        return !m_database.isEmpty();
    }
    if (m_options.database == Database::SQLite) {
        m_database = dataFolder() + QStringLiteral("/ombrix.sqlite");
        return true;
    }
    if (!postgresAvailable()) {
        m_failure = QStringLiteral("OMBRIX_TEST_POSTGRES_URL is not set: the test session starts no PostgreSQL");
        return false;
    }
    m_postgres = TestDatabase::make(TestEngine::PostgreSQL);
    if (!m_postgres) {
        m_failure = TestDatabase::unavailableReason(TestEngine::PostgreSQL);
        return false;
    }
    m_database = m_postgres->spec();
    return true;
}

void OmbrixServerProcess::dropDatabase()
{
    // Destroying the object is what drops the database. The pointer is null for SQLite, for a
    // given databaseSpec and for a second instance, and then nothing happens.
    m_postgres.reset();
}

QStringList OmbrixServerProcess::commonArguments() const
{
    // m_database is filled by prepareDatabase(), so the result is complete from the first launch
    // on. A second instance keeps a data folder of its own and shares the storage and the key of
    // the first.
    QStringList arguments { QStringLiteral("--data"), dataFolder(), QStringLiteral("--database"), m_database };
    if (const OmbrixServerProcess *first = m_options.instanceOf)
        arguments << QStringLiteral("--storage") << first->dataFolder() + QStringLiteral("/storage")
                  << QStringLiteral("--secret-key-file") << first->dataFolder() + QStringLiteral("/secret.key");
    if (!m_options.configText.isEmpty())
        arguments << QStringLiteral("--config") << m_folder.path() + QStringLiteral("/ombrix-server.conf");
    return arguments;
}

bool OmbrixServerProcess::start()
{
    return launch() && awaitServing();
}

bool OmbrixServerProcess::launch()
{
    m_failure.clear();
    if (!m_folder.isValid()) {
        m_failure = QStringLiteral("no temporary folder");
        return false;
    }
    if (isRunning()) {
        m_failure = QStringLiteral("the service is already running");
        return false;
    }
    if (!prepareDatabase())
        return false;
    if (!m_options.configText.isEmpty()) {
        QFile config(m_folder.path() + QStringLiteral("/ombrix-server.conf"));
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || config.write(m_options.configText.toUtf8()) < 0) {
            m_failure = QStringLiteral("the configuration file cannot be written");
            return false;
        }
    }

    QStringList arguments = commonArguments();
    // m_fixedPort is 0 until restartOnSamePort() sets it, and port 0 lets the system pick a free
    // one.
    arguments << QStringLiteral("--port") << QString::number(m_fixedPort) << m_options.arguments;
    // The log goes to a file: a pipe that nobody drains would stall the service.
    m_process.setStandardErrorFile(m_folder.path() + QStringLiteral("/server.log"), QIODevice::Append);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Splits at the first equals sign only: "A=b=c" sets A to "b=c", because the second section
    // runs to the end of the text.
    for (const QString &variable : m_environment)
        environment.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    m_process.setProcessEnvironment(environment);
    if (m_options.storageBytes > 0) {
        // A mount namespace of the service's own: the tmpfs goes with the process.
        const QString storage = dataFolder() + QStringLiteral("/storage");
        // The shell gets the storage folder as $0 and the program with its arguments as "$@". Both
        // unshare and the shell's exec replace themselves without forking, so the process id held
        // by m_process becomes the service's and signals reach it directly.
        arguments = QStringList { QStringLiteral("--mount"), QStringLiteral("--map-root-user"), QStringLiteral("sh"),
            QStringLiteral("-c"),
            QStringLiteral("mkdir -p \"$0\" && mount -t tmpfs -o size=%1 tmpfs \"$0\" && exec \"$@\"")
                .arg(m_options.storageBytes),
            storage, programPath() }
            + arguments;
        m_process.start(QStringLiteral("unshare"), arguments);
    } else {
        m_process.start(programPath(), arguments);
    }
    // With unshare this proves no more than that unshare itself started; a mount that fails ends
    // the process, which awaitServing() then reports.
    if (!m_process.waitForStarted(kStartTimeoutMs)) {
        m_failure = QStringLiteral("%1 did not start: %2").arg(programPath(), m_process.errorString());
        return false;
    }
    return true;
}

bool OmbrixServerProcess::awaitServing()
{

    static const QRegularExpression listening(QStringLiteral("^listening on https?://.*:(\\d+)$"));
    QDeadlineTimer deadline(kStartTimeoutMs);
    // Forgets the port of an earlier run, which would otherwise end the loop at once.
    // restartOnSamePort() has saved it in m_fixedPort by then.
    m_port = 0;
    while (m_port == 0 && !deadline.hasExpired()) {
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            if (const auto match = listening.match(line); match.hasMatch())
                m_port = static_cast<quint16>(match.captured(1).toUInt());
        }
        // Checked after the lines are drained, so a port printed just before the process ended is
        // still seen.
        if (m_port != 0 || m_process.state() == QProcess::NotRunning)
            break;
        m_process.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
    if (m_port == 0) {
        m_failure = QStringLiteral("ombrix-server did not report a port (%1)\n%2")
                        .arg(isRunning() ? QStringLiteral("still running") : QStringLiteral("it ended"), log());
        return false;
    }
    // The probe speaks plain HTTP, so with TLS the printed port alone counts as serving.
    if (!baseUrl().scheme().startsWith(QLatin1String("https")) && !healthAnswers(m_port)) {
        m_failure = QStringLiteral("ombrix-server does not answer GET /health\n") + log();
        return false;
    }
    return true;
}

void OmbrixServerProcess::sendSignal(int signal)
{
    // Without a running process the id is 0, and kill() with 0 would signal the whole process
    // group of the test.
    if (isRunning())
        ::kill(static_cast<pid_t>(m_process.processId()), signal);
}

void OmbrixServerProcess::kill9()
{
    sendSignal(SIGKILL);
}

std::optional<int> OmbrixServerProcess::waitForExit(int timeoutMs)
{
    // A process that has already ended skips the wait. Timeout and crash, a SIGKILL included, both
    // give nothing; isRunning() tells them apart.
    if (isRunning() && !m_process.waitForFinished(timeoutMs))
        return std::nullopt;
    if (m_process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return m_process.exitCode();
}

OmbrixServerProcess::CommandResult OmbrixServerProcess::runCommand(
    const QStringList &arguments, const QByteArray &input, int timeoutMs) const
{
    CommandResult result;
    QProcess command;
    // The command gets neither m_environment nor the extra options of the service, and it runs
    // outside the service's private mount namespace.
    command.start(programPath(), commonArguments() + arguments);
    if (!command.waitForStarted(timeoutMs)) {
        result.standardError = command.errorString();
        return result;
    }
    if (!input.isEmpty())
        command.write(input);
    // Gives the command an end of file once the written input is through, so one that reads its
    // standard input to the end can finish.
    command.closeWriteChannel();
    if (command.waitForFinished(timeoutMs) && command.exitStatus() == QProcess::NormalExit)
        result.exitCode = command.exitCode();
    else
        command.kill();
    // Collects a killed command, so that the output read below is all it wrote. The exit code
    // stays -1 in that case.
    command.waitForFinished(10000);
    result.standardOutput = QString::fromUtf8(command.readAllStandardOutput());
    result.standardError = QString::fromUtf8(command.readAllStandardError());
    return result;
}

} // namespace ombrix::test
