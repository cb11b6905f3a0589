/*
 * Computes where the recording, its zoomed pane and the captions fit on the preview canvas, and
 * which overlays and caption belong to a given time. It keeps no state: layout values are copied
 * out of the editor state, turned into a pane rectangle, and that pane is then scaled and shifted
 * by the camera transform. Focus points pass between whole-recording and crop-relative fractions
 * through two opposite conversions. A crop without area counts as no crop throughout.
 */
#include "editor/screen/CanvasGeometry.h"

#include "editor/screen/EditorScreenState.h"
#include "editor/state/EditorState.h"
#include "render/compose/FrameGeometry.h"

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

namespace {

bool hasArea(const std::optional<QRectF> &r)
{
    return r && r->width() > 0 && r->height() > 0;
}

// NaN is tested first because std::clamp would hand it back unchanged.
double unit(double v)
{
    return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
}

} // namespace

QSizeF referenceCanvasSize(model::ExportAspectRatio aspect)
{
    switch (aspect) {
    case model::ExportAspectRatio::vertical:
        return { 1080, 1920 };
    case model::ExportAspectRatio::square:
        return { 1080, 1080 };
    case model::ExportAspectRatio::automatic:
    case model::ExportAspectRatio::widescreen:
        break;
    }
    return { 1920, 1080 };
}

QString previewZoomLabel(double zoom)
{
    const double percent = zoom * 100;
    // Truncated, not rounded: 0.755 gives "75%". The finite check matters because casting NaN or
    // infinity to an integer is undefined.
    const long long whole = std::isfinite(percent) ? static_cast<long long>(std::trunc(percent)) : 0;
    return QString::number(whole) + QLatin1Char('%');
}

double previewScale(const QSizeF &column, const QSizeF &canvas, double zoom)
{
    double fit = 0;
    if (canvas.width() > 0 && canvas.height() > 0)
        fit = std::min(column.height() / canvas.height(), column.width() / canvas.width());
    // Written as a negation so that a NaN fit also lands on the minimum. The floor applies before
    // the zoom, so a factor of 0.5 can still bring the result down to 0.005.
    if (!(fit >= 0.01))
        fit = 0.01;
    return fit * zoom;
}

CanvasLayoutInputs CanvasLayoutInputs::of(const EditorState &state)
{
    return { state.background(), state.recordingFrame(), state.inset(), state.showWindowChrome(), state.videoSize(),
        state.cropRect() };
}

QRectF recordingRect(const CanvasLayoutInputs &inputs, const QSizeF &canvas)
{
    const QRectF area(QPointF(0, 0), canvas);
    double contentWidth = inputs.videoSize.width();
    double contentHeight = inputs.videoSize.height();
    // The crop is in fractions of the video: 1920 × 1080 with a crop of width 0.5 and full height
    // is laid out as 960 × 1080.
    if (hasArea(inputs.cropRect)) {
        contentWidth *= inputs.cropRect->width();
        contentHeight *= inputs.cropRect->height();
    }
    const bool none = inputs.isNone();
    const QRectF up
        = render::baseFrameRect(none ? std::nullopt : inputs.recordingFrame, area, contentWidth, contentHeight,
            none ? 0 : inputs.inset, none ? 0 : render::chromeBarHeight(inputs.showWindowChrome, canvas.height()));
    // The frame rectangle is computed with y growing upward, so it is flipped for the canvas.
    return render::toTopDown(up, canvas.height());
}

double captionMaxWidth(bool isNone, const QRectF &recording, double canvasWidth)
{
    // A 1920 wide canvas gives 1382.4, cut to 920; a 1080 wide one gives 777.6.
    return std::clamp(0.72 * (isNone ? recording.width() : canvasWidth), 220.0, 920.0);
}

CameraTransform cameraTransform(const QSizeF &nativeSize, const ZoomCamera &camera, const std::optional<QRectF> &crop)
{
    double fx = camera.focusX;
    double fy = camera.focusY;
    if (hasArea(crop)) {
        // The camera's focus refers to the whole recording while the pane shows only the crop; a
        // focus outside the crop moves to its nearest edge.
        fx = unit((fx - crop->x()) / crop->width());
        fy = unit((fy - crop->y()) / crop->height());
    }
    const double scale = camera.scale >= 1 ? camera.scale : 1; // NaN too
    // The offset cancels the shift that scaling about the centre gives the focus. At width 1000,
    // scale 2 and focus 0.25, the point goes from -250 to -500 off centre, and the offset of +250
    // brings it back.
    return { scale,
        QPointF((scale - 1) * (0.5 - fx) * nativeSize.width(), (scale - 1) * (0.5 - fy) * nativeSize.height()) };
}

QRectF visiblePaneRect(const QRectF &recording, const CameraTransform &transform)
{
    // The result is not clipped, so a zoomed pane may reach beyond the canvas.
    const QSizeF size = recording.size() * transform.scale;
    const QPointF centre = recording.center() + transform.offset;
    return { centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height() };
}

QPointF cropRelativeFocus(const QPointF &focus, const std::optional<QRectF> &crop)
{
    double x = focus.x();
    double y = focus.y();
    if (hasArea(crop)) {
        x = (x - crop->x()) / crop->width();
        y = (y - crop->y()) / crop->height();
    }
    return { unit(x), unit(y) };
}

QPointF wholeRecordingFocus(const QPointF &onPicture, const std::optional<QRectF> &crop)
{
    double x = onPicture.x();
    double y = onPicture.y();
    // Reverses cropRelativeFocus() for points inside the crop; a focus that was clamped there
    // comes back as the crop's edge.
    if (hasArea(crop)) {
        x = crop->x() + crop->width() * x;
        y = crop->y() + crop->height() * y;
    }
    return { unit(x), unit(y) };
}

QList<model::VideoOverlayClip> visibleVideoOverlays(const QList<model::VideoOverlayClip> &overlays, double t)
{
    QList<model::VideoOverlayClip> alive;
    for (const model::VideoOverlayClip &clip : overlays) {
        // With both ends included, two clips that meet at t are both returned for that instant.
        if (clip.startTime <= t && t <= clip.startTime + clip.duration)
            alive.append(clip);
    }
    return model::sortOverlaysByLane(std::move(alive));
}

std::optional<model::CaptionSegment> captionAtTime(
    bool showCaptions, const QList<model::CaptionSegment> &captions, double t)
{
    if (!showCaptions)
        return std::nullopt;
    for (const model::CaptionSegment &segment : captions) {
        // List order decides between captions that overlap or touch. A blank one is passed over,
        // so a later caption holding t can still show.
        if (segment.start <= t && t <= segment.end && !segment.text.trimmed().isEmpty())
            return segment;
    }
    return std::nullopt;
}

double canvasTime(bool usePlayerTime, std::optional<double> playerTime, double displayTime)
{
    // A missing or non-finite player time falls through to the displayed time.
    if (usePlayerTime && playerTime && std::isfinite(*playerTime))
        return *playerTime;
    return displayTime;
}

double resizedTimelineHeight(double start, double dy)
{
    // Subtracted because dragging the handle up, a negative dy, makes the timeline taller.
    return std::clamp(start - dy, EditorScreenState::kMinimumTimelineHeight, EditorScreenState::kMaximumTimelineHeight);
}

} // namespace ombrix::editor
