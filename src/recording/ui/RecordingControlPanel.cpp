/*
 * Holds the state of the recording bar and decides when its window is built, shown and hidden. A
 * take goes through showStarting() and markStarted(), or directly through show(), and ends with
 * hide(). State changes pass through setters that emit a signal, from which the bar redraws
 * itself. Elapsed time is worked out anew on each tick from the stored start, so late ticks add no
 * drift.
 */
#include "recording/ui/RecordingControlPanel.h"

#include "platform/WindowWorkspaces.h"
#include "recording/ui/RecordingControlBar.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <cmath>

namespace ombrix::recording {

// Never deleted, so its window is not torn down among the static objects at exit, after the
// application object is gone.
RecordingControlPanel &RecordingControlPanel::shared()
{
    static RecordingControlPanel *panel = new RecordingControlPanel;
    return *panel;
}

RecordingControlPanel::RecordingControlPanel(Clock *clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock ? *clock : Clock::system())
{
}

RecordingControlPanel::~RecordingControlPanel()
{
    m_timer.cancel();
}

void RecordingControlPanel::showStarting(std::function<void()> onStop)
{
    // Set before the window is built, so a new bar reads the flag and opens on the starting face.
    setStarting(true);
    if (!m_panel)
        makePanel();
    m_onStop = std::move(onStop);
    bringToFront();
}

void RecordingControlPanel::markStarted()
{
    // A late call after hide() ends here, since hide() clears the flag, and the clock stays
    // stopped.
    if (!m_isStarting)
        return;
    setStarting(false);
    m_startedAtMs = m_clock.nowMs();
    setElapsed(0);
    startTimer();
}

void RecordingControlPanel::show(std::function<void()> onStop)
{
    m_onStop = std::move(onStop);
    if (!m_panel)
        makePanel();
    m_startedAtMs = m_clock.nowMs();
    setElapsed(0);
    startTimer();
    bringToFront();
}

void RecordingControlPanel::hide()
{
    m_timer.cancel();
    m_timer = {};
    setStarting(false);
    if (m_panel)
        m_panel->hide();
}

void RecordingControlPanel::pressButton()
{
    if (m_onStop) {
        // A copy: the closure may replace itself (a new take's show) while it runs.
        const auto onStop = m_onStop;
        onStop();
    }
}

void RecordingControlPanel::setPaused(bool paused)
{
    m_isPaused = paused;
    Q_EMIT isPausedChanged();
}

void RecordingControlPanel::setWebcamSession(capture::WebcamRecording *session)
{
    m_webcamSession = session;
    Q_EMIT webcamSessionChanged();
}

void RecordingControlPanel::setElapsed(double seconds)
{
    m_elapsed = seconds;
    Q_EMIT elapsedChanged();
}

void RecordingControlPanel::setStarting(bool starting)
{
    m_isStarting = starting;
    Q_EMIT isStartingChanged();
}

void RecordingControlPanel::startTimer()
{
    // Drops a tick still pending from an earlier start, so only one chain of ticks runs.
    m_timer.cancel();
    scheduleTick();
}

// Each tick schedules the next one, also while paused, so the clock picks up again without a
// restart.
void RecordingControlPanel::scheduleTick()
{
    m_timer = m_clock.schedule(
        kTickInterval,
        [this] {
            tick();
            scheduleTick();
        },
        this);
}

void RecordingControlPanel::tick()
{
    if (!m_startedAtMs || m_isPaused)
        return;
    // No pause time is subtracted: after a pause the clock shows the full time.
    setElapsed(double(m_clock.nowMs() - *m_startedAtMs) / 1000.0);
}

QString RecordingControlPanel::elapsedText(double seconds)
{
    // Cut, not rounded: 59.9 shows "00:59". NaN and infinity show "00:00".
    const qint64 s = std::isfinite(seconds) ? qint64(std::trunc(seconds)) : 0;
    return QString::asprintf("%02lld:%02lld", s / 60, s % 60);
}

QPoint RecordingControlPanel::initialPosition(const std::optional<QRect> &availableGeometry)
{
    const QRect area = availableGeometry.value_or(QRect(0, 0, 1280, 800));
    // An area at (1920, 30) and 1920 wide gives x = 1920 + 960 - 140 = 2740 and y = 42.
    return { area.x() + area.width() / 2 - kSize.width() / 2, area.y() + kTopMargin };
}

void RecordingControlPanel::makePanel()
{
    m_panel = std::make_unique<RecordingControlBar>(*this);
    std::optional<QRect> available;
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        available = screen->availableGeometry();
    m_panel->move(initialPosition(available));
    // Registered before it is ever shown: no capture sees the bar.
    m_panel->registerPanel();
}

void RecordingControlPanel::bringToFront()
{
    platform::showOnAllWorkspaces(m_panel->windowHandle());
    m_panel->show();
    m_panel->raise();
    // Repeated because the window handle is only sure to exist once the widget has been shown.
    platform::showOnAllWorkspaces(m_panel->windowHandle());
}

} // namespace ombrix::recording
