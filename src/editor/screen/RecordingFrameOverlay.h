#pragma once

#include "editor/screen/EditorScreenState.h"

#include <QPointer>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <optional>

namespace ombrix::editor {

class PreviewCanvas;
using RecordingCorner = RecordingResizeAnchor::Corner;

// --- Moving and resizing the recording's frame, without a window -----------------------------
// Rectangles are in canvas points (reference units), y down.

// Snapping and size limits of the frame's drags.
inline constexpr double kRecordingSnapDistance = 8;
inline constexpr double kRecordingResizeMinimumSide = 80;
inline constexpr double kRecordingClampMinimumSide = 24;
inline constexpr double kRecordingMoveStartDistance = 2;
inline constexpr double kRecordingResizeStartDistance = 1;

// The starting rectangle's width over its height (the height at least 1), at least 0.1.
double recordingAspectRatio(const QRectF &start);

// The frame after dragging `corner` by `translation` from `start`; the opposite corner
// stays. Keeping the aspect, the larger of the two changes wins (width at least 80);
// free, each side is at least 80.
QRectF resizedRecordingRect(
    RecordingCorner corner, bool keepAspect, const QRectF &start, const QPointF &translation, double ratio);

// The width `width` with the height the starting ratio gives (the rectangle's own height
// when the starting width is not positive), the corner opposite `corner` kept.
QRectF fitResizeToWidth(RecordingCorner corner, const QRectF &rect, double width, const QRectF &start);

// A moved frame (`resizing` false) snaps its left, right and centre lines within 8
// points of the canvas's edges and centre, each axis in that order, and is kept inside
// the canvas at its size. A resized one (`anchor` given) snaps only its dragged
// vertical edge, the first of 0, W and W / 2 within 8 points, which brings back the
// starting ratio; then the dragged corner's two edges are kept inside the canvas,
// each side at least 24.
QRectF snapRecordingRect(bool resizing, const std::optional<RecordingResizeAnchor> &anchor, const QRectF &rect,
    double canvasWidth, double canvasHeight);

// `rect` as fractions of the canvas.
QRectF normalizedRecordingFrame(const QRectF &rect, const QSizeF &canvas);

// --- The drags' actions on the take ---------------------------------------------------------
// `canvas` is the canvas size in points; `translation` the pointer's displacement from
// the press in canvas points. The first change of a drag is one undo step and keeps
// where the frame was (an automatic frame's placed rectangle); each change writes the
// frame once; the end forgets the anchor.
void moveRecordingFrame(EditorScreenState &screen, const QSizeF &canvas, const QPointF &translation);
void endRecordingMove(EditorScreenState &screen);
// `keepAspect` is false while Shift is held, read on every change.
void resizeRecordingFrame(EditorScreenState &screen, RecordingCorner corner, const QSizeF &canvas,
    const QPointF &translation, bool keepAspect);
void endRecordingResize(EditorScreenState &screen);

// --- The overlay ------------------------------------------------------------------------------

// Lies over the recording on the preview canvas while the frame is selected: the whole
// pane moves it, the four white handles outlined in the accent colour resize it
// ("Drag to resize"), and a right click opens the canvas's layout menu. Pointer moves
// are divided by the canvas's display scale, so the snap and the minimums hold in
// canvas points at every preview size. A press that never moves past the gesture's
// start distance changes nothing; hiding mid-drag ends the drag.
class RecordingFrameOverlay final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kHandleDiameter = 14;

    explicit RecordingFrameOverlay(PreviewCanvas &canvas);

    // The pane as drawn now, in the canvas widget's pixels.
    QRectF displayedRect() const;
    // The centre of a handle in this widget's coordinates.
    QPointF handleCentre(RecordingCorner corner) const;
    bool isDragging() const { return m_drag.has_value(); }
    // Places and shows or hides the overlay from the canvas and the take.
    void sync();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Drag {
        std::optional<RecordingCorner> corner; // none: a move
        QPointF pressOnCanvas;
        bool started = false;
    };
    std::optional<RecordingCorner> handleAt(const QPointF &point) const;
    QRectF innerRect() const;
    void endDrag();

    QPointer<PreviewCanvas> m_canvas;
    EditorScreenState &m_screen;
    std::optional<Drag> m_drag;
    QRectF m_displayed;
};

} // namespace ombrix::editor
