/*
 * Turns frame arrivals into redraw signals: one goes out at once if the minimum interval has
 * passed, arrivals during a pending wait share its single redraw, and leaving scheduled mode
 * cancels that wait.
 */
#include "editor/screen/PreviewRedrawSchedule.h"

#include "editor/screen/EditorScreenState.h"

#include <cmath>

namespace ombrix::editor {

PreviewRedrawSchedule::PreviewRedrawSchedule(EditorScreenState &screen, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_screen(screen)
    , m_clock(clock)
{
    connect(&screen, &EditorScreenState::previewRedrawScheduleChanged, this, [this] {
        if (!m_screen.previewRedrawsOnSchedule())
            m_deferred.cancel();
    });
}

void PreviewRedrawSchedule::frameArrived()
{
    if (!m_screen.previewRedrawsOnSchedule() || m_deferred.isActive())
        return;
    const double elapsed = double(m_clock.nowMs() - m_lastRedrawAt);
    if (elapsed >= kMinimumIntervalMs) {
        fire();
        return;
    }
    // Rounding up keeps the wait from falling short of the interval: 10 ms after a redraw, 6.67 ms
    // remain and the wait is 7 ms.
    const auto wait = Milliseconds(qint64(std::ceil(kMinimumIntervalMs - elapsed)));
    m_deferred = m_clock.schedule(
        wait,
        [this] {
            if (m_screen.previewRedrawsOnSchedule())
                fire();
        },
        this);
}

void PreviewRedrawSchedule::fire()
{
    m_lastRedrawAt = m_clock.nowMs();
    ++m_redraws;
    Q_EMIT redraw();
}

} // namespace ombrix::editor
