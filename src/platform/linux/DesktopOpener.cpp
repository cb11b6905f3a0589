/*
 * Passes links, files and mail on to the desktop. revealFile() and composeMail() return without
 * waiting, and their outcome arrives by Qt signals, so the calling thread needs a running event
 * loop.
 */
#include "platform/DesktopOpener.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>

#include <memory>

namespace ombrix::platform {

namespace {

class SystemOpener final : public DesktopOpener {
public:
    bool openURL(const QUrl &url) override { return QDesktopServices::openUrl(url); }

    void revealFile(const QString &path) override
    {
        // The fallback without a session bus and after a failed ShowItems: it opens the folder but
        // selects nothing.
        const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            QDesktopServices::openUrl(folder);
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("ShowItems"));
        call << QStringList { QUrl::fromLocalFile(path).toString() } << QString();
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
        // The folder is captured by value because revealFile() has returned by now. The watcher
        // has no parent, so it deletes itself after success and error alike.
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher *done) {
            if (done->isError())
                QDesktopServices::openUrl(folder);
            done->deleteLater();
        });
    }

    // xdg-email with an argument vector: the desktop's composer, the file attached.
    void composeMail(const QString &path, std::function<void(bool answered)> answered) override
    {
        auto *process = new QProcess;
        // Shared, so that both signal handlers, each with its own copy of `finish`, see whether
        // the answer was given.
        auto done = std::make_shared<std::function<void(bool)>>(std::move(answered));
        const auto finish = [process, done](bool ok) {
            if (*done) {
                // Emptied before the call, so the answer is given at most once.
                auto call = std::move(*done);
                *done = nullptr;
                call(ok);
            }
            process->deleteLater();
        };
        // Only a failed start is answered here, as no finished() follows it. A crash does emit
        // finished(), where CrashExit gives false.
        QObject::connect(process, &QProcess::errorOccurred, process, [finish](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                finish(false);
        });
        QObject::connect(process, &QProcess::finished, process,
            [finish](int code, QProcess::ExitStatus status) { finish(status == QProcess::NormalExit && code == 0); });
        process->start(QStringLiteral("xdg-email"), { QStringLiteral("--attach"), path });
    }
};

} // namespace

DesktopOpener &DesktopOpener::system()
{
    static SystemOpener opener;
    return opener;
}

} // namespace ombrix::platform
