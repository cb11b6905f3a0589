/*
 * Finds server processes through Linux's /proc, stops them by signal and picks a free loopback
 * port. The stop routine takes its pids from the finder, signals all of them and only then waits,
 * and both decide through ended() whether a process still counts.
 */
#include "LocalServiceProcesses.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ombrix::test {

namespace {

bool ended(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return true;
    // A zombie that its (new) parent has not reaped yet has ended too.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The command name stands in parentheses and may itself hold spaces or ")", so the last ")" is
    // the anchor: in "12 (a) b) Z 1" the state is two characters after it.
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.size() > close + 2 && line.at(close + 2) == 'Z';
}

} // namespace

QList<qint64> localServiceProcesses(const QString &dataFolder)
{
    QList<qint64> found;
    // Compared byte for byte with the process's own argument, so only a folder passed in its
    // cleaned form, as an argument separate from "--data", matches.
    const QByteArray wanted = QFile::encodeName(QDir::cleanPath(dataFolder));
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "ombrix-server")
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> arguments = cmdline.readAll().split('\0');
        for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
            if (arguments[i] == "--data" && arguments[i + 1] == wanted && !ended(pid)) {
                found << pid;
                break;
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

int stopLocalServices(const QString &dataFolder, int graceMs)
{
    const QList<qint64> pids = localServiceProcesses(dataFolder);
    for (qint64 pid : pids)
        ::kill(pid_t(pid), SIGTERM);
    // One deadline covers all the processes, so several slow ones together wait about graceMs;
    // once it expires, each one left is checked and killed without further waiting.
    QDeadlineTimer deadline(graceMs);
    for (qint64 pid : pids) {
        while (!ended(pid) && !deadline.hasExpired())
            QThread::msleep(10);
        if (!ended(pid))
            ::kill(pid_t(pid), SIGKILL);
    }
    return int(pids.size());
}

quint16 unusedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // The zeroed port asks the system to choose one, and getsockname reads the choice back; 0 is
    // returned when a step fails.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

} // namespace ombrix::test
