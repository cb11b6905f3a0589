#include "platform/DesktopOpener.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>

namespace ombrix::platform {

namespace {

class SystemOpener final : public DesktopOpener {
public:
    bool openURL(const QUrl &url) override { return QDesktopServices::openUrl(url); }

    void revealFile(const QString &path) override
    {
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
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher *done) {
            if (done->isError())
                QDesktopServices::openUrl(folder);
            done->deleteLater();
        });
    }
};

} // namespace

DesktopOpener &DesktopOpener::system()
{
    static SystemOpener opener;
    return opener;
}

} // namespace ombrix::platform
