#pragma once

#include "app/UpdateInstaller.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;

namespace ombrix {
class Clock;
}

namespace ombrix::app {

class AlertPresenter;
class BusySpinner;
struct UpdateAlerts;

// The small floating panel of an install in progress: "Updating Ombrix", a spinner and
// one message of at most two lines. Title bar only; it stays above other windows.
class UpdateProgressWindow final : public QWidget {
    Q_OBJECT
public:
    explicit UpdateProgressWindow(const QString &message, QWidget *parent = nullptr);
    void setMessage(const QString &message);
    QString message() const;
    BusySpinner *spinner() const { return m_spinner; }

private:
    QLabel *m_message = nullptr;
    BusySpinner *m_spinner = nullptr;
};

// "Install and Relaunch": the progress panel, the preparation of the signed package,
// the hand-over to the launcher, a forced exit 2 s later and the normal quit. One
// install at a time; none while a capture runs (the forced exit would cut the take),
// then the failure alert asks to stop it first. Any failure closes the panel and shows
// the install-failure alert with the download offer. GUI thread.
class UpdateInstallFlow {
public:
    // What the flow needs of the application and the platform; tests replace each.
    struct Host {
        std::function<bool()> isCaptureRunning; // none: never
        std::function<void()> quit; // none: QCoreApplication::quit
        // The preparation's surroundings (the network is filled in when missing).
        std::function<UpdateInstallEnvironment()> environment;
        std::function<std::optional<QString>(const UpdateInstallPlan &)> launch; // none: launchUpdateInstaller
        std::function<void()> forcedExit; // none: the process ends with status 0
        Clock *clock = nullptr; // none: the system clock (the forced exit's delay)
        AlertPresenter *alerts = nullptr; // none: the standard presenter
    };

    static UpdateInstallFlow &shared();
    void setHost(Host host) { m_host = std::move(host); }
    const Host &host() const { return m_host; }

    QCoro::Task<void> install(UpdateRelease release, AppVersion latest);
    bool isRunning() const { return m_running; }
    // The open panel while an install runs.
    UpdateProgressWindow *progressWindow() const { return m_window; }

    static constexpr std::chrono::milliseconds kForcedExitDelay { 2000 };
    static inline const QString kCaptureRunning = QStringLiteral(
        "A recording is in progress. Stop it first: Ombrix relaunches to finish the update, which would cut the "
        "take short.");

private:
    UpdateAlerts alerts() const;
    Host m_host;
    bool m_running = false;
    QPointer<UpdateProgressWindow> m_window;
};

// The launcher's `fail` starts the installed copy with "--update-failed <log>": that
// copy shows the system alert. Nothing happens without the argument.
void showUpdateFailureFromArguments(const QStringList &arguments, AlertPresenter *alerts = nullptr);

} // namespace ombrix::app
