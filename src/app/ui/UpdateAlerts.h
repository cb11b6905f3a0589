#pragma once

#include "app/UpdateCheck.h"

#include <QUrl>

class QWidget;

namespace ombrix::platform {
class DesktopOpener;
}

namespace ombrix::app {

class AlertPresenter;

// The update check's answers as the shell's alerts: "Ombrix is up to date", "Could not
// check for updates" and the update prompt ("Install and Relaunch", "Later").
// `install` runs the chosen release's install; none: this build cannot install
// updates itself, which is said in the install-failure alert with the download
// offer.
struct UpdateAlerts {
    AlertPresenter *alerts = nullptr; // none: the standard presenter
    platform::DesktopOpener *opener = nullptr; // none: the desktop's
    std::function<QCoro::Task<void>(UpdateRelease release, AppVersion latest)> install;

    void bind(UpdateCheckEnvironment &environment) const;
    // "Could not install the update" with "Download Installer" (the fallback, which
    // must be https, else the configured download page) and "OK".
    QCoro::Task<void> showInstallFailure(QString message, std::optional<QUrl> fallback) const;
};

// The configured download page ("OmbrixDownloadURL"), when it is an https address.
std::optional<QUrl> updateDownloadPage();

} // namespace ombrix::app
