/*
 * Computes the preview's zoom, clip and caption geometry through the render functions instead of
 * formulas of its own. CameraTransformModifier reduces a zoomed pane to a scale and an offset,
 * which apply() uses on a rectangle and matrix() on a painter. NativeRecordingPreviewClip cuts
 * drawing to a centred frame, and CaptionOverlayText measures and paints one caption.
 */
#include "editor/screen/PreviewModifiers.h"

#include "render/compose/FrameGeometry.h"
#include "render/SceneRenderSnapshot.h"

#include <QPainter>
#include <QTransform>

#include <cmath>

namespace ombrix::editor {

// The focus is mapped through the crop first, then the zoomed pane is compared with the plain one.
// If a 400 by 200 pane at the origin becomes 800 by 400 at the origin, the scale is 2 and the
// offset between the centres (200, 100).
CameraTransformModifier CameraTransformModifier::of(
    const QRectF &pane, const ZoomCamera &camera, const std::optional<QRectF> &crop)
{
    render::SceneRenderSnapshot cropped;
    cropped.cropRect = crop;
    const QPointF focus
        = render::focusThroughCrop(cropped, render::CameraState { camera.scale, camera.focusX, camera.focusY });
    // Top-down, the focus's y is its own: the export flips both the frame and the focus.
    const QRectF zoomed = render::zoomedRect(pane, camera.scale, focus.x(), focus.y());
    CameraTransformModifier modifier;
    // A pane without width can't be divided by, so the camera's own scale is used, at least 1.
    modifier.transform.scale = pane.width() > 0 ? zoomed.width() / pane.width() : std::max(camera.scale, 1.0);
    modifier.transform.offset = zoomed.center() - pane.center();
    return modifier;
}

QRectF CameraTransformModifier::apply(const QRectF &content) const
{
    const QSizeF size = content.size() * transform.scale;
    const QPointF centre = content.center() + transform.offset;
    return { centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height() };
}

// QTransform applies the last call first: the centre moves to the origin, is scaled there, then
// moves to its shifted place. This must agree with apply(): for a 100 by 50 content at the origin,
// scale 2 and offset (10, 0), both put the top-left corner at (-40, -25).
QTransform CameraTransformModifier::matrix(const QRectF &content) const
{
    const QPointF centre = content.center();
    QTransform m;
    m.translate(centre.x() + transform.offset.x(), centre.y() + transform.offset.y());
    m.scale(transform.scale, transform.scale);
    m.translate(-centre.x(), -centre.y());
    return m;
}

QRectF NativeRecordingPreviewClip::frame(const QRectF &content) const
{
    if (!enabled)
        return content;
    const QPointF centre = content.center();
    return { centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height() };
}

void NativeRecordingPreviewClip::clip(QPainter &painter, const QRectF &content) const
{
    if (!enabled)
        return;
    // A rectangle clip is hard in the raster engine: whole device pixels, never blended.
    const QRectF device = painter.transform().mapRect(frame(content));
    // QRect's second point is its last pixel, hence the -1: device edges 10.4 and 20.6 round to 10
    // and 21, giving pixels 10 to 20.
    const QRect hard(QPoint(int(std::lround(device.left())), int(std::lround(device.top()))),
        QPoint(int(std::lround(device.right())) - 1, int(std::lround(device.bottom())) - 1));
    const QTransform kept = painter.transform();
    // The rectangle is already in device pixels, so it is set without a transform. The caller's
    // transform is put back afterwards, but the clip stays, narrowed within any earlier one, until
    // the caller restores the painter.
    painter.resetTransform();
    painter.setClipRect(hard, Qt::IntersectClip);
    painter.setTransform(kept);
}

std::optional<render::CaptionLayout> CaptionOverlayText::layout() const
{
    return render::makeCaptionLayout(text, QSize(int(std::lround(canvasWidth)), int(std::lround(canvasHeight))));
}

double CaptionOverlayText::fontSize() const
{
    // Lays the caption out anew on each call; without a layout the size is 0, as are the paddings
    // below.
    const std::optional<render::CaptionLayout> laid = layout();
    return laid ? laid->fontSize : 0;
}

double CaptionOverlayText::horizontalPadding() const
{
    const std::optional<render::CaptionLayout> laid = layout();
    return laid ? laid->textRect.left() - laid->backgroundRect.left() : 0;
}

double CaptionOverlayText::verticalPadding() const
{
    const std::optional<render::CaptionLayout> laid = layout();
    return laid ? laid->textRect.top() - laid->backgroundRect.top() : 0;
}

void CaptionOverlayText::paint(QPainter &painter) const
{
    // Through the export's own drawing of a frame's caption, picture and all.
    render::SceneRenderSnapshot one;
    one.showCaptions = true;
    one.captions = { model::CaptionSegment { QUuid(), 0, 0, text, {} } };
    render::drawCaption(painter, one, nullptr, 0, QRectF(0, 0, canvasWidth, canvasHeight));
}

} // namespace ombrix::editor
