/*
 * Turns changes of time, settings or widget size into the smallest repaint that covers them.
 * Setters and state signals store their values and end in refresh(), which asks the subclass to
 * recompute its marks and compares the area they cover with the area last painted. While a state
 * is followed, its signals overwrite the values given through the setters.
 */
#include "editor/canvas/TimedMarksOverlay.h"

#include "editor/canvas/OverlayLayer.h"
#include "editor/state/EditorState.h"

namespace ombrix::editor {

TimedMarksOverlay::TimedMarksOverlay(double visibleWindow, QWidget *parent)
    : QWidget(parent)
    , m_visibleWindow(visibleWindow)
{
    makeTransparentOverlay(*this);
}

void TimedMarksOverlay::setCurrentTime(double time)
{
    m_currentTime = time;
    refresh();
}

void TimedMarksOverlay::setVisibleWindow(double seconds)
{
    m_visibleWindow = seconds;
    refresh();
}

void TimedMarksOverlay::setAnimationStyle(model::CursorClickAnimationStyle style)
{
    m_animationStyle = style;
    refresh();
}

void TimedMarksOverlay::setCropRect(const std::optional<QRectF> &cropRect)
{
    m_cropRect = cropRect;
    refresh();
}

void TimedMarksOverlay::followState(EditorState *state)
{
    // Drops the connections from the old state to this widget, so it can no longer push values
    // here.
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
    m_state = state;
    if (!state) {
        clearEvents();
        refresh();
        return;
    }
    connect(state, &EditorState::currentTimeChanged, this, [this] {
        if (m_state)
            setCurrentTime(m_state->currentTime());
    });
    for (const auto signal : { &EditorState::clipsChanged, &EditorState::showAnnotationsChanged,
             &EditorState::cursorClickAnimationStyleChanged, &EditorState::cropRectChanged })
        connect(state, signal, this, &TimedMarksOverlay::pullFromState);
    connectEventsChanged(*state);
    // Touches only the subclass's events, since the state is already being destroyed.
    connect(state, &QObject::destroyed, this, [this] {
        clearEvents();
        refresh();
    });
    pullFromState();
}

// Writes the fields directly instead of calling the setters, so one refresh serves them all.
void TimedMarksOverlay::pullFromState()
{
    if (!m_state)
        return;
    takeEventsFrom(*m_state);
    m_animationStyle = m_state->cursorClickAnimationStyle();
    m_cropRect = m_state->cropRect();
    m_currentTime = m_state->currentTime();
    refresh();
}

void TimedMarksOverlay::refresh()
{
    const bool changed = updateMarks();
    const QRect area = marksArea();
    if (!changed && area == m_paintedArea)
        return;
    // Includes the previous area so that marks that moved or vanished are erased; when none
    // remain, it is just the old area.
    const QRect dirty = m_paintedArea.united(area);
    m_paintedArea = area;
    if (!dirty.isEmpty())
        update(dirty);
}

void TimedMarksOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    refresh();
}

} // namespace ombrix::editor
