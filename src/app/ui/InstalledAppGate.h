#pragma once

#include "app/InstalledAppDecision.h"
#include "app/InstalledAppInstaller.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QPushButton;

namespace ombrix::platform {
class DesktopOpener;
}

namespace ombrix::app {

class AlertPresenter;

// What the install panel's buttons do. `quit` ends the application (after the
// single-instance channel is closed by whoever quits).
struct InstalledAppGateActions {
    std::function<void()> quit;
    std::function<void(const InstalledAppDecision &decision, QWidget *panel)> performPrimaryAction;
};

// The main window's outermost content: with a decision it shows the panel that sends
// the user to the installed copy, and the application's content is never built (so
// nothing of its start-up runs); without one it shows the content. The decision is
// taken by the creator once and never recomputed.
class InstalledAppGate final : public QWidget {
    Q_OBJECT
public:
    InstalledAppGate(std::optional<InstalledAppDecision> decision, const std::function<QWidget *()> &content,
        InstalledAppGateActions actions = {}, QWidget *parent = nullptr);

    const std::optional<InstalledAppDecision> &decision() const { return m_decision; }
    // The panel's buttons (null while the content shows).
    QPushButton *primaryButton() const { return m_primary; }
    QPushButton *quitButton() const { return m_quit; }

    // The panel's texts for a decision, with the installed location.
    static QString panelTitle(const QString &displayName, const QString &installedPath);
    static QString panelExplanation(const QString &displayName, const QString &installedPath);
    static QString primaryTitle(const InstalledAppDecision &decision, const QString &displayName);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *buildPanel(const InstalledAppDecision &decision);

    std::optional<InstalledAppDecision> m_decision;
    InstalledAppGateActions m_actions;
    QPushButton *m_primary = nullptr;
    QPushButton *m_quit = nullptr;
};

// The primary action with its failure alert: with `installedIsCurrent` the installed
// copy is started and this one quits; otherwise this copy is installed first. A
// failure shows "Could not install Ombrix"; "Reveal This Copy" keeps the panel,
// "Quit" ends the application.
struct InstalledAppPrimaryAction {
    InstalledAppPaths paths;
    InstalledAppInstaller installer;
    AlertPresenter *alerts = nullptr; // none: the standard presenter
    platform::DesktopOpener *opener = nullptr; // none: the desktop's
    std::function<void()> closeChannel; // before the installed copy starts
    std::function<void()> quit;

    QCoro::Task<void> perform(InstalledAppDecision decision, QWidget *parent) const;
    QCoro::Task<void> showFailure(QString error, QWidget *parent) const;
};

} // namespace ombrix::app
