#include "app/ui/KovaApp.h"

#include "api/Configuration.h"
#include "api/LegacyShareSettings.h"
#include "app/AppAnalytics.h"
#include "app/AppLog.h"
#include "app/ui/InstalledAppGate.h"
#include "app/ui/OnboardingSheet.h"
#include "app/ui/UpdateAlerts.h"
#include "app/UpdateCheck.h"
#include "capture/ScreenshotService.h"
#include "capture/ui/ScreenshotCropperWindow.h"
#include "foundation/Detached.h"
#include "foundation/UserDefaults.h"
#include "platform/BundleInfo.h"
#include "recording/ui/RecordingMenu.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QSystemTrayIcon>

namespace ombrix::app {

namespace {

QString shellQuoted(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The installed copy's command-line tool.
QString installedTool()
{
    return QDir(api::installedAppURL().toLocalFile()).filePath(QStringLiteral("bin/ombrix-cli"));
}

QUrl cliDocumentationURL()
{
    return QUrl(api::infoPlistString(QStringLiteral("OmbrixShareHost"), QString::fromLatin1(api::defaults::kShareHost))
            + QStringLiteral("/cli-docs"),
        QUrl::StrictMode);
}

void showCLIOutcome(QWidget *parent, const QString &title, const QString &text)
{
    auto *alert = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
}

} // namespace

// The shell's neighbours. The update check asks the manifest and offers a newer
// release; until the updater's install and the command-line tool's installer land, the
// offer ends in the download page and the link items say that this build cannot make
// the link; the two commands for pasting and the documentation work.
AppServices AppServices::standard()
{
    AppServices s;
    s.migrateLegacyShareSettings = [] { api::migrateLegacyShareSettings(); };
    s.recordAppOpened = [] { AppAnalytics::capture(AppAnalytics::Event::appOpened); };
    s.checkForUpdates = [](bool userInitiated) -> QCoro::Task<void> {
        static auto *network = new QNetworkAccessManager; // GUI thread, until the process ends
        UpdateCheckEnvironment environment;
        environment.network = network;
        UpdateAlerts {}.bind(environment);
        co_await ombrix::app::checkForUpdates(userInitiated, std::move(environment));
    };
    s.cliInstallCommand = [] {
        const QString tool = shellQuoted(installedTool());
        const QString link = shellQuoted(api::cliInstallPath());
        return QStringLiteral("/bin/test -x %1 && { ! /bin/test -e %2 || /bin/test -L %2; } && "
                              "/usr/bin/sudo /bin/mkdir -p %3 && /usr/bin/sudo /bin/ln -sfn %1 %2")
            .arg(tool, link, shellQuoted(QFileInfo(api::cliInstallPath()).path()));
    };
    s.cliRemoveCommand = [] {
        const QString link = shellQuoted(api::cliInstallPath());
        return QStringLiteral("if /bin/test -L %1; then /usr/bin/sudo /bin/rm -f %1; fi").arg(link);
    };
    s.installCLIWithAlert = [](QWidget *parent) {
        showCLIOutcome(parent, QStringLiteral("Could not install Ombrix CLI"),
            QStringLiteral("This build cannot link the command-line tool yet. Use \"Copy CLI Install Command\" "
                           "and run the command in a terminal."));
    };
    s.removeCLIWithAlert = [](QWidget *parent) {
        showCLIOutcome(parent, QStringLiteral("Could not remove Ombrix CLI"),
            QStringLiteral("This build cannot remove the command-line tool's link yet. Use \"Copy CLI Remove "
                           "Command\" and run the command in a terminal."));
    };
    s.openCLIDocumentation = [] {
        const QUrl url = cliDocumentationURL();
        if (url.isValid() && !url.isRelative())
            QDesktopServices::openUrl(url);
    };
    s.openCLIQuickStart = [documentation = s.openCLIDocumentation] {
        const QString quickStart
            = QDir(platform::BundleInfo::installFolder()).filePath(QStringLiteral("share/ombrix/CLIQuickStart.md"));
        if (QFileInfo(quickStart).isFile())
            QDesktopServices::openUrl(QUrl::fromLocalFile(quickStart));
        else
            documentation();
    };
    s.recordMenu = [](AppStores &stores, QWidget *parent) -> QMenu * {
        recording::RecordingMenu::Stores menuStores;
        menuStores.library = stores.library.get();
        menuStores.recorder = stores.recorder.get();
        menuStores.menuModel = stores.recordingMenu.get();
        menuStores.router = stores.commandRouter.get();
        return new recording::RecordingMenu(menuStores, parent);
    };
    s.installedAppDecision = [] { return InstalledAppDecision::current(); };
    s.installedAppPrimaryAction = [](const InstalledAppDecision &decision, QWidget *panel,
                                      std::function<void()> closeChannel, std::function<void()> quit) {
        auto action = std::make_shared<InstalledAppPrimaryAction>();
        action->paths = InstalledAppPaths::standard();
        action->closeChannel = std::move(closeChannel);
        action->quit = std::move(quit);
        // The action lives until its task ends.
        auto run = [](std::shared_ptr<InstalledAppPrimaryAction> held, InstalledAppDecision d,
                       QWidget *parent) -> QCoro::Task<void> { co_await held->perform(std::move(d), parent); };
        startDetached(run(action, decision, panel), lcApp(), QStringLiteral("installing the running copy"));
    };
    s.isSystemTrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    s.hotkeyManager = [] { return &GlobalHotkeyManager::shared(); };
    s.takeScreenshot = [](AppStores &stores) {
        std::optional<QString> project;
        if (stores.library)
            project = stores.library->screenshotsProject().name;
        capture::ScreenshotService::Environment environment;
        environment.openCropper
            = [](const QString &path) { capture::ui::ScreenshotCropperWindow::shared().show(path); };
        startDetached(capture::ScreenshotService::capture(std::move(project), std::move(environment)), lcApp(),
            QStringLiteral("screenshot"));
    };
    s.presentOnboarding = [](QWidget *window) {
        if (UserDefaults::standard().boolValue(OnboardingSheet::kCompletedKey))
            return;
        auto *sheet = new OnboardingSheet(window);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
    };
    return s;
}

} // namespace ombrix::app
