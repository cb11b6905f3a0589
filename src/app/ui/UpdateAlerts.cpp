/*
 * Turns the outcomes of an update check into alerts and acts on the button chosen. bind() fills
 * the environment's three callbacks. The two notices are started detached, while the prompt is a
 * coroutine that waits for the answer and then starts either the install or the failure alert.
 * Addresses to be opened must be https, both the one that comes with a release and the configured
 * page.
 */
#include "app/ui/UpdateAlerts.h"

#include "api/Configuration.h"
#include "app/AppLog.h"
#include "app/ui/AlertPresenter.h"
#include "foundation/Detached.h"
#include "platform/DesktopOpener.h"

#include <QDir>

namespace ombrix::app {

namespace {

bool isHttps(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

} // namespace

// The built-in address applies when the key is not configured. An address that is malformed or not
// https gives no page at all, not the built-in one.
std::optional<QUrl> updateDownloadPage()
{
    const QUrl page(
        api::infoPlistString(QStringLiteral("OmbrixDownloadURL"), QStringLiteral("https://ombrix.invalid/download")),
        QUrl::StrictMode);
    if (!isHttps(page))
        return std::nullopt;
    return page;
}

void UpdateAlerts::bind(UpdateCheckEnvironment &environment) const
{
    // The presenter is chosen once, at binding; changing `alerts` afterwards does not affect
    // callbacks already bound.
    AlertPresenter *presenter = alerts ? alerts : &AlertPresenter::standard();
    environment.showUpToDate = [presenter] {
        Alert alert;
        alert.message = QStringLiteral("Ombrix is up to date");
        alert.informativeText = QStringLiteral("You are already on the latest published version.");
        startDetached(presenter->present(alert, nullptr), lcApp(), QStringLiteral("the up-to-date alert"));
    };
    environment.showFailure = [presenter](const QString &reason) {
        Alert alert;
        alert.style = Alert::Style::warning;
        alert.message = QStringLiteral("Could not check for updates");
        alert.informativeText = reason;
        startDetached(presenter->present(alert, nullptr), lcApp(), QStringLiteral("the update-check alert"));
    };
    // The callback captures a copy of this struct, so it does not refer back to the object bind()
    // was called on. The parameters are taken by value because they are used again after the wait
    // for the answer.
    environment.showPrompt
        = [presenter, self = *this](UpdateRelease release, AppVersion latest, AppVersion current) -> QCoro::Task<void> {
        Alert alert;
        alert.message = QStringLiteral("A Ombrix update is available");
        alert.informativeText = QStringLiteral("You have ") + current.displayString() + QStringLiteral(". Version ")
            + latest.displayString()
            + QStringLiteral(" is ready to install. Ombrix will download the signed update, replace ")
            + QDir::cleanPath(api::installedAppURL().toLocalFile()) + QStringLiteral(", and relaunch.");
        alert.buttons = { QStringLiteral("Install and Relaunch"), QStringLiteral("Later") };
        alert.defaultButton = 0;
        alert.cancelButton = 1;
        const int chosen = co_await presenter->present(alert, nullptr);
        // Button 0 is the install; any other answer leaves everything as it is.
        if (chosen != 0)
            co_return;
        // Started detached, so the prompt's task ends here and does not wait for the download.
        if (self.install) {
            startDetached(self.install(release, latest), lcApp(), QStringLiteral("the update install"));
            co_return;
        }
        std::optional<QUrl> fallback;
        // A missing, malformed or non-https address leaves `fallback` empty, and the alert's
        // download button then uses the configured page.
        if (release.downloadURLString) {
            const QUrl url(*release.downloadURLString, QUrl::StrictMode);
            if (isHttps(url))
                fallback = url;
        }
        startDetached(
            self.showInstallFailure(QStringLiteral("This copy of Ombrix cannot install updates itself yet."), fallback),
            lcApp(), QStringLiteral("the update-install alert"));
    };
}

// The reason comes first in the text, followed by the offer to download by hand. The task finishes
// when the alert has been answered and, if chosen, the address has been passed to the opener.
QCoro::Task<void> UpdateAlerts::showInstallFailure(QString message, std::optional<QUrl> fallback) const
{
    AlertPresenter &presenter = alerts ? *alerts : AlertPresenter::standard();
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.message = QStringLiteral("Could not install the update");
    alert.informativeText = message + QStringLiteral("\n\nYou can still download the signed installer manually.");
    alert.buttons = { QStringLiteral("Download Installer"), QStringLiteral("OK") };
    alert.defaultButton = 0;
    alert.cancelButton = 1;
    const int chosen = co_await presenter.present(alert, nullptr);
    if (chosen != 0)
        co_return;
    // Only an https address is opened; anything else falls back to the download page.
    std::optional<QUrl> target = fallback && isHttps(*fallback) ? fallback : updateDownloadPage();
    // Without a release address or a configured page that qualifies, the button opens nothing.
    if (!target)
        co_return;
    platform::DesktopOpener &open = opener ? *opener : platform::DesktopOpener::system();
    open.openURL(*target);
}

} // namespace ombrix::app
