#pragma once

#include <QObject>

class QSocketNotifier;
class QTimer;

namespace ombrix {

// Tells when another process of this machine ends: through a process file descriptor
// where the kernel has them, else by looking every quarter of a second whether the
// process still exists. A process that had already ended when the watch began counts as
// ended at once. Lives on one thread with an event loop.
class ProcessWatch final : public QObject {
    Q_OBJECT
public:
    explicit ProcessWatch(qint64 pid, QObject *parent = nullptr);
    ~ProcessWatch() override;

    qint64 pid() const { return m_pid; }
    // False once the process has ended (looked up afresh at each call).
    bool isRunning();

Q_SIGNALS:
    // Once, on the next turn of the event loop after the process ended.
    void ended();

private:
    void noteEnded();

    qint64 m_pid = 0;
    int m_pidfd = -1;
    bool m_ended = false;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_poll = nullptr;
};

} // namespace ombrix
