#include "editor/canvas/CursorInteractionOverlay.h"

#include "editor/canvas/OverlayMarkPainter.h"
#include "editor/state/EditorState.h"

#include <QPainter>
#include <QPaintEvent>

namespace ombrix::editor {

using model::CursorInteraction;

namespace {

QList<model::OverlayMarkLayer> pressLayers(const model::InteractionMark &mark)
{
    return mark.kind == CursorInteraction::Kind::longPress ? model::longPressLayers(mark.progress)
                                                           : model::tapPressLayers(mark.progress);
}

} // namespace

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
    m_interactions = state.showAnnotations() ? state.timelineCursorInteractions() : QList<CursorInteraction>();
}

void CursorInteractionOverlay::connectEventsChanged(EditorState &state)
{
    connect(&state, &EditorState::cursorInteractionsChanged, this, &CursorInteractionOverlay::pullFromState);
}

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
    const QSizeF area(size());
    QRectF bounds;
    for (const model::InteractionMark &mark : m_marks) {
        if (mark.kind == CursorInteraction::Kind::swipe) {
            bounds = bounds.united(swipeBrushBounds(placed(mark.start, area), placed(mark.end, area), mark.swipe));
            continue;
        }
        for (const model::OverlayMarkLayer &layer : pressLayers(mark))
            bounds = bounds.united(markLayerBounds(placed(mark.start, area), layer));
    }
    return bounds.toAlignedRect().intersected(rect());
}

void CursorInteractionOverlay::paintEvent(QPaintEvent *)
{
    if (m_marks.isEmpty())
        return;
    const QSizeF area(size());
    const QColor color = model::interactionMarkColor();
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    for (const model::InteractionMark &mark : m_marks) {
        if (mark.kind == CursorInteraction::Kind::swipe) {
            paintSwipeBrush(painter, placed(mark.start, area), placed(mark.end, area), mark.swipe);
            continue;
        }
        for (const model::OverlayMarkLayer &layer : pressLayers(mark))
            paintMarkLayer(painter, placed(mark.start, area), layer, color);
    }
}

} // namespace ombrix::editor
