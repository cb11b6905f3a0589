/*
 * Turns click annotations into the marks due at the current moment and paints them over the
 * preview. updateMarks() works out the list and tells whether it changed, marksArea() gives the
 * rectangle it covers, and paintEvent() only draws the stored list.
 */
#include "editor/canvas/ClickAnnotationsOverlay.h"

#include "editor/state/EditorState.h"
#include "render/compose/OverlayMarkPainter.h"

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
    // Switched-off annotations are taken as an empty list, so painting needs no visibility check
    // of its own.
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
    // An equal list reports no change and leaves the stored one in place.
    if (marks == m_marks)
        return false;
    m_marks = std::move(marks);
    return true;
}

QRect ClickAnnotationsOverlay::marksArea() const
{
    QRectF area;
    for (const model::ClickMark &mark : m_marks)
        area = area.united(render::clickMarkBounds(mark, QRectF(rect())));
    // Rounds outwards so that soft edges are included: a span from 10.4 to 20.2 becomes 10 to 21.
    // Without marks the area is empty.
    return area.toAlignedRect().intersected(rect());
}

void ClickAnnotationsOverlay::paintEvent(QPaintEvent *)
{
    if (m_marks.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // Uses the same frame rectangle as marksArea(), so the marks and their computed bounds agree.
    for (const model::ClickMark &mark : m_marks)
        render::paintClickMark(painter, mark, QRectF(rect()));
}

} // namespace ombrix::editor
