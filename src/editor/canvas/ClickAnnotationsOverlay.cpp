#include "editor/canvas/ClickAnnotationsOverlay.h"

#include "editor/canvas/OverlayLayer.h"
#include "editor/canvas/OverlayMarkPainter.h"
#include "editor/state/EditorState.h"

#include <QPainter>
#include <QPaintEvent>

namespace ombrix::editor {

namespace {

QPointF placed(const QPointF &fraction, const QSizeF &size)
{
    return QPointF(fraction.x() * size.width(), fraction.y() * size.height());
}

} // namespace

ClickAnnotationsOverlay::ClickAnnotationsOverlay(QWidget *parent)
    : QWidget(parent)
{
    makeTransparentOverlay(*this);
}

ClickAnnotationsOverlay::~ClickAnnotationsOverlay() = default;

void ClickAnnotationsOverlay::setAnnotations(const QList<model::ClickAnnotation> &annotations)
{
    m_annotations = annotations;
    refresh();
}

void ClickAnnotationsOverlay::setCurrentTime(double time)
{
    m_currentTime = time;
    refresh();
}

void ClickAnnotationsOverlay::setVisibleWindow(double seconds)
{
    m_visibleWindow = seconds;
    refresh();
}

void ClickAnnotationsOverlay::setAnimationStyle(model::CursorClickAnimationStyle style)
{
    m_animationStyle = style;
    refresh();
}

void ClickAnnotationsOverlay::setCropRect(const std::optional<QRectF> &cropRect)
{
    m_cropRect = cropRect;
    refresh();
}

void ClickAnnotationsOverlay::followState(EditorState *state)
{
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
    m_state = state;
    if (!state) {
        setAnnotations({});
        return;
    }
    connect(state, &EditorState::currentTimeChanged, this, [this] {
        if (m_state)
            setCurrentTime(m_state->currentTime());
    });
    for (const auto signal :
        { &EditorState::annotationsChanged, &EditorState::clipsChanged, &EditorState::showAnnotationsChanged,
            &EditorState::cursorClickAnimationStyleChanged, &EditorState::cropRectChanged })
        connect(state, signal, this, &ClickAnnotationsOverlay::pullFromState);
    connect(state, &QObject::destroyed, this, [this] { setAnnotations({}); });
    pullFromState();
}

void ClickAnnotationsOverlay::pullFromState()
{
    if (!m_state)
        return;
    m_annotations = m_state->showAnnotations() ? m_state->timelineAnnotations() : QList<model::ClickAnnotation>();
    m_animationStyle = m_state->cursorClickAnimationStyle();
    m_cropRect = m_state->cropRect();
    m_currentTime = m_state->currentTime();
    refresh();
}

QRect ClickAnnotationsOverlay::paintedArea(const QList<model::ClickMark> &marks) const
{
    QRectF area;
    for (const model::ClickMark &mark : marks) {
        const QPointF centre = placed(mark.point, QSizeF(size()));
        for (const model::OverlayMarkLayer &layer : model::clickRingLayers(mark.style, mark.progress))
            area = area.united(markLayerBounds(centre, layer));
    }
    return area.toAlignedRect().intersected(rect());
}

void ClickAnnotationsOverlay::refresh()
{
    QList<model::ClickMark> marks
        = model::clickMarks(m_annotations, m_currentTime, m_visibleWindow, m_animationStyle, m_cropRect);
    const QRect area = paintedArea(marks);
    if (marks == m_marks && area == m_paintedArea)
        return;
    const QRect dirty = m_paintedArea.united(area);
    m_marks = std::move(marks);
    m_paintedArea = area;
    if (!dirty.isEmpty())
        update(dirty);
}

void ClickAnnotationsOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    refresh();
}

void ClickAnnotationsOverlay::paintEvent(QPaintEvent *)
{
    if (m_marks.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    for (const model::ClickMark &mark : m_marks) {
        const QPointF centre = placed(mark.point, QSizeF(size()));
        for (const model::OverlayMarkLayer &layer : model::clickRingLayers(mark.style, mark.progress))
            paintMarkLayer(painter, centre, layer, mark.color);
    }
}

} // namespace ombrix::editor
