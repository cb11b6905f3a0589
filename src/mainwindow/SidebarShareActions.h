#pragma once

#include "export/ExportController.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>

namespace ombrix::account {
class BackendStore;
}
namespace ombrix::app {
class ToastCenter;
}
namespace ombrix::platform {
class DesktopOpener;
}

namespace ombrix::mainwindow {

// What the main window tells about the library sidebar's exporter: a toast for each
// task it starts, its failure (with "Sign in" when the message names a missing or
// unreachable sign-in), the edited file ready, and the share link copied with "Tweet"
// when X is linked or "Open" otherwise. A share made while a post to X is pending goes
// to X through the hosted API instead ("Uploading to X", then "Posted to X" with the
// account and "View", or "Tweet failed"). Links open only as web addresses. GUI thread.
class SidebarShareActions final : public QObject {
    Q_OBJECT
public:
    struct Environment {
        exporting::ExportController *exporter = nullptr;
        account::BackendStore *backend = nullptr;
        app::ToastCenter *toasts = nullptr; // null: the shared centre
        platform::DesktopOpener *opener = nullptr; // null: the desktop's (web addresses only)
    };

    explicit SidebarShareActions(Environment environment, QObject *parent = nullptr);

    // The post to X of the exporter's next share.
    bool pendingPostToX() const { return m_pendingPostToX; }
    void setPendingPostToX(bool pending) { m_pendingPostToX = pending; }

    void handleExportStateChange(const exporting::ExportController::State &state);
    // Posts the hosted share's video to the linked X account and reports by toasts.
    QCoro::Task<void> pushShareToX(QString shareToken);
    // The exporter's last hosted share, when it has a token.
    void pushSidebarExportToX();
    // Forgets the session here, so that the sign-in screen asks again.
    void resetSession();

    static QString exportingDetail();
    static QString doneDetail();
    static QString uploadingDetail();

private:
    app::ToastCenter &toasts() const;
    void openLater(const QUrl &url);

    Environment m_environment;
    bool m_pendingPostToX = false;
};

} // namespace ombrix::mainwindow
