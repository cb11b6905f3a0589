#pragma once

#include <QDialog>

#include <functional>

namespace ombrix::app {

class ShortcutRow;
class SurfaceButton;

// The small sheet that offers the two global shortcuts, both switches on each time
// it is built. Its buttons report the choice once, then close it: "Not now" reports
// (false, false), the primary ("Enable" while a switch is on, else "Continue") the
// switches. Return presses the primary; Escape does nothing; closed by the window
// manager it reports nothing. Window-modal over its parent, 460 points wide.
class HotkeyOnboardingSheet final : public QDialog {
    Q_OBJECT
public:
    HotkeyOnboardingSheet(std::function<void(bool newRecording, bool screenshot)> onEnable, QWidget *parent);

    SurfaceButton *primaryButton() const { return m_primary; }
    SurfaceButton *notNowButton() const { return m_notNow; }
    ShortcutRow *newRecordingRow() const { return m_newRecording; }
    ShortcutRow *screenshotRow() const { return m_screenshot; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void report(bool newRecording, bool screenshot);
    void updatePrimary();

    std::function<void(bool, bool)> m_onEnable;
    ShortcutRow *m_newRecording;
    ShortcutRow *m_screenshot;
    SurfaceButton *m_notNow;
    SurfaceButton *m_primary;
};

} // namespace ombrix::app
