#pragma once

#include "editor/model/ZoomCamera.h"
#include "model/BackgroundStyle.h"
#include "model/CaptionSegment.h"
#include "model/ExportAspectRatio.h"
#include "model/VideoOverlayClip.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <optional>

// The geometry of the editor's preview canvas, shared by its drawing, its editing
// layers and the recording frame's drags. Everything is in reference units of the
// export aspect's canvas (1920 × 1080 for widescreen), y growing downward; the
// preview column scales the canvas onto the screen.
namespace ombrix::editor {

class EditorState;

// The reference canvas of an aspect; automatic uses the widescreen size.
QSizeF referenceCanvasSize(model::ExportAspectRatio aspect);

// The viewing-only magnifications of the preview, in menu order.
inline constexpr std::array<double, 6> kPreviewZoomFactors { 0.5, 0.75, 1.0, 1.25, 1.5, 2.0 };
// "125%": the integer part of zoom × 100 and a percent sign.
QString previewZoomLabel(double zoom);
// The scale from reference units to the column: the canvas fitted into the column
// (at least 0.01), times the preview zoom.
double previewScale(const QSizeF &column, const QSizeF &canvas, double zoom);

// What places the recording on the canvas.
struct CanvasLayoutInputs {
    model::BackgroundStyle background = model::BackgroundStyle::none;
    std::optional<QRectF> recordingFrame;
    double inset = 0;
    bool showWindowChrome = false;
    QSizeF videoSize;
    std::optional<QRectF> cropRect;

    static CanvasLayoutInputs of(const EditorState &state);
    bool isNone() const { return background == model::BackgroundStyle::none; }
};

// Where the recording pane sits on a canvas: the export's frame rectangle before the
// zoom (render::baseFrameRect), top-down. Background "none" ignores a placed frame,
// the inset and the chrome and fits the recording at its own aspect.
QRectF recordingRect(const CanvasLayoutInputs &inputs, const QSizeF &canvas);

// The widest a caption may be: 0.72 of the canvas (of the recording without a
// background), within 220...920.
double captionMaxWidth(bool isNone, const QRectF &recording, double canvasWidth);

// The zoom camera as a transform of the pane: scaled by max(zoom, 1) about its centre,
// then moved so that the focus keeps its place.
struct CameraTransform {
    double scale = 1;
    QPointF offset;
    friend bool operator==(const CameraTransform &, const CameraTransform &) = default;
};
CameraTransform cameraTransform(const QSizeF &nativeSize, const ZoomCamera &camera, const std::optional<QRectF> &crop);
// The pane as the camera shows it.
QRectF visiblePaneRect(const QRectF &recording, const CameraTransform &transform);

// A focus of the whole recording in the crop's own 0...1 coordinates, clamped.
QPointF cropRelativeFocus(const QPointF &focus, const std::optional<QRectF> &crop);
// A point on the cropped picture back in whole-recording coordinates, clamped to 0...1.
QPointF wholeRecordingFocus(const QPointF &onPicture, const std::optional<QRectF> &crop);

// The overlays alive at t (both ends included), in drawing order.
QList<model::VideoOverlayClip> visibleVideoOverlays(const QList<model::VideoOverlayClip> &overlays, double t);
// The first caption holding t whose text is not blank; none while captions are off.
std::optional<model::CaptionSegment> captionAtTime(
    bool showCaptions, const QList<model::CaptionSegment> &captions, double t);

// The time the canvas draws: the player's own clock when asked for and finite, else
// the displayed time.
double canvasTime(bool usePlayerTime, std::optional<double> playerTime, double displayTime);

// The timeline's height after a drag of its handle by dy (down positive) from `start`.
double resizedTimelineHeight(double start, double dy);

} // namespace ombrix::editor
