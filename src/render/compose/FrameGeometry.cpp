/*
 * Works out where the recording, its frame and its chrome bar lie on the canvas at one camera
 * state. A camera comes from the per-frame cache or, on a miss, from the snapshot. frameLayout()
 * first fits the unzoomed frame, then passes the focus through the crop and enlarges the frame
 * about it. The bar and the content are cut from the enlarged frame, so they stay aligned at any
 * zoom. Apart from filling the cache when it is constructed, nothing here changes state.
 */
#include "render/compose/FrameGeometry.h"

#include "render/SceneRenderSnapshot.h"

#include <algorithm>
#include <cmath>

namespace ombrix::render {

namespace {

// Written with > so that a missing rectangle and zero, negative or NaN sizes all fail;
// focusThroughCrop() divides by the sizes accepted here.
bool hasArea(const std::optional<QRectF> &r)
{
    return r && r->width() > 0 && r->height() > 0;
}

} // namespace

RenderFrameStateCache::RenderFrameStateCache(
    const SceneRenderSnapshot &snapshot, int fps, qint64 frameStart, qint64 frameEnd)
    : m_trimStart(snapshot.trimStart)
    , m_fps(fps)
{
    // Each time is computed from the frame number, not by adding up steps, so rounding errors do
    // not build up. Keys ascend, which makes the end a correct insertion hint.
    for (qint64 f = frameStart; f < frameEnd; ++f) {
        const editor::ZoomCamera c = snapshot.zoomCamera(snapshot.trimStart + double(f) / fps);
        m_states.emplace_hint(m_states.end(), f, CameraState { c.scale, c.focusX, c.focusY });
    }
}

std::optional<CameraState> RenderFrameStateCache::state(double t) const
{
    const double position = (t - m_trimStart) * m_fps;
    // llround() has no usable result for NaN or infinity, so those times count as outside the
    // range.
    if (!std::isfinite(position))
        return std::nullopt;
    const auto it = m_states.find(qint64(std::llround(position)));
    if (it == m_states.end())
        return std::nullopt;
    return it->second;
}

CameraState cameraState(const SceneRenderSnapshot &snapshot, const RenderFrameStateCache *cache, double t)
{
    if (cache) {
        if (const std::optional<CameraState> state = cache->state(t))
            return *state;
    }
    // The fallback uses the exact t, whereas a cache hit gives the camera of the nearest frame.
    const editor::ZoomCamera c = snapshot.zoomCamera(t);
    return { c.scale, c.focusX, c.focusY };
}

QPointF focusThroughCrop(const SceneRenderSnapshot &snapshot, const CameraState &camera)
{
    if (!hasArea(snapshot.cropRect))
        return { camera.focusX, camera.focusY };
    const QRectF &c = *snapshot.cropRect;
    // With a crop at x 0.25 and width 0.5, focus 0.5 stays 0.5, while 0.9 gives 1.3 and is held at
    // 1, the crop's edge.
    return { std::clamp((camera.focusX - c.x()) / c.width(), 0.0, 1.0),
        std::clamp((camera.focusY - c.y()) / c.height(), 0.0, 1.0) };
}

QRectF zoomedRect(const QRectF &rect, double scale, double px, double py)
{
    const double s = std::max(scale, 1.0);
    const double w = s * rect.width();
    const double h = s * rect.height();
    const double fx = std::clamp(px, 0.0, 1.0);
    const double fy = std::clamp(py, 0.0, 1.0);
    // For a rectangle from 0 to 100, scale 2 and focus 0.25, x is 25 - 50 = -25 and the width 200,
    // so the focus still lies at 25.
    return { rect.x() + fx * rect.width() - fx * w, rect.y() + fy * rect.height() - fy * h, w, h };
}

QRectF baseFrameRect(const std::optional<QRectF> &recordingFrame, const QRectF &canvas, double contentWidth,
    double contentHeight, double inset, double chromeHeight)
{
    const double W = canvas.width();
    const double H = canvas.height();
    if (hasArea(recordingFrame)) {
        const QRectF &r = *recordingFrame;
        // The size is capped before the position, which keeps H - h from going negative below.
        const double w = std::min(r.width() * W, W);
        const double h = std::min(r.height() * H, H);
        const double x = std::max(canvas.x(), std::min(canvas.x() + r.x() * W, canvas.x() + W - w));
        const double top = std::max(0.0, std::min(r.y() * H, H - h));
        // Flips the distance from the top: with H 1000, top 100 and h 500 the lowest edge is at
        // 400.
        return { x, canvas.y() + H - top - h, w, h };
    }
    const double insetPx = W * inset;
    const double availW = W - 2 * insetPx;
    const double availH = H - 2 * insetPx;
    const double aspect = std::max(contentWidth / std::max(contentHeight, 1.0), 0.1);
    double w = 0;
    double h = 0;
    // Uses the full width if the height then fits, else the full height. On 1920 x 1080 with inset
    // 0.05 and 16:9 content, 1728 wide needs 972 of the 888 available, so the height decides.
    if (availW / aspect + chromeHeight <= availH) {
        w = availW;
        h = availW / aspect + chromeHeight;
    } else {
        h = availH;
        w = aspect * (availH - chromeHeight);
    }
    return { canvas.center().x() - w / 2, canvas.center().y() - h / 2, w, h };
}

double chromeBarHeight(bool showWindowChrome, double canvasHeight)
{
    return showWindowChrome ? std::max(0.035 * canvasHeight, 34.0) : 0.0;
}

FrameLayout frameLayout(const SceneRenderSnapshot &snapshot, const CameraState &camera, const QRectF &canvas)
{
    const double chromeHeight = chromeBarHeight(snapshot.showWindowChrome, canvas.height());
    double contentWidth = snapshot.videoSize.width();
    double contentHeight = snapshot.videoSize.height();
    if (hasArea(snapshot.cropRect)) {
        contentWidth *= snapshot.cropRect->width();
        contentHeight *= snapshot.cropRect->height();
    }
    const QRectF base
        = baseFrameRect(snapshot.recordingFrame, canvas, contentWidth, contentHeight, snapshot.inset, chromeHeight);
    const QPointF focus = focusThroughCrop(snapshot, camera);
    FrameLayout layout;
    layout.zoomScale = camera.scale;
    // The focus has a top-left origin and zoomedRect() expects it bottom-up, hence 1 - y.
    layout.frameRect = zoomedRect(base, camera.scale, focus.x(), 1 - focus.y());
    const QRectF &f = layout.frameRect;
    const double bar = chromeHeight * camera.scale;
    if (snapshot.showWindowChrome)
        layout.chromeRect = QRectF(f.x(), f.y() + f.height() - bar, f.width(), bar);
    layout.contentRect = QRectF(f.x(), f.y(), f.width(), std::max(f.height() - bar, 1.0));
    layout.cornerRadius = snapshot.cornerRadius * camera.scale;
    return layout;
}

QRectF noBackgroundContentRect(const SceneRenderSnapshot &snapshot, const CameraState &camera, const QRectF &canvas)
{
    const QPointF focus = focusThroughCrop(snapshot, camera);
    return zoomedRect(canvas, camera.scale, focus.x(), 1 - focus.y());
}

double faceCamScale(const SceneRenderSnapshot &snapshot, double t)
{
    if (!snapshot.zoomReactiveFaceCam)
        return 1;
    const double s = snapshot.zoomReactiveFaceCamScale;
    // The negated test also sends a NaN scale to 1.
    if (!(s < 1))
        return 1;
    // With s 0.6 and a zoom amount of 0.5 this gives 1 + 0.5 x -0.4 = 0.8.
    return 1 + snapshot.zoomAmount(t) * (std::max(s, 0.1) - 1);
}

} // namespace ombrix::render
