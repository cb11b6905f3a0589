#pragma once

#include <QRectF>

#include <map>
#include <optional>

// Where the recording lies on an export frame: the zoom camera of each frame, the
// recording frame with its chrome bar, and the face-camera scale of overlays.
//
// Every function here works in canvas space with y growing upward: (0, 0, W, H)
// with the origin at the bottom-left corner, a QRectF's y() being its lowest edge
// (minY) and y() + height() its top edge (maxY). Normalised values of the timeline
// (crop, focus, recording frame) have their origin at the top-left and are flipped
// where used. Painters draw with y growing downward: toTopDown() is the one place
// that turns a canvas rectangle into painter coordinates.
namespace ombrix::render {

struct SceneRenderSnapshot;

// The zoom camera: scale and focus (fractions of the recording, top-left origin).
struct CameraState {
    double scale = 1;
    double focusX = 0.5;
    double focusY = 0.5;

    friend bool operator==(const CameraState &, const CameraState &) = default;
};

// The camera of every frame of one render's range, computed once when the render
// starts: frame f (counted from trimStart) holds the camera at trimStart + f / fps.
class RenderFrameStateCache {
public:
    // frameStart <= frameEnd.
    RenderFrameStateCache(const SceneRenderSnapshot &snapshot, int fps, qint64 frameStart, qint64 frameEnd);
    // The state of the nearest grid time ((t - trimStart) * fps rounded, halves away
    // from zero); nothing when that frame lies outside the range.
    std::optional<CameraState> state(double t) const;

private:
    double m_trimStart = 0;
    int m_fps = 0;
    std::map<qint64, CameraState> m_states;
};

// The camera at t: the cache's when it has one, else the snapshot's own.
CameraState cameraState(const SceneRenderSnapshot &snapshot, const RenderFrameStateCache *cache, double t);

// The focus in the shown part of the recording: through the crop (clamped to 0...1)
// when the snapshot has one with a positive size. Top-left origin.
QPointF focusThroughCrop(const SceneRenderSnapshot &snapshot, const CameraState &camera);

// `rect` zoomed by max(scale, 1) about the focus (px, py in 0...1, bottom-up; values
// outside are clamped): the focus keeps its place and the result covers `rect`.
QRectF zoomedRect(const QRectF &rect, double scale, double px, double py);

// The recording frame before zoom: a placed `recordingFrame` (top-left fractions of
// the canvas) kept inside the canvas, or the content's aspect ratio (at least 0.1)
// fitted inside an inset of W * inset on every side, with room for the chrome bar,
// centred.
QRectF baseFrameRect(const std::optional<QRectF> &recordingFrame, const QRectF &canvas, double contentWidth,
    double contentHeight, double inset, double chromeHeight);

// The recording frame at one camera state.
struct FrameLayout {
    QRectF frameRect; // the whole frame, chrome bar included
    std::optional<QRectF> chromeRect; // along the top of frameRect
    QRectF contentRect; // below the bar; at least 1 pixel high
    double cornerRadius = 0;
    double zoomScale = 1;

    friend bool operator==(const FrameLayout &, const FrameLayout &) = default;
};

// The chrome bar's height before zoom: max(0.035 H, 34) with chrome, else 0.
double chromeBarHeight(bool showWindowChrome, double canvasHeight);
FrameLayout frameLayout(const SceneRenderSnapshot &snapshot, const CameraState &camera, const QRectF &canvas);
// Background "none": the recording fills the canvas, zoomed.
QRectF noBackgroundContentRect(const SceneRenderSnapshot &snapshot, const CameraState &camera, const QRectF &canvas);

// How much video overlays shrink at t while a zoom is on screen: 1 unless the
// zoom-reactive face camera is on with a scale below 1; then 1 + z (max(s, 0.1) - 1)
// with z the snapshot's zoom amount at t.
double faceCamScale(const SceneRenderSnapshot &snapshot, double t);

// A canvas rectangle (y up) in painter coordinates (y down) of a canvas `canvasHeight` high.
inline QRectF toTopDown(const QRectF &rect, double canvasHeight)
{
    return QRectF(rect.x(), canvasHeight - rect.y() - rect.height(), rect.width(), rect.height());
}

} // namespace ombrix::render
