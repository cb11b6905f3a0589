/*
 * Carries an accepted update from download to relaunch, with a small progress window on screen.
 * install() prepares a plan, hands it to a launcher and quits the application so that the launcher
 * can go on. Until the hand-over, every failure ends as text in one alert that offers a manual
 * download. Hooks in m_host replace the environment, the launcher, the clock and the ways to exit;
 * an unset hook means the real one. After a failed replacement, the next start can report it from
 * its command-line arguments.
 */
#include "app/ui/UpdateInstallFlow.h"

#include "api/Configuration.h"
#include "app/AppLog.h"
#include "app/ui/AlertPresenter.h"
#include "app/ui/UpdateAlerts.h"
#include "foundation/Clock.h"
#include "foundation/Detached.h"
#include "services/ui/BusySpinner.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QScreen>

#include <cstdlib>

namespace ombrix::app {

UpdateProgressWindow::UpdateProgressWindow(const QString &message, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle(QStringLiteral("Updating Ombrix"));
    setFixedSize(360, 96);
    m_spinner = new BusySpinner(28, this);
    // Positions are worked out from the bottom edge as height minus bottom margin minus item
    // height. The spinner lands at y = 96 - 50 - 28 = 18 and the text at 96 - 42 - 44 = 10.
    m_spinner->setGeometry(24, 96 - 50 - 28, 28, 28);
    m_message = new QLabel(message, this);
    m_message->setGeometry(68, 96 - 42 - 44, 260, 44);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont font = m_message->font();
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    m_message->setFont(font);
    // At most two lines.
    m_message->setMaximumHeight(QFontMetrics(font).lineSpacing() * 2 + 2);
}

void UpdateProgressWindow::setMessage(const QString &message)
{
    m_message->setText(message);
}

QString UpdateProgressWindow::message() const
{
    return m_message->text();
}

UpdateInstallFlow &UpdateInstallFlow::shared()
{
    static UpdateInstallFlow flow;
    return flow;
}

UpdateAlerts UpdateInstallFlow::alerts() const
{
    return UpdateAlerts { m_host.alerts, nullptr, {} };
}

QCoro::Task<void> UpdateInstallFlow::install(UpdateRelease release, AppVersion latest)
{
    const std::optional<QUrl> fallback = updateDownloadURL(release);
    // One install runs at a time; a second request only brings the progress window forward.
    if (m_running) {
        if (m_window)
            m_window->raise();
        co_return;
    }
    // Asked twice, before the download and again before the hand-over, since a recording can start
    // in between. Without the hook no capture counts as running.
    const auto captureRuns = [this] { return m_host.isCaptureRunning && m_host.isCaptureRunning(); };
    if (captureRuns()) {
        auto failing = alerts().showInstallFailure(kCaptureRunning, fallback);
        co_await std::move(failing);
        co_return;
    }
    m_running = true;
    // Clears the flag on every way out, including exceptions. On the failure path it stays set
    // until the alert has been answered, so a new attempt during that time is ignored.
    struct Running {
        bool *flag;
        ~Running() { *flag = false; }
    } running { &m_running };

    auto *window = new UpdateProgressWindow(
        QStringLiteral("Downloading Ombrix ") + latest.displayString() + QStringLiteral("..."));
    window->setAttribute(Qt::WA_DeleteOnClose);
    m_window = window;
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - QPoint(window->width() / 2, window->height() / 2));
    window->show();
    window->raise();
    window->activateWindow();

    // A coroutine cannot await inside a catch handler, so the handlers only store the text and the
    // alert is shown after the block.
    QString failure;
    std::optional<UpdateInstallPlan> plan;
    try {
        UpdateInstallEnvironment env = m_host.environment ? m_host.environment() : UpdateInstallEnvironment {};
        if (!env.network) {
            // Created at the first install that needs it and shared by later ones.
            static auto *network = new QNetworkAccessManager; // GUI thread, until the process ends
            env.network = network;
        }
        auto preparing = prepareUpdateInstall(release, latest, std::move(env));
        plan = co_await std::move(preparing);
    } catch (const Error &error) {
        failure = error.userMessage();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // A capture that started during the download: no hand-over now.
    if (plan && captureRuns()) {
        // The prepared files are deleted because this plan will not be launched. Resetting the
        // plan skips the hand-over and leads to the failure alert.
        QDir(plan->stagingFolder).removeRecursively();
        plan.reset();
        failure = kCaptureRunning;
    }
    if (plan) {
        if (m_window)
            m_window->setMessage(QStringLiteral("Relaunching Ombrix to finish the update..."));
        // The result is an error text: empty means the launcher started, a value says why it did
        // not.
        const auto launched = m_host.launch ? m_host.launch(*plan) : launchUpdateInstaller(*plan);
        if (!launched) {
            qCInfo(lcApp).noquote() << "update: handed over to" << plan->launcherScript;
            Clock &clock = m_host.clock ? *m_host.clock : Clock::system();
            // The launcher waits for this process; it ends at the latest now + 2 s.
            clock.schedule(kForcedExitDelay, [exit = m_host.forcedExit] {
                if (exit)
                    exit();
                else
                    std::_Exit(0);
            });
            if (m_host.quit)
                m_host.quit();
            else
                QCoreApplication::quit();
            // The progress window is left open and shows the relaunch message until the process
            // ends.
            co_return;
        }
        failure = *launched;
    }
    qCWarning(lcApp).noquote() << "update: install failed:" << failure;
    // Closed before the alert appears, since the progress window stays on top of other windows.
    if (m_window)
        m_window->close();
    auto failing = alerts().showInstallFailure(failure, fallback);
    co_await std::move(failing);
}

// Does nothing without the "--update-failed" argument. The argument after it is taken as the log's
// path: in { "ombrix", "--update-failed", "/tmp/u.log" } the flag is at 1 and the path at 2. If
// the flag comes last, the alert leaves out the log paragraph.
void showUpdateFailureFromArguments(const QStringList &arguments, AlertPresenter *alerts)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--update-failed"));
    if (at < 0)
        return;
    const QString log = at + 1 < arguments.size() ? arguments[at + 1] : QString();
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.message = QStringLiteral("Ombrix could not install the update");
    alert.informativeText = QStringLiteral("The updater could not replace ")
        + QDir::cleanPath(api::installedAppURL().toLocalFile())
        + QStringLiteral(". The signed installer was opened as a fallback.");
    if (!log.isEmpty())
        alert.informativeText += QStringLiteral("\n\nThe updater's log: ") + log;
    AlertPresenter &presenter = alerts ? *alerts : AlertPresenter::standard();
    startDetached(presenter.present(alert, nullptr), lcApp(), QStringLiteral("the update-failure alert"));
}

} // namespace ombrix::app
