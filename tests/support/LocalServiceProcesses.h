#pragma once

#include <QList>
#include <QString>

namespace ombrix::test {

// The ombrix-server processes that serve the data folder `dataFolder` (the app starts
// its own service with "--data <folder>"), oldest first.
QList<qint64> localServiceProcesses(const QString &dataFolder);
// Stops each of them by its id: SIGTERM, then SIGKILL when it has not ended within
// `graceMs`. Returns how many there were.
int stopLocalServices(const QString &dataFolder, int graceMs = 15000);

// A loopback port that nothing listens on at the moment (the system's pick for a socket
// bound to port 0, released again). Another program may take it meanwhile; tests that
// need a fixed port for a service the app starts use it as the least risky choice.
quint16 unusedLoopbackPort();

// Stops the services of `dataFolder` when it goes (also when a test fails early).
class LocalServiceGuard {
public:
    explicit LocalServiceGuard(QString dataFolder)
        : m_folder(std::move(dataFolder))
    {
    }
    ~LocalServiceGuard() { stopLocalServices(m_folder); }
    LocalServiceGuard(const LocalServiceGuard &) = delete;
    LocalServiceGuard &operator=(const LocalServiceGuard &) = delete;

private:
    QString m_folder;
};

} // namespace ombrix::test
