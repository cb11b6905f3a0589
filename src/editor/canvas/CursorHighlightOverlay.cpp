/*
 * Paints the cursor highlight on a transparent widget from a stored plan, computed from the editor
 * state for one moment in time. State signals, the setters and resizes all lead to refresh(),
 * which recomputes the plan and its pixel bounds and asks for a repaint only if either changed.
 * paintEvent() then draws the stored plan without reading the state.
 */
#include "editor/canvas/CursorHighlightOverlay.h"

#include "editor/canvas/OverlayLayer.h"
#include "editor/state/EditorState.h"
#include "render/compose/CursorHighlightPainter.h"

#include <QPainter>
#include <QPaintEvent>

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

// --- The widget ----------------------------------------------------------------------------

CursorHighlightOverlay::CursorHighlightOverlay(EditorState &state, QWidget *parent)
    : QWidget(parent)
    , m_state(&state)
{
    makeTransparentOverlay(*this);
    const auto watch = [this, &state](auto signal) { connect(&state, signal, this, &CursorHighlightOverlay::refresh); };
    watch(&EditorState::currentTimeChanged);
    watch(&EditorState::showCursorRingChanged);
    watch(&EditorState::cropRectChanged);
    watch(&EditorState::cursorVisualStyleChanged);
    watch(&EditorState::cursorIconSymbolChanged);
    watch(&EditorState::cursorRingStyleChanged);
    watch(&EditorState::cursorStyleOverridesChanged);
    watch(&EditorState::cursorMotionBlurChanged);
    watch(&EditorState::clipsChanged);
    watch(&EditorState::cursorInteractionsChanged);
    // A state going away takes the pointer with it.
    connect(&state, &QObject::destroyed, this, [this] {
        // Cleared first, so that refresh() finds no state, drops the plan and repaints the area
        // the highlight last covered.
        m_state = nullptr;
        refresh();
    });
    refresh();
}

CursorHighlightOverlay::~CursorHighlightOverlay() = default;

void CursorHighlightOverlay::setCurrentTime(std::optional<double> time)
{
    m_currentTime = time;
    refresh();
}

void CursorHighlightOverlay::setUsePlaybackClock(bool use)
{
    m_usePlaybackClock = use;
    refresh();
}

// The callback is only sampled when refresh() runs; a change in the time it returns triggers no
// repaint by itself.
void CursorHighlightOverlay::setPlaybackTime(PlaybackTime playbackTime)
{
    m_playbackTime = std::move(playbackTime);
    refresh();
}

// The first source with a value wins: with the clock in use but returning nothing and
// m_currentTime at 2.5, the result is 2.5.
double CursorHighlightOverlay::drawnTime() const
{
    if (m_usePlaybackClock && m_playbackTime) {
        if (const std::optional<double> time = m_playbackTime())
            return *time;
    }
    if (m_currentTime)
        return *m_currentTime;
    return m_state ? m_state->currentTime() : 0.0;
}

QRect CursorHighlightOverlay::paintedArea(const std::optional<CursorHighlightPlan> &plan) const
{
    if (!plan)
        return {};
    // Rounded outward to whole pixels, so partly covered edge pixels are repainted too.
    return render::cursorHighlightBounds(*plan, QSizeF(size()), devicePixelRatioF())
        .toAlignedRect()
        .intersected(rect());
}

void CursorHighlightOverlay::refresh()
{
    std::optional<CursorHighlightPlan> plan;
    if (m_state)
        plan = cursorHighlightPlan(*m_state, drawnTime());
    const QRect area = paintedArea(plan);
    // The area is compared as well because a resize can move the bounds of an unchanged plan.
    if (plan == m_plan && area == m_paintedArea)
        return;
    // Joins old and new areas before the old one is overwritten, so the previous highlight is
    // erased.
    const QRect dirty = m_paintedArea.united(area);
    m_plan = std::move(plan);
    m_paintedArea = area;
    if (!dirty.isEmpty())
        update(dirty);
}

void CursorHighlightOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    refresh();
}

void CursorHighlightOverlay::paintEvent(QPaintEvent *)
{
    if (!m_plan)
        return;
    QPainter painter(this);
    render::paintCursorHighlight(painter, *m_plan, QSizeF(size()));
}

} // namespace ombrix::editor
