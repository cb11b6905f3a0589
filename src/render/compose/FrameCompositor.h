#pragma once

#include "render/compose/FrameGeometry.h"
#include "render/compose/PictureCache.h"
#include "render/OverlayFrame.h"
#include "render/SceneRenderSnapshot.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QRegion>
#include <QSize>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

namespace ombrix::render {

struct DecodedFrameImage;
class SourceChangeLog;

// What other parts of the renderer draw on an export frame. Each is called with a
// painter whose y grows downward over the whole canvas; rectangles are in those
// painter coordinates. An empty one draws nothing.
struct CompositorLayers {
    // The desktop background at the canvas size, made once per render. Nothing: a
    // flat colour.
    std::function<std::optional<QImage>(const SceneRenderSnapshot &, QSize)> background;
    // Video overlays (pictures with their shadows and plates), under the chrome and
    // cursor: the frame's overlay pictures, as the frame loop read them.
    std::function<void(QPainter &, const OverlayFrames &, const QRectF &canvas, double faceCamScale)> overlays;
    // The window chrome bar, clipped to the rounded frame.
    std::function<void(QPainter &, const QRectF &chromeRect, double zoomScale)> windowChrome;
    // Pointer, cursor, clicks and gestures, in the recording's content rectangle.
    std::function<void(QPainter &, double t, const QRectF &contentRect, double zoomScale)> pointer;
    // Where `pointer` may paint with the same arguments (painter coordinates, before
    // the frame's clip and antialiasing's pixel), empty where it paints nothing.
    // Without it the pointer may paint anywhere in the frame.
    std::function<QRectF(double t, const QRectF &contentRect, double zoomScale)> pointerBounds;
    // Overlay borders, over everything but captions.
    std::function<void(QPainter &, const OverlayFrames &, const QRectF &canvas, double faceCamScale)> overlayBorders;
    // Captions, over everything: the rectangle painted (painter coordinates), empty
    // when nothing is.
    std::function<QRectF(QPainter &, double t, const QRectF &canvas)> captions;
};

// Which picture of a SourceChangeLog's stream a frame's recording picture is.
struct SourceVersion {
    const SourceChangeLog *log = nullptr;
    std::uint64_t serial = 0;
};

// The look of the recording's frame.
inline constexpr double kFrameShadowOpacity = 0.22;
inline constexpr double kFrameShadowBlur = 30; // the Gaussian's standard deviation, pixels
inline constexpr double kFrameShadowDrop = 16; // pixels toward the bottom edge
inline constexpr double kFrameHairlineAlpha = 0.035;
inline constexpr double kChromeFillWhite = 0.93;

// What decides the pixels of the blurred picture a frame's drop shadow is drawn from:
// the corner radius, and the frame's size (1/8 pixels; -1 for the square template
// whose corners and edges are stretched around any frame large enough), the shadow's
// opacity and its blur (the Gaussian's standard deviation, pixels). Black throughout.
struct FrameShadowKey {
    int radius8 = 0;
    int width8 = -1;
    int height8 = -1;
    double opacity = kFrameShadowOpacity;
    double blur = kFrameShadowBlur;
    friend auto operator<=>(const FrameShadowKey &, const FrameShadowKey &) = default;
};
// The shadow picture of `key` (premultiplied), drawn and blurred afresh.
QImage makeFrameShadow(const FrameShadowKey &key);
// The same picture from the process-wide cache of their alpha planes (made there on
// first use).
QImage frameShadow(const FrameShadowKey &key);
PictureCache<FrameShadowKey> &frameShadowCache();
inline constexpr std::size_t kFrameShadowCacheBytes = std::size_t(12) << 20;

// Composites the export frames of one render: the desktop background, the recording
// in its frame (inset, rounded and antialiased corners, drop shadow, chrome bar fill,
// zoom camera), and the layers in this order: overlays, window chrome, pointer and
// clicks (both clipped to the frame), overlay borders, captions. A frame without a
// recording picture (a gap) shows the background, overlays and captions only; the
// background "none" lets the recording fill the canvas.
//
// render() may run on several threads at once for different frames: the compositor
// is immutable after construction apart from its caches, which are locked. The shadow
// is made once per frame size and radius. While the camera is still, what an opaque
// recording leaves visible of what lies under it (background, shadow, hairline,
// chrome fill and the frame's corners) is kept from a frame of the layout and copied
// into the next: the pixels are those that drawing it afresh gives.
class FrameCompositor {
    struct Underlay;

public:
    // What a canvas holds of the underlay its last frame was drawn over, for a caller
    // that renders frame after frame into one canvas that nothing else writes (an
    // export's compositing worker): the next frame of that layout copies only the part
    // the last frame painted over. One per canvas, used with that canvas only.
    //
    // While the recording also lies where it did and its pictures come from one
    // SourceChangeLog, the next frame redraws the recording only where its picture
    // changed since the canvas's last one and where the layers over it (corners,
    // chrome, pointer, captions) painted in the last frame.
    class CanvasHistory {
        friend class FrameCompositor;

    public:
        // Where the last frame may have changed the canvas from the frame before it;
        // nothing: anywhere.
        const std::optional<QRegion> &lastChange() const { return m_changed; }

    private:
        std::shared_ptr<const Underlay> m_underlay;
        // Where the last frame may have painted over the underlay.
        QRegion m_painted;
        // How the last frame's recording lay on the canvas, the picture it showed,
        // and where the layers over it painted.
        struct Mapping {
            QRectF content;
            QRectF visible;
            QRectF source;
            QSize image;
            bool operator==(const Mapping &other) const;
        };
        std::optional<Mapping> m_mapping;
        const SourceChangeLog *m_log = nullptr;
        std::uint64_t m_serial = 0;
        QRegion m_layered;
        std::optional<QRegion> m_changed;
    };

    // The camera states of the frames lower ..< upper are computed here, once.
    FrameCompositor(const SceneRenderSnapshot &snapshot, QSize canvas, int fps, qint64 lower, qint64 upper,
        CompositorLayers layers = {});
    ~FrameCompositor();

    QSize canvasSize() const { return m_canvas; }
    // Draws the frame at timeline time t into `target` (the canvas size, a 32-bit
    // format), every pixel of it, with the frame's overlay pictures (none: no
    // overlays). Never throws: what it cannot draw it leaves out.
    // With a `history`, `target` is that history's canvas, untouched since its last frame;
    // `version` says which picture of its stream `source` is.
    void render(QImage &target, const DecodedFrameImage *source, double t, const OverlayFrames *overlays = nullptr,
        CanvasHistory *history = nullptr, SourceVersion version = {}) const;
    // The same frame with a camera of the caller's (the editor's live camera) into a
    // target of any size with the canvas's aspect: the painter is scaled from canvas
    // units to the target's pixels, so the picture is the canvas-sized frame drawn
    // smaller or larger.
    void renderScaled(QImage &target, const DecodedFrameImage *source, double t, const CameraState &camera,
        const OverlayFrames *overlays = nullptr) const;

    const RenderFrameStateCache &frameStates() const { return m_states; }
    const QImage &background() const { return m_background; }

    // Whether render() copies what lies under the recording from an earlier frame of
    // an unchanged layout (the default) or draws it afresh for every frame. Set it
    // before the first render.
    void setReusesUnchangedLayouts(bool reuse) { m_reuseLayouts = reuse; }

private:
    // What decides the pixels under the recording of an unscaled frame.
    struct LayoutKey {
        QRectF frame;
        double radius = 0;
        std::optional<QRectF> chrome;
        QRect covered;
        QImage::Format format = QImage::Format_Invalid;
        // Exact: QRectF's own comparison is fuzzy, and a frame a hair away has other
        // edge pixels.
        bool operator==(const LayoutKey &other) const;
    };
    // A layout's canvas outside `covered` as it stands just before the recording is
    // drawn, and its corners cut to the outside of the frame's outline (put back over
    // the recording).
    struct Underlay {
        LayoutKey key;
        QList<std::pair<QRect, QImage>> strips;
        QList<std::pair<QRect, QImage>> corners;
    };
    // The underlay of `key`, or nothing; `build` is set where this frame is to keep one.
    std::shared_ptr<const Underlay> underlayFor(const LayoutKey &key, bool &build) const;
    void compose(QImage &target, double scale, const DecodedFrameImage *source, double t, const CameraState &camera,
        const OverlayFrames *overlays, CanvasHistory *history, SourceVersion version) const;
    QImage backgroundAt(QSize size) const;
    // The part of `image` the recording shows (the crop), in its pixels.
    QRectF recordingSource(const QImage &image) const;
    // Only over `only` when given (and the recording is written straight into the
    // canvas); true when it drew nothing outside `only`.
    bool drawRecording(QPainter &p, const QImage &image, const QRectF &target, const QRectF &visible,
        const QRegion *only = nullptr) const;
    void drawBackground(QPainter &p, const QRect &covered) const;
    // Leaves out the whole pixels inside `covered` (what the opaque recording paints
    // over) where that draws the rest unchanged.
    void drawShadow(QPainter &p, const QRectF &frame, double radius, const QRect &covered) const;
    QImage shadowTemplate(double radius, QSizeF size, bool nineSlice) const;

    SceneRenderSnapshot m_snapshot;
    QSize m_canvas;
    RenderFrameStateCache m_states;
    CompositorLayers m_layers;
    QImage m_background;

    bool m_reuseLayouts = true;

    mutable std::mutex m_mutex;
    // The background at the size of the last scaled target.
    mutable QImage m_scaledBackground;
    // The underlay of the last layout seen twice, and the last layout seen.
    mutable std::shared_ptr<const Underlay> m_underlay;
    mutable std::optional<LayoutKey> m_lastLayout;
};

// The frame's rounded outline (non-zero winding), the shape the recording is cut to.
QPainterPath roundedFramePath(const QRectF &rect, double radius);

} // namespace ombrix::render
