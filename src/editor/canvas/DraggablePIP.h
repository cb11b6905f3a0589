#pragma once

#include "editor/canvas/BorderColorPopover.h"
#include "editor/canvas/PipGeometry.h"
#include "editor/preview/OverlayOverride.h"
#include "model/VideoOverlayClip.h"

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QTransform>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;

namespace ombrix::editor {

class BorderColorPopover;

// One visible picture-in-picture overlay on the preview canvas: a transparent widget
// over the overlay that takes the mouse and draws the selection outline (the export's
// shape) and, when selected, four corner handles. The picture itself is the canvas's,
// drawn by the export's compositor; this widget draws no media.
//
// - A click on the body calls onSelect once. A body drag calls onSelect and
//   onBeginEdit at its first change, then onUpdate once on release with the snapped
//   frame. A handle drag calls onBeginEdit at its first change (never onSelect) and
//   onUpdate once with the frame as shown. During a gesture the stored clip is left
//   alone: the live frame is offered through composeOverride() and announced by
//   onOverrideChanged, so the canvas draws the overlay where it will export.
// - The context menu's items each call onUpdate once; none calls onBeginEdit.
//
// Coordinates: the canvas hands over its reference size (the "pipCanvas" units) and
// the transform from reference units to its own widget coordinates; the widget
// places itself over the overlay, the mouse maps back through the inverse, and the
// handles stay 14 px on screen whatever the scale. The canvas keeps one widget per
// overlay id (the gesture, the picked colour and the pop-over live in it) and calls
// setInput() on every change of its state.
class DraggablePIP : public QWidget {
    Q_OBJECT
public:
    using Edit = std::function<void(model::VideoOverlayClip &)>;

    // `canvas` is the preview canvas widget the overlay sits on (the parent).
    explicit DraggablePIP(QWidget *canvas);
    ~DraggablePIP() override;

    // The overlay as stored, the canvas's reference size, the playhead, playback, the
    // selection and the face-camera scale at the playhead (1 for images and logos).
    void setInput(const model::VideoOverlayClip &clip, QSizeF canvas, double currentTime, bool isPlaying,
        bool isSelected, double cameraScale);
    // Reference units -> the canvas widget's coordinates (fit scale, preview zoom, offset).
    void setCanvasTransform(const QTransform &referenceToCanvas);

    std::function<void()> onSelect;
    std::function<void(const Edit &)> onUpdate;
    std::function<void()> onBeginEdit;
    // The live frame or the full-size flag of composeOverride() changed.
    std::function<void()> onOverrideChanged;

    const model::VideoOverlayClip &clip() const { return m_clip; }
    bool isSelected() const { return m_selected; }
    bool isInteracting() const { return m_interacting; }
    std::optional<QRectF> liveFrame() const { return m_liveFrame; }
    // The live frame while a gesture runs, else the stored one (normalised).
    QRectF displayedFrame() const;
    double displayScale() const { return pip::displayScale(m_selected || m_interacting, m_cameraScale); }
    // Seconds into the overlay's media at the playhead.
    double localTime() const { return m_currentTime - m_clip.startTime + m_clip.sourceStart; }
    // What the canvas's compose request carries for this overlay: the live frame, and
    // full size while selected or handled; nothing when the stored clip is drawn as is.
    std::optional<OverlayOverride> composeOverride() const;

    // The context menu at a global position (a secondary click opens it too).
    QMenu *openContextMenu(const QPoint &globalPos);
    // "Custom color…": the pop-over below the overlay's top edge.
    void openBorderColorPopover();
    BorderColorPopover *borderColorPopover() const { return m_popover; }
    bool showsBorderColorPicker() const;
    // The pop-over's colour: the theme orange at first, then the last one picked for
    // this overlay id.
    QColor pickerColor() const;

    // The handle under a point of this widget, if any; the body's hit (tests, cursor).
    std::optional<pip::Corner> handleAt(const QPointF &local) const;
    bool bodyContains(const QPointF &local) const;
    // The centre of a handle and of the body, in this widget's coordinates.
    QPointF handleCentre(pip::Corner corner) const;
    QPointF bodyCentre() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    enum class Press { none, body, handle };
    struct ResizeAnchor {
        pip::Corner corner;
        QRectF originalFrame;
    };

    // Reference units of a global mouse position.
    QPointF referencePoint(const QPointF &globalPos) const;
    // The stack (unscaled) and the body (scaled) in this widget's coordinates.
    QRectF stackRect() const;
    QRectF bodyRect() const;
    QPainterPath bodyPath() const;
    void place();
    void updateCursor(const QPointF &local);
    void endGesture(bool commit);
    void applyPickedColor(const QColor &color);

    model::VideoOverlayClip m_clip;
    QSizeF m_canvas { 1920, 1080 };
    double m_currentTime = 0;
    bool m_playing = false;
    bool m_selected = false;
    double m_cameraScale = 1;
    QTransform m_toCanvas;

    Press m_press = Press::none;
    pip::Corner m_pressCorner = pip::Corner::topLeft;
    QPointF m_pressPoint; // reference units
    std::optional<QRectF> m_moveAnchor;
    std::optional<ResizeAnchor> m_resizeAnchor;
    std::optional<QRectF> m_liveFrame;
    bool m_interacting = false;
    bool m_hovered = false;
    QPointer<BorderColorPopover> m_popover;
};

} // namespace ombrix::editor
