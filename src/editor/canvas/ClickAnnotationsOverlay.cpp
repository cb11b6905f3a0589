#include "editor/canvas/ClickAnnotationsOverlay.h"

#include "editor/canvas/OverlayMarkPainter.h"
#include "editor/state/EditorState.h"

#include <QPainter>
#include <QPaintEvent>

namespace ombrix::editor {

ClickAnnotationsOverlay::ClickAnnotationsOverlay(QWidget *parent)
    : TimedMarksOverlay(model::kClickAnnotationsVisibleWindow, parent)
{
}

ClickAnnotationsOverlay::~ClickAnnotationsOverlay() = default;

void ClickAnnotationsOverlay::setAnnotations(const QList<model::ClickAnnotation> &annotations)
{
    m_annotations = annotations;
    refresh();
}

void ClickAnnotationsOverlay::takeEventsFrom(const EditorState &state)
{
    m_annotations = state.showAnnotations() ? state.timelineAnnotations() : QList<model::ClickAnnotation>();
}

void ClickAnnotationsOverlay::connectEventsChanged(EditorState &state)
{
    connect(&state, &EditorState::annotationsChanged, this, &ClickAnnotationsOverlay::pullFromState);
}

bool ClickAnnotationsOverlay::updateMarks()
{
    QList<model::ClickMark> marks
        = model::clickMarks(m_annotations, currentTime(), visibleWindow(), animationStyle(), cropRect());
    if (marks == m_marks)
        return false;
    m_marks = std::move(marks);
    return true;
}

QRect ClickAnnotationsOverlay::marksArea() const
{
    QRectF area;
    for (const model::ClickMark &mark : m_marks) {
        const QPointF centre = placed(mark.point, QSizeF(size()));
        for (const model::OverlayMarkLayer &layer : model::clickRingLayers(mark.style, mark.progress))
            area = area.united(markLayerBounds(centre, layer));
    }
    return area.toAlignedRect().intersected(rect());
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
