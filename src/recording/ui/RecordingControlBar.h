#pragma once

#include "services/ui/FloatingPanel.h"

#include <QAbstractButton>
#include <QWidget>

#include <optional>

class QLabel;
class QStackedLayout;
class QTimer;

namespace ombrix::mainwindow {
class PulseDot;
}

namespace ombrix::recording {

class RecordingControlPanel;

// The small round spinner of the starting face, tinted with the theme's blue.
class RecordingControlSpinner final : public QWidget {
    Q_OBJECT
public:
    explicit RecordingControlSpinner(QWidget *parent = nullptr);
    QSize sizeHint() const override { return { 16, 16 }; }
    void setAngle(int degrees);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer *m_timer;
    int m_angle = 0;
};

// The red capsule button: "xmark" and "Cancel" while starting, "stop.fill" and "Stop"
// while recording. Never takes the focus.
class RecordingControlButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit RecordingControlButton(QWidget *parent = nullptr);
    void setStarting(bool starting);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString symbol() const;
    QFont labelFont() const;
    bool m_starting = false;
};

// The control bar's window and view: 280 × 44, corners cut round (radius 12), a frameless
// tool window above ordinary windows that never takes the focus; dragging its
// background moves it. It shows the panel store's faces and runs its button.
class RecordingControlBar final : public app::FloatingPanel {
    Q_OBJECT
public:
    explicit RecordingControlBar(RecordingControlPanel &model);

    static constexpr int kCornerRadius = 12;

    // The face shown now: the starting face's text, or the clock.
    QString faceText() const;
    RecordingControlButton *button() const { return m_button; }
    mainwindow::PulseDot *pulseDot() const { return m_dot; }
    RecordingControlSpinner *spinner() const { return m_spinner; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void refresh();
    void applyColours();

    RecordingControlPanel &m_model;
    QStackedLayout *m_faces = nullptr;
    QWidget *m_startingFace = nullptr;
    QWidget *m_runningFace = nullptr;
    RecordingControlSpinner *m_spinner = nullptr;
    QLabel *m_startingLabel = nullptr;
    mainwindow::PulseDot *m_dot = nullptr;
    QLabel *m_clock = nullptr;
    RecordingControlButton *m_button = nullptr;
};

} // namespace ombrix::recording
