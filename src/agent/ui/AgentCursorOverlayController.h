#pragma once

#include "agent/AgentActionPlan.h"
#include "agent/AgentCursorOverlayModel.h"
#include "agent/KovaDeepLink.h"
#include "agent/SyntheticCursorPath.h"
#include "capture/RecordingSource.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace ombrix {
class Clock;
}

namespace ombrix::agent::ui {

// The window of the overlay: see-through, click-through, never focused, drawing the
// synthetic pointer (an arrow whose tip is the point, and a ring while pressed).
class AgentCursorView final : public QWidget {
    Q_OBJECT
public:
    // `composited`: a compositing manager shows translucent windows; without one the
    // window is shaped to what it draws.
    explicit AgentCursorView(bool composited);
    void setCursor(std::optional<QPointF> point, bool pressed);
    std::optional<QPointF> cursorPoint() const { return m_point; }
    bool pressed() const { return m_pressed; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updateShape();
    bool m_composited;
    std::optional<QPointF> m_point;
    bool m_pressed = false;
};

// The live pointer of a virtually controlled agent recording: a window laid exactly over
// the captured source, in which the pointer moves, presses and drags as the action plan
// says. The plan file is read again at most every 0.12 s on a worker, so a runner that
// rewrites it is followed; a plan caught half-written keeps the last good one. No capture
// contains the window (it registers with the capture panel registry); the exported take
// draws its own pointer. The main window keeps one controller for its life. GUI thread.
class AgentCursorOverlayController final : public QObject {
    Q_OBJECT
public:
    // `clock` times the recording clock and the plan reads (Clock::system() when null).
    explicit AgentCursorOverlayController(Clock *clock = nullptr, QObject *parent = nullptr);
    ~AgentCursorOverlayController() override;

    // Shows the overlay for a request under virtual control that names a plan, over a
    // source frame larger than 10 × 10; anything else leaves the controller as it is.
    void start(const KovaDeepLink::AgentRecordingRequest &request, const recording::RecordingSource &source);
    // The recording has started: its clock starts now and the plan is read afresh.
    void restartClock();
    void stop();
    // One update of the pointer; the timer calls it every 33 ms.
    void tick();

    bool isRunning() const { return m_view != nullptr; }
    AgentCursorView *view() const { return m_view; }
    QRectF sourceFrame() const { return m_sourceFrame; }
    // The pointer at recording time `t` in unit coordinates, from the plan read last.
    std::optional<CursorState> cursorState(double t) const;
    QPointF viewPoint(double x, double y) const;
    const std::optional<AgentActionPlan> &cachedPlan() const { return m_cachedPlan; }

    static constexpr int kTickMs = 33;
    static constexpr qint64 kPlanReadIntervalMs = 120;

Q_SIGNALS:
    // A read of the plan file ended (whether or not it brought a new plan).
    void planRead();

private:
    void readPlanIfDue();
    void adoptPlan(const std::optional<QByteArray> &bytes);
    double elapsedSeconds() const;

    Clock *m_clock;
    QPointer<AgentCursorView> m_view;
    QTimer m_timer;
    QRectF m_sourceFrame;
    std::optional<QRectF> m_cropRect;
    std::optional<QUrl> m_planURL;
    RequestOrigin m_origin;
    std::optional<AgentActionPlan> m_cachedPlan;
    QByteArray m_planBytes;
    SyntheticCursorPath m_path;
    qint64 m_startedAtMs = 0;
    std::optional<qint64> m_lastPlanReadMs;
    std::optional<QPointF> m_lastCursorPoint;
    QFutureWatcher<std::optional<QByteArray>> m_reader;
    // Which run a read belongs to: a read started before a restart or stop is dropped.
    int m_generation = 0;
    int m_readGeneration = 0;
};

} // namespace ombrix::agent::ui
