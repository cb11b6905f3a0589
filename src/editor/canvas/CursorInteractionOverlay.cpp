/*
 * Gestures arrive through setInteractions() or are taken from the editor state, and updateMarks()
 * turns them into marks for the current moment, style, visible window and crop. paintEvent() draws
 * the stored marks and marksArea() measures the same list, so the picture and its bounds agree.
 * The gesture list is the input; the mark list is derived from it and replaced as a whole.
 */
#include "editor/canvas/CursorInteractionOverlay.h"

#include "editor/state/EditorState.h"
#include "render/compose/OverlayMarkPainter.h"

#include <QPainter>
#include <QPaintEvent>

namespace ombrix::editor {

using model::CursorInteraction;

CursorInteractionOverlay::CursorInteractionOverlay(QWidget *parent)
    : TimedMarksOverlay(model::kCursorInteractionsVisibleWindow, parent)
{
}

CursorInteractionOverlay::~CursorInteractionOverlay() = default;

void CursorInteractionOverlay::setInteractions(const QList<CursorInteraction> &interactions)
{
    m_interactions = interactions;
    refresh();
}

void CursorInteractionOverlay::takeEventsFrom(const EditorState &state)
{
    // With annotations hidden the list becomes empty, so gestures taken earlier do not linger.
    m_interactions = state.showAnnotations() ? state.timelineCursorInteractions() : QList<CursorInteraction>();
}

void CursorInteractionOverlay::connectEventsChanged(EditorState &state)
{
    connect(&state, &EditorState::cursorInteractionsChanged, this, &CursorInteractionOverlay::pullFromState);
}

// Returns true only when the new marks differ from the stored ones, which otherwise stay
// untouched.
bool CursorInteractionOverlay::updateMarks()
{
    QList<model::InteractionMark> marks
        = model::interactionMarks(m_interactions, currentTime(), animationStyle(), visibleWindow(), cropRect());
    if (marks == m_marks)
        return false;
    m_marks = std::move(marks);
    return true;
}

QRect CursorInteractionOverlay::marksArea() const
{
    QRectF bounds;
    for (const model::InteractionMark &mark : m_marks)
        bounds = bounds.united(render::interactionMarkBounds(mark, QRectF(rect())));
    return bounds.toAlignedRect().intersected(rect());
}

void CursorInteractionOverlay::paintEvent(QPaintEvent *)
{
    if (m_marks.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    for (const model::InteractionMark &mark : m_marks)
        render::paintInteractionMark(painter, mark, QRectF(rect()));
}

} // namespace ombrix::editor
