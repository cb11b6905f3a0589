#include "foundation/ProcessWatch.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ombrix {

namespace {

constexpr int kPollIntervalMs = 250;

// The process exists (a zombie counts: it has ended but keeps its id until reaped, so it
// is told apart through the pidfd where there is one).
bool exists(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

} // namespace

ProcessWatch::ProcessWatch(qint64 pid, QObject *parent)
    : QObject(parent)
    , m_pid(pid)
{
#ifdef SYS_pidfd_open
    if (pid > 0)
        m_pidfd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
#endif
    if (m_pidfd >= 0) {
        // The descriptor becomes readable when the process ends.
        m_notifier = new QSocketNotifier(m_pidfd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &ProcessWatch::noteEnded);
    } else {
        m_poll = new QTimer(this);
        connect(m_poll, &QTimer::timeout, this, [this] {
            if (!isRunning())
                noteEnded();
        });
        m_poll->start(kPollIntervalMs);
    }
    if (!isRunning())
        QTimer::singleShot(0, this, &ProcessWatch::noteEnded);
}

ProcessWatch::~ProcessWatch()
{
    delete m_notifier;
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

bool ProcessWatch::isRunning()
{
    if (m_ended)
        return false;
    if (m_pidfd >= 0) {
        pollfd fd { m_pidfd, POLLIN, 0 };
        return ::poll(&fd, 1, 0) != 1;
    }
    return exists(m_pid);
}

void ProcessWatch::noteEnded()
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_notifier)
        m_notifier->setEnabled(false);
    if (m_poll)
        m_poll->stop();
    Q_EMIT ended();
}

} // namespace ombrix
