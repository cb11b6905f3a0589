#include "editor/canvas/CursorInteractionOverlay.h"

#include "editor/canvas/OverlayLayer.h"
#include "editor/canvas/OverlayMarkPainter.h"
#include "editor/state/EditorState.h"

#include <QPainter>
#include <QPaintEvent>

namespace ombrix::editor {

using model::CursorInteraction;

namespace {

QPointF placed(const QPointF &fraction, const QSizeF &size)
{
    return QPointF(fraction.x() * size.width(), fraction.y() * size.height());
}

QList<model::OverlayMarkLayer> pressLayers(const model::InteractionMark &mark)
{
    return mark.kind == CursorInteraction::Kind::longPress ? model::longPressLayers(mark.progress)
                                                           : model::tapPressLayers(mark.progress);
}

} // namespace

CursorInteractionOverlay::CursorInteractionOverlay(QWidget *parent)
    : QWidget(parent)
{
    makeTransparentOverlay(*this);
}

CursorInteractionOverlay::~CursorInteractionOverlay() = default;

void CursorInteractionOverlay::setInteractions(const QList<CursorInteraction> &interactions)
{
    m_interactions = interactions;
    refresh();
}

void CursorInteractionOverlay::setCurrentTime(double time)
{
    m_currentTime = time;
    refresh();
}

void CursorInteractionOverlay::setAnimationStyle(model::CursorClickAnimationStyle style)
{
    m_animationStyle = style;
    refresh();
}

void CursorInteractionOverlay::setVisibleWindow(double seconds)
{
    m_visibleWindow = seconds;
    refresh();
}

void CursorInteractionOverlay::setCropRect(const std::optional<QRectF> &cropRect)
{
    m_cropRect = cropRect;
    refresh();
}

void CursorInteractionOverlay::followState(EditorState *state)
{
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
    m_state = state;
    if (!state) {
        setInteractions({});
        return;
    }
    connect(state, &EditorState::currentTimeChanged, this, [this] {
        if (m_state)
            setCurrentTime(m_state->currentTime());
    });
    for (const auto signal :
        { &EditorState::cursorInteractionsChanged, &EditorState::clipsChanged, &EditorState::showAnnotationsChanged,
            &EditorState::cursorClickAnimationStyleChanged, &EditorState::cropRectChanged })
        connect(state, signal, this, &CursorInteractionOverlay::pullFromState);
    connect(state, &QObject::destroyed, this, [this] { setInteractions({}); });
    pullFromState();
}

void CursorInteractionOverlay::pullFromState()
{
    if (!m_state)
        return;
    m_interactions = m_state->showAnnotations() ? m_state->timelineCursorInteractions() : QList<CursorInteraction>();
    m_animationStyle = m_state->cursorClickAnimationStyle();
    m_cropRect = m_state->cropRect();
    m_currentTime = m_state->currentTime();
    refresh();
}

QRect CursorInteractionOverlay::paintedArea(const QList<model::InteractionMark> &marks) const
{
    const QSizeF area(size());
    QRectF bounds;
    for (const model::InteractionMark &mark : marks) {
        if (mark.kind == CursorInteraction::Kind::swipe) {
            bounds = bounds.united(swipeBrushBounds(placed(mark.start, area), placed(mark.end, area), mark.swipe));
            continue;
        }
        for (const model::OverlayMarkLayer &layer : pressLayers(mark))
            bounds = bounds.united(markLayerBounds(placed(mark.start, area), layer));
    }
    return bounds.toAlignedRect().intersected(rect());
}

void CursorInteractionOverlay::refresh()
{
    QList<model::InteractionMark> marks
        = model::interactionMarks(m_interactions, m_currentTime, m_animationStyle, m_visibleWindow, m_cropRect);
    const QRect area = paintedArea(marks);
    if (marks == m_marks && area == m_paintedArea)
        return;
    const QRect dirty = m_paintedArea.united(area);
    m_marks = std::move(marks);
    m_paintedArea = area;
    if (!dirty.isEmpty())
        update(dirty);
}

void CursorInteractionOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    refresh();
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
