#pragma once

#include "editor/model/ZoomCamera.h"
#include "editor/screen/CanvasGeometry.h"
#include "render/compose/CaptionRendering.h"

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

class QPainter;

// The preview canvas's pieces that must match an export frame, as plain values: the
// zoom camera applied to the recording's window, the hard clip after it, and the
// caption plate. Each is the export's own drawing (render/compose), never a second
// geometry, so that a preview frame equals an export frame. Canvas points, y down.
namespace ombrix::editor {

// The zoom camera on the recording's window: scaled by `transform.scale` about the
// window's centre, then moved by `transform.offset` (not scaled). It clamps nothing
// and animates nothing.
struct CameraTransformModifier {
    CameraTransform transform;

    // The export's zoom at `camera` of a window placed at `pane`: render::zoomedRect
    // about the focus through the crop (render::focusThroughCrop), as (scale, offset).
    static CameraTransformModifier of(
        const QRectF &pane, const ZoomCamera &camera, const std::optional<QRectF> &crop = std::nullopt);

    // Where `content` shows under the transform.
    QRectF apply(const QRectF &content) const;
    // The same as a painter transform for drawing `content`'s own coordinates.
    QTransform matrix(const QRectF &content) const;

    friend bool operator==(const CameraTransformModifier &, const CameraTransformModifier &) = default;
};

// The hard clip after the camera: enabled, the content gets a frame of exactly `size`
// centred on it and is cut to that frame without antialiasing (the export's clip of
// the recording to its frame); disabled, the content passes unchanged.
struct NativeRecordingPreviewClip {
    bool enabled = false;
    QSizeF size;

    // The rectangle the content occupies: `content` itself when disabled.
    QRectF frame(const QRectF &content) const;
    // Clips `painter` to the frame (hard edge) when enabled; nothing otherwise.
    void clip(QPainter &painter, const QRectF &content) const;
};

// One caption over the preview canvas: white text on a dark rounded plate, its type
// 3 % of the canvas width held within 24...52 points, padded max(0.65 s, 18) at the
// sides and max(0.38 s, 10) above and below, corner 12, black at 68 %: the export's
// caption (render::makeCaptionLayout / paintCaption) at the canvas's size, placed as
// the export places it. The canvas height places the plate but does not change it.
struct CaptionOverlayText {
    QString text;
    double canvasHeight = 0;
    double canvasWidth = 0;

    // The export's layout at this canvas size; none for blank text or no room.
    std::optional<render::CaptionLayout> layout() const;
    double fontSize() const;
    double horizontalPadding() const;
    double verticalPadding() const;
    // Draws the plate in canvas points, as an export frame draws it.
    void paint(QPainter &painter) const;
};

} // namespace ombrix::editor
