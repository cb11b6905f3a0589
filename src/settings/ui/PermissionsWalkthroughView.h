#pragma once

#include "capture/DeviceAccess.h"
#include "settings/walkthrough/PermissionsWalkthroughModel.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QDialog>
#include <QList>

class QLabel;
class QPushButton;

namespace ombrix::capture {
class AccessibilityPermission;
class ScreenCapturePermission;
} // namespace ombrix::capture
namespace ombrix::platform {
class DesktopSettings;
}
namespace ombrix::app {
class BusySpinner;
}

namespace ombrix::settings {
class LoginItemControl;
}

namespace ombrix::settings::ui {

// What the walkthrough reads and drives. The presenter keeps all of it alive longer
// than the dialog.
struct PermissionsWalkthroughServices {
    capture::ScreenCapturePermission *screen = nullptr; // required
    capture::AccessibilityPermission *accessibility = nullptr; // required
    LoginItemControl *launchAtLogin = nullptr; // required
    // Asks whether a microphone or camera can be used; run on a worker. None: the
    // sound server and the device nodes.
    capture::DeviceAccess::Query devices;
    // The desktop's settings program; none: the running desktop's.
    platform::DesktopSettings *desktopSettings = nullptr;
};

class WalkthroughStepRow;

// The first-run setup: one step at a time through what recording needs on this desktop
// (the display, agent clicks, the microphone, the camera, opening at login, and a word
// on sharing), each checked only when its step is chosen. A window-modal 640 x 520
// dialog painted in its own dark colours, whatever the theme.
//
// It finishes by itself once the display answers while the screen step is shown, and
// through "Finish Setup" on the last step: with the display answering it records the
// walkthrough as completed and closes; without, it records it as not completed and
// goes back to the screen step. The close button, Escape and the window manager's close
// just close it and record nothing; Return presses the primary button.
//
// The main window presents it at a step and stores what it records:
//
//   auto *walkthrough = PermissionsWalkthroughView::present(window, services, step);
//   connect(walkthrough, &PermissionsWalkthroughView::completionRecorded, state, &...::setCompleted);
//   connect(walkthrough, &QDialog::finished, state, [state] { state->setShowWalkthrough(false); });
//
// While one is open, present() moves it to `step` and raises it.
class PermissionsWalkthroughView final : public QDialog {
    Q_OBJECT
public:
    static PermissionsWalkthroughView *present(
        QWidget *parent, PermissionsWalkthroughServices services, PermissionsWalkthroughStep step);
    static PermissionsWalkthroughView *current();

    PermissionsWalkthroughView(
        PermissionsWalkthroughServices services, PermissionsWalkthroughStep step, QWidget *parent = nullptr);
    ~PermissionsWalkthroughView() override;

    const walkthrough::WalkthroughState &state() const { return m_state; }
    PermissionsWalkthroughStep step() const { return m_state.step; }
    void showStep(PermissionsWalkthroughStep step);

    // The controls, for the presenter's tests.
    QPushButton *primaryButton() const { return m_primary; }
    QPushButton *backButton() const { return m_back; }
    QPushButton *skipButton() const { return m_skip; }
    QPushButton *relaunchButton() const { return m_relaunch; }
    QPushButton *closeButton() const { return m_close; }
    QList<WalkthroughStepRow *> rows() const { return m_rows; }
    QLabel *statusTextLabel() const { return m_statusText; }
    QLabel *statusDetailLabel() const { return m_statusDetail; }
    // Primary actions and device checks that have not ended yet.
    int actionsRunning() const { return m_running; }

    void performPrimaryAction();
    void advance();
    void goBack();

Q_SIGNALS:
    // The walkthrough's outcome for the stored flag: true when it finished with the
    // display answering, false when it was sent back to the screen step.
    void completionRecorded(bool completed);
    // The state shown changed (tests wait on it).
    void stateChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refreshOnAppear();
    QCoro::Task<void> appearTask();
    QCoro::Task<void> refreshDevices();
    QCoro::Task<void> primaryAction();
    QCoro::Task<void> screenAction();
    QCoro::Task<void> deviceAction(capture::DeviceAccess::Kind kind);
    void enableOpenAtLogin();
    void finishIfScreenReady();
    void finishWalkthrough();
    void readStores();
    void render();

    PermissionsWalkthroughServices m_services;
    walkthrough::WalkthroughState m_state;
    bool m_appeared = false;
    bool m_finished = false;
    int m_running = 0;
    bool m_screenGranted = false;
    bool m_accessibilityGranted = false;

    QPushButton *m_close = nullptr;
    QList<WalkthroughStepRow *> m_rows;
    QLabel *m_stepSymbol = nullptr;
    QLabel *m_stepTitle = nullptr;
    QLabel *m_explanation = nullptr;
    QLabel *m_statusSymbol = nullptr;
    QLabel *m_statusText = nullptr;
    QLabel *m_statusDetail = nullptr;
    QPushButton *m_back = nullptr;
    QPushButton *m_skip = nullptr;
    QPushButton *m_relaunch = nullptr;
    QPushButton *m_primary = nullptr;
    app::BusySpinner *m_spinner = nullptr;
};

// One step of the list: its status dot, symbol and short title; the current step is
// lit, a step not yet available is dimmed and cannot be chosen.
class WalkthroughStepRow final : public QAbstractButton {
    Q_OBJECT
public:
    WalkthroughStepRow(PermissionsWalkthroughStep step, QWidget *parent);
    PermissionsWalkthroughStep step() const { return m_step; }
    void present(bool current, bool available, walkthrough::Tone tone);
    bool isCurrent() const { return m_current; }
    walkthrough::Tone tone() const { return m_tone; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PermissionsWalkthroughStep m_step;
    bool m_current = false;
    walkthrough::Tone m_tone = walkthrough::Tone::warning;
};

} // namespace ombrix::settings::ui
