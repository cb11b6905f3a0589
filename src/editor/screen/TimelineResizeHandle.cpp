/*
 * Turns vertical mouse drags on a small capsule into timeline resize calls and reports hovering to
 * the screen state. A press stores the starting y, moves send the offset from it, and a release or
 * a hide ends the drag. The stored y doubles as the flag that a drag is under way. The screen
 * state is held by reference and must outlive the handle, whose destructor still calls it.
 */
#include "editor/screen/TimelineResizeHandle.h"

#include "editor/screen/CanvasActions.h"
#include "editor/screen/EditorScreenState.h"
#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"

#include <QMouseEvent>
#include <QPainter>

namespace ombrix::editor {

TimelineResizeHandle::TimelineResizeHandle(EditorScreenState &screen, QWidget *parent)
    : QWidget(parent)
    , m_screen(screen)
{
    setObjectName(QStringLiteral("timelineResizeHandle"));
    setToolTip(QStringLiteral("Drag to resize the timeline"));
    setCursor(Qt::SizeVerCursor);
}

TimelineResizeHandle::~TimelineResizeHandle()
{
    // The handle going while hovered leaves no hover behind.
    m_screen.setTimelineResizeHovering(false);
}

void TimelineResizeHandle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centred in the widget, so the area that takes the mouse can be larger than the capsule.
    const QRectF capsule(width() / 2.0 - 22, height() / 2.0 - 1.5, 44, 3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(app::withOpacity(app::KovaTheme::color(app::KovaTheme::Color::textTertiary), 0.35));
    painter.drawRoundedRect(capsule, 1.5, 1.5);
}

void TimelineResizeHandle::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        // Other buttons go to the base class, which ignores the press so that a parent can handle
        // it.
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressY = event->globalPosition().y();
    event->accept();
}

void TimelineResizeHandle::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressY)
        return;
    // Sends the whole offset since the press, not the step since the last move: pressed at 500 and
    // now at 460 gives -40, negative being upward.
    timelineResizeChanged(m_screen, event->globalPosition().y() - *m_pressY);
    event->accept();
}

void TimelineResizeHandle::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressY)
        return;
    // The release position may differ from the last move, so it is applied before the drag ends.
    timelineResizeChanged(m_screen, event->globalPosition().y() - *m_pressY);
    // Cleared before the end is reported, so a hide caused by that call would not end the same
    // drag again.
    m_pressY.reset();
    timelineResizeEnded(m_screen);
    event->accept();
}

void TimelineResizeHandle::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    m_screen.setTimelineResizeHovering(true);
}

void TimelineResizeHandle::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_screen.setTimelineResizeHovering(false);
}

void TimelineResizeHandle::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A handle hidden in mid-drag cannot count on getting the release, so the drag is ended here,
    // at the last offset sent.
    if (m_pressY) {
        m_pressY.reset();
        timelineResizeEnded(m_screen);
    }
    m_screen.setTimelineResizeHovering(false);
}

} // namespace ombrix::editor
