#pragma once

#include "foundation/Clock.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ombrix::capture {
class WebcamRecording;
}

namespace ombrix::recording {

class RecordingControlBar;

// The floating control bar of a take: "Starting…" with a spinner and "Cancel" while the
// capture is set up, then a pulsing dot, the running clock and "Stop". It floats above
// ordinary windows on every workspace near the top of the screen, never takes the
// focus from the program being recorded and is registered with the capture layer, so
// no recording shows it.
//
// One store for the process (shared()); the main window drives it from the capture
// engine's state and gives it the closure its button runs. The window is built on the
// first show and kept; hiding only takes it off screen, and later shows reuse it where
// the user dragged it. The clock counts monotonic time on the injected clock, which
// also drives the 0.1 s tick, so changes of the wall clock do not move it. GUI thread.
class RecordingControlPanel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(double elapsed READ elapsed NOTIFY elapsedChanged)
    Q_PROPERTY(bool isPaused READ isPaused WRITE setPaused NOTIFY isPausedChanged)
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY isStartingChanged)
public:
    static constexpr Milliseconds kTickInterval { 100 };
    static constexpr QSize kSize { 280, 44 };
    // The bar's top below the top of the screen's available area.
    static constexpr int kTopMargin = 12;

    static RecordingControlPanel &shared();
    explicit RecordingControlPanel(Clock *clock = nullptr, QObject *parent = nullptr);
    ~RecordingControlPanel() override;

    // The starting face: stores `onStop`, builds the window when needed and brings it to
    // the front without activating. The clock is left as it is.
    void showStarting(std::function<void()> onStop);
    // Only while starting: the clock starts from 0 and the running face shows.
    void markStarted();
    // Stores `onStop`, restarts the clock from 0 and brings the window to the front.
    void show(std::function<void()> onStop);
    // Stops the clock and takes the window off screen; builds nothing.
    void hide();
    // The bar's button: runs the stored closure, when there is one. Nothing else.
    void pressButton();

    double elapsed() const { return m_elapsed; }
    bool isPaused() const { return m_isPaused; }
    void setPaused(bool paused);
    bool isStarting() const { return m_isStarting; }
    // The face camera of the running take (the main window keeps it here).
    capture::WebcamRecording *webcamSession() const { return m_webcamSession; }
    void setWebcamSession(capture::WebcamRecording *session);

    bool isTimerRunning() const { return m_timer.isActive(); }
    // The window once built (null before the first show).
    RecordingControlBar *panel() const { return m_panel.get(); }

    // "%02d:%02d" of whole minutes and seconds, minutes unwrapped ("75:03", "100:00").
    static QString elapsedText(double seconds);
    // Where the bar first appears: centred on the available area, its top 12 below the
    // area's top; without a screen (500, 12).
    static QPoint initialPosition(const std::optional<QRect> &availableGeometry);

Q_SIGNALS:
    void elapsedChanged();
    void isPausedChanged();
    void isStartingChanged();
    void webcamSessionChanged();

private:
    void makePanel();
    void bringToFront();
    void startTimer();
    void scheduleTick();
    void tick();
    void setElapsed(double seconds);
    void setStarting(bool starting);

    Clock &m_clock;
    std::unique_ptr<RecordingControlBar> m_panel;
    TimerHandle m_timer;
    std::optional<qint64> m_startedAtMs;
    std::function<void()> m_onStop;
    double m_elapsed = 0;
    bool m_isPaused = false;
    bool m_isStarting = false;
    capture::WebcamRecording *m_webcamSession = nullptr;
};

} // namespace ombrix::recording
