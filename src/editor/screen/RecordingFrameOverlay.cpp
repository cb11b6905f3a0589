/*
 * Lets the pointer move and resize the recording's frame on the preview canvas. Mouse events
 * become a translation in canvas points since the press; the action functions apply it to the
 * rectangle anchored at the drag's start, snap the result and write it to the editor state as
 * fractions of the canvas. State changes come back through sync(), which places the widget over
 * the pane as the zoom camera shows it. The matching end function must follow each drag: a
 * leftover anchor would make the next one start from the old rectangle, without an undo step.
 */
#include "editor/screen/RecordingFrameOverlay.h"

#include "editor/screen/CanvasGeometry.h"
#include "editor/screen/PreviewCanvas.h"
#include "editor/state/EditorState.h"
#include "services/KovaTheme.h"

#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <array>
#include <cmath>

namespace ombrix::editor {

namespace {

bool isLeft(RecordingCorner corner)
{
    return corner == RecordingCorner::topLeft || corner == RecordingCorner::bottomLeft;
}

bool isTop(RecordingCorner corner)
{
    return corner == RecordingCorner::topLeft || corner == RecordingCorner::topRight;
}

// A rectangle of `width` × `height` whose corner opposite `corner` is where it is in `r`.
QRectF keepingOppositeCorner(RecordingCorner corner, const QRectF &r, double width, double height)
{
    const double x = isLeft(corner) ? r.right() - width : r.left();
    const double y = isTop(corner) ? r.bottom() - height : r.top();
    return { x, y, width, height };
}

constexpr std::array kCorners { RecordingCorner::topLeft, RecordingCorner::topRight, RecordingCorner::bottomLeft,
    RecordingCorner::bottomRight };

} // namespace

double recordingAspectRatio(const QRectF &start)
{
    // Both floors keep later divisions defined: a zero height counts as 1, and a zero width gives
    // 0.1, so that width / ratio stays finite in the resize functions.
    return std::max(start.width() / std::max(start.height(), 1.0), 0.1);
}

QRectF resizedRecordingRect(
    RecordingCorner corner, bool keepAspect, const QRectF &o, const QPointF &translation, double ratio)
{
    const double dx = translation.x();
    const double dy = translation.y();
    constexpr double minimum = kRecordingResizeMinimumSide;
    if (keepAspect) {
        // The signs are flipped so that a positive value means growth, whichever corner is
        // dragged.
        const double horizontal = isLeft(corner) ? -dx : dx;
        const double vertical = isTop(corner) ? -dy : dy;
        const double fromWidth = std::max(o.width() + horizontal, minimum);
        // The height change is turned into a width through the ratio, so that the two candidates
        // compare in the same unit. A 400 × 200 frame (ratio 2) dragged at bottomRight by (10, 30)
        // gives 410 from the width and 460 from the height, so the result is 460 × 230.
        const double fromHeight = std::max((o.height() + vertical) * ratio, minimum);
        const double width = std::max(fromWidth, fromHeight);
        return keepingOppositeCorner(corner, o, width, width / ratio);
    }
    switch (corner) {
    case RecordingCorner::topLeft: {
        // Capping the moving edge, not the width, keeps the fixed edge in place. With edges at 100
        // and 300, a drag of 150 to the right asks for a left edge at 250; it stops at 220 and the
        // width is 80.
        const double x = std::min(o.left() + dx, o.right() - minimum);
        const double y = std::min(o.top() + dy, o.bottom() - minimum);
        return { x, y, o.right() - x, o.bottom() - y };
    }
    case RecordingCorner::topRight: {
        const double y = std::min(o.top() + dy, o.bottom() - minimum);
        return { o.left(), y, std::max(o.width() + dx, minimum), o.bottom() - y };
    }
    case RecordingCorner::bottomLeft: {
        const double x = std::min(o.left() + dx, o.right() - minimum);
        return { x, o.top(), o.right() - x, std::max(o.height() + dy, minimum) };
    }
    case RecordingCorner::bottomRight:
        return { o.left(), o.top(), std::max(o.width() + dx, minimum), std::max(o.height() + dy, minimum) };
    }
    return o;
}

QRectF fitResizeToWidth(RecordingCorner corner, const QRectF &rect, double width, const QRectF &start)
{
    // The ratio comes from `start`, so the height of `rect` is dropped: a 400 × 200 start and a
    // width of 500 give a height of 250, even in the middle of a free resize.
    const double height = start.width() > 0 ? width / recordingAspectRatio(start) : rect.height();
    return keepingOppositeCorner(corner, rect, width, height);
}

QRectF snapRecordingRect(
    bool resizing, const std::optional<RecordingResizeAnchor> &anchor, const QRectF &rect, double W, double H)
{
    constexpr double snap = kRecordingSnapDistance;
    if (!resizing) {
        // The three tests run on the already updated position, so a later snap can replace an
        // earlier one. A frame 994 long at 3 on an extent of 1000 goes to 0, then to 6 for the far
        // edge, then to 3 for the centre.
        const auto snapAxis = [](double position, double length, double extent) {
            if (std::abs(position) < snap)
                position = 0;
            if (std::abs(position + length - extent) < snap)
                position = extent - length;
            if (std::abs(position + length / 2 - extent / 2) < snap)
                position = (extent - length) / 2;
            // The outer max wins when the frame is longer than the canvas: extent - length is then
            // negative, the position becomes 0 and the far end sticks out.
            return std::max(0.0, std::min(position, extent - length));
        };
        return { snapAxis(rect.x(), rect.width(), W), snapAxis(rect.y(), rect.height(), H), rect.width(),
            rect.height() };
    }
    if (!anchor)
        return rect;

    const RecordingCorner corner = anchor->corner;
    QRectF r = rect;
    const double moving = isLeft(corner) ? r.left() : r.right();
    const double fixed = isLeft(corner) ? r.right() : r.left();
    std::optional<double> target;
    if (std::abs(moving) < snap)
        target = 0;
    else if (std::abs(moving - W) < snap)
        target = W;
    else if (std::abs(moving - W / 2) < snap)
        target = W / 2;
    // The distance from the fixed edge to the snap line becomes the new width. With the left edge
    // fixed at 100, W = 1000 and the right edge at 995, the target is 1000 and the width 900; a
    // starting ratio of 2 makes the height 450.
    if (target)
        r = fitResizeToWidth(corner, r, std::abs(*target - fixed), anchor->originalRect);

    // The clamp has to follow the snap, because the height set there can reach past the canvas.
    // Only the dragged corner's edges are cut, so the ratio may be lost: a 900 × 450 frame with
    // its top at 700 on a canvas 1000 high ends as 900 × 300.
    constexpr double least = kRecordingClampMinimumSide;
    double left = r.left();
    double top = r.top();
    double right = r.right();
    double bottom = r.bottom();
    if (isLeft(corner))
        left = std::max(0.0, std::min(r.left(), r.right() - least));
    else
        right = std::min(std::max(r.left() + least, r.right()), W);
    if (isTop(corner))
        top = std::max(0.0, std::min(r.top(), r.bottom() - least));
    else
        bottom = std::min(std::max(r.top() + least, r.bottom()), H);
    // The last max matters when the fixed edge lies close to or beyond the canvas's edge. With
    // left at 990 and W = 1000 the clamp leaves a width of 10; it becomes 24 and the frame sticks
    // out by 14.
    return { left, top, std::max(right - left, least), std::max(bottom - top, least) };
}

QRectF normalizedRecordingFrame(const QRectF &rect, const QSizeF &canvas)
{
    // A canvas side that is zero or negative divides by 1, which avoids infinite fractions but
    // leaves the values in points.
    const double W = canvas.width() > 0 ? canvas.width() : 1;
    const double H = canvas.height() > 0 ? canvas.height() : 1;
    return { rect.x() / W, rect.y() / H, rect.width() / W, rect.height() / H };
}

// --- Actions -------------------------------------------------------------------------------------

void moveRecordingFrame(EditorScreenState &screen, const QSizeF &canvas, const QPointF &translation)
{
    EditorState &state = screen.state();
    // An anchor means that a drag is under way, so this block runs on its first change only. The
    // undo step is pushed before the first write below, so that it comes ahead of the drag's
    // changes.
    if (!screen.recordingMoveAnchor()) {
        state.pushUndo();
        screen.setRecordingMoveAnchor(recordingRect(CanvasLayoutInputs::of(state), canvas));
    }
    // The translation counts from the press, so it is added to the anchor and not to the current
    // frame. Adding it to the current frame would count earlier movement again, and small moves
    // could not leave a snap line.
    const QRectF proposed = screen.recordingMoveAnchor()->translated(translation);
    const QRectF snapped = snapRecordingRect(false, std::nullopt, proposed, canvas.width(), canvas.height());
    state.setRecordingFrame(normalizedRecordingFrame(snapped, canvas));
}

void endRecordingMove(EditorScreenState &screen)
{
    screen.setRecordingMoveAnchor(std::nullopt);
}

void resizeRecordingFrame(EditorScreenState &screen, RecordingCorner corner, const QSizeF &canvas,
    const QPointF &translation, bool keepAspect)
{
    EditorState &state = screen.state();
    if (!screen.recordingResizeAnchor()) {
        state.pushUndo();
        screen.setRecordingResizeAnchor(
            RecordingResizeAnchor { corner, recordingRect(CanvasLayoutInputs::of(state), canvas) });
    }
    // From here on the anchor's corner counts: a different `corner` passed in a later call has no
    // effect until endRecordingResize() clears the anchor.
    const RecordingResizeAnchor anchor = *screen.recordingResizeAnchor();
    const QRectF proposed = resizedRecordingRect(
        anchor.corner, keepAspect, anchor.originalRect, translation, recordingAspectRatio(anchor.originalRect));
    const QRectF snapped = snapRecordingRect(true, anchor, proposed, canvas.width(), canvas.height());
    state.setRecordingFrame(normalizedRecordingFrame(snapped, canvas));
}

void endRecordingResize(EditorScreenState &screen)
{
    screen.setRecordingResizeAnchor(std::nullopt);
}

// --- RecordingFrameOverlay ---------------------------------------------------------------------

RecordingFrameOverlay::RecordingFrameOverlay(PreviewCanvas &canvas)
    : QWidget(&canvas)
    , m_canvas(&canvas)
    , m_screen(canvas.screen())
{
    setObjectName(QStringLiteral("recordingFrameOverlay"));
    setMouseTracking(true);
    hide();
    EditorState &state = m_screen.state();
    connect(&state, &EditorState::watchedSettingChanged, this, &RecordingFrameOverlay::sync);
    connect(&state, &EditorState::videoSizeChanged, this, &RecordingFrameOverlay::sync);
    connect(&state, &EditorState::isRecordingFrameSelectedChanged, this, &RecordingFrameOverlay::sync);
    connect(&state, &EditorState::currentTimeChanged, this, &RecordingFrameOverlay::sync);
    connect(&state, &EditorState::exportAspectChanged, this, &RecordingFrameOverlay::sync);
    connect(&canvas, &PreviewCanvas::pictureShown, this, &RecordingFrameOverlay::sync);
    // A change of appearance affects only the colours, so a repaint is enough and the geometry
    // stays as it is.
    connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this,
        [this] { update(); });
    canvas.installEventFilter(this);
    sync();
}

QRectF RecordingFrameOverlay::displayedRect() const
{
    return m_displayed;
}

// m_displayed is in the canvas's pixels. This widget is a direct child of the canvas, so taking
// off pos() gives the widget's own coordinates.
QRectF RecordingFrameOverlay::innerRect() const
{
    return m_displayed.translated(-QPointF(pos()));
}

QPointF RecordingFrameOverlay::handleCentre(RecordingCorner corner) const
{
    const QRectF inner = innerRect();
    return { isLeft(corner) ? inner.left() : inner.right(), isTop(corner) ? inner.top() : inner.bottom() };
}

std::optional<RecordingCorner> RecordingFrameOverlay::handleAt(const QPointF &point) const
{
    // A little beyond the drawn circle, nearest first.
    constexpr double reach = kHandleDiameter / 2 + 3;
    std::optional<RecordingCorner> found;
    // Starting at the reach of 10 pixels lets one comparison serve as both the hit test and the
    // search for the nearest handle. On a tie the later entry of kCorners wins, as <= replaces an
    // equal distance.
    double nearest = reach;
    for (const RecordingCorner corner : kCorners) {
        const QPointF d = point - handleCentre(corner);
        const double distance = std::hypot(d.x(), d.y());
        if (distance <= nearest) {
            nearest = distance;
            found = corner;
        }
    }
    return found;
}

void RecordingFrameOverlay::sync()
{
    if (!m_canvas)
        return;
    EditorState &state = m_screen.state();
    const bool wanted = state.isRecordingFrameSelected() && !m_canvas->isNone();
    // hide() leads to hideEvent(), so a frame that is deselected during a drag also ends that drag
    // and drops its anchor.
    if (!wanted) {
        hide();
        return;
    }
    const double scale = m_canvas->scale();
    const QRectF recording = m_canvas->recordingRect();
    const CameraTransform camera
        = cameraTransform(recording.size(), state.zoomCamera(m_canvas->currentCanvasTime()), state.cropRect());
    const QRectF visible = visiblePaneRect(recording, camera);
    const QRectF displayed(visible.topLeft() * scale, visible.size() * scale);
    // The handles are centred on the pane's corners, so the widget extends 11 pixels past the
    // pane. That covers the 7 pixels of the drawn circle and the 10 within which handleAt() still
    // answers.
    const double margin = kHandleDiameter / 2 + 4;
    const QRect box = displayed.adjusted(-margin, -margin, margin, margin).toAlignedRect();
    // Both values are compared because the pane can shift by a fraction of a pixel while the box,
    // aligned to whole pixels, stays the same; the handles still need a repaint then.
    if (displayed != m_displayed || box != geometry()) {
        m_displayed = displayed;
        setGeometry(box);
        update();
    }
    if (isHidden())
        show();
}

void RecordingFrameOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen outline(app::KovaTheme::color(app::KovaTheme::Color::orange), 2);
    p.setPen(outline);
    p.setBrush(Qt::white);
    // The outline lies inside the handle's diameter.
    const double radius = kHandleDiameter / 2 - 1;
    for (const RecordingCorner corner : kCorners)
        p.drawEllipse(handleCentre(corner), radius, radius);
}

void RecordingFrameOverlay::mousePressEvent(QMouseEvent *event)
{
    // Qt passes an ignored mouse event on to the parent widget, so presses of other buttons reach
    // the canvas.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (m_drag) {
        // One gesture at a time.
        event->accept();
        return;
    }
    const QPointF point = event->position();
    const std::optional<RecordingCorner> corner = handleAt(point);
    if (!corner && !innerRect().contains(point)) {
        // Outside the pane: the canvas's own click (which deselects).
        event->ignore();
        return;
    }
    // A press only records where it began. The anchor and the undo step wait for the first move
    // past the start distance, so a plain click leaves neither.
    m_drag = Drag { corner, event->position() + QPointF(pos()), false };
    event->accept();
}

void RecordingFrameOverlay::mouseMoveEvent(QMouseEvent *event)
{
    // Mouse tracking delivers moves with no button held; without a drag they only choose the
    // cursor. Handles are tested before the pane because they overlap its corners.
    if (!m_drag) {
        const std::optional<RecordingCorner> corner = handleAt(event->position());
        if (corner)
            setCursor(*corner == RecordingCorner::topLeft || *corner == RecordingCorner::bottomRight
                    ? Qt::SizeFDiagCursor
                    : Qt::SizeBDiagCursor);
        else if (innerRect().contains(event->position()))
            setCursor(Qt::SizeAllCursor);
        else
            unsetCursor();
        event->ignore();
        return;
    }
    if (!m_canvas || !(event->buttons() & Qt::LeftButton))
        return;
    // Dividing by the display scale turns pixels into canvas points: at a scale of 0.5, a pointer
    // that went 30 pixels right gives a translation of 60. A scale that is not positive counts as
    // 1.
    const double scale = m_canvas->scale() > 0 ? m_canvas->scale() : 1;
    // In the canvas's pixels: the overlay itself moves with the frame.
    const QPointF translation = (event->position() + QPointF(pos()) - m_drag->pressOnCanvas) / scale;
    // The threshold applies once per drag. After that, small translations pass too, so the pointer
    // can bring the frame back to where it began.
    if (!m_drag->started) {
        const double start = m_drag->corner ? kRecordingResizeStartDistance : kRecordingMoveStartDistance;
        if (std::hypot(translation.x(), translation.y()) < start)
            return;
        m_drag->started = true;
    }
    const QSizeF canvas = m_canvas->referenceSize();
    if (m_drag->corner)
        resizeRecordingFrame(m_screen, *m_drag->corner, canvas, translation, !(event->modifiers() & Qt::ShiftModifier));
    else
        moveRecordingFrame(m_screen, canvas, translation);
    event->accept();
}

void RecordingFrameOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_drag) {
        endDrag();
        event->accept();
        return;
    }
    event->ignore();
}

void RecordingFrameOverlay::endDrag()
{
    // m_drag is emptied before the anchor is cleared, so a second call, such as a hide after the
    // release, finds no drag and returns.
    const std::optional<Drag> drag = std::exchange(m_drag, std::nullopt);
    if (!drag)
        return;
    if (drag->corner)
        endRecordingResize(m_screen);
    else
        endRecordingMove(m_screen);
}

void RecordingFrameOverlay::hideEvent(QHideEvent *event)
{
    endDrag();
    QWidget::hideEvent(event);
}

bool RecordingFrameOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // The canvas's events are only observed: the base class returns false, so the canvas still
    // receives them.
    if (watched == m_canvas && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        sync();
    return QWidget::eventFilter(watched, event);
}

bool RecordingFrameOverlay::event(QEvent *event)
{
    // The tooltip depends on the pointer's position within the widget, so it is answered here and
    // not by QWidget's single tooltip text. Away from the handles a tooltip still showing is taken
    // down.
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        if (handleAt(help->pos()))
            QToolTip::showText(help->globalPos(), QStringLiteral("Drag to resize"), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

} // namespace ombrix::editor
