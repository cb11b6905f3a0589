/*
 * Builds the callbacks through which FrameCompositor paints everything around and over the
 * recording. The pointer, chrome and caption callbacks share one immutable snapshot copy, while
 * the background callback reads the snapshot handed to it. Overlay and caption callbacks stay
 * unset when the snapshot has nothing for them, and the compositor tests each callback before
 * calling it.
 */
#include "render/compose/ExportLayers.h"

#include "render/compose/CaptionRendering.h"
#include "render/compose/CursorRendering.h"
#include "render/compose/DesktopBackgroundRenderer.h"
#include "render/compose/OverlayDrawing.h"
#include "render/compose/PersonSegmentation.h"
#include "render/compose/WindowChrome.h"
#include "render/SceneRenderSnapshot.h"

#include <algorithm>
#include <memory>

namespace ombrix::render {

CompositorLayers exportLayers(const SceneRenderSnapshot &snapshot, QSize canvas)
{
    // Captured by value as a shared pointer, so the callbacks stay valid after the caller's
    // snapshot is gone.
    const auto shared = std::make_shared<const SceneRenderSnapshot>(snapshot);
    CompositorLayers layers;
    // The wallpaper the user picked, rendered once per size by the shared renderer, in
    // the RGB32 the compositor draws from: the compositor shares the cached picture.
    layers.background = [](const SceneRenderSnapshot &shown, QSize size) {
        // A picture whose size differs from the canvas is replaced by a flat colour in the
        // compositor.
        return DesktopBackgroundRenderer::exportImage(shown.background, shown.customBackgroundURL, size);
    };
    // Call order is paint order: later drawings land over earlier ones.
    layers.pointer = [shared](QPainter &p, double t, const QRectF &content, double zoomScale) {
        drawSyntheticPointer(p, *shared, t, content, zoomScale);
        drawCursor(p, *shared, t, content, zoomScale);
        drawClickAnnotations(p, *shared, t, content, zoomScale);
        drawCursorInteractions(p, *shared, t, content, zoomScale);
    };
    // Must enclose all that the pointer callback paints: the compositor clips to this area and
    // repaints it on the next frame.
    layers.pointerBounds = [shared](double t, const QRectF &content, double zoomScale) {
        return pointerLayerBounds(*shared, t, content, zoomScale);
    };
    // Setting either overlay callback stops the compositor from reusing a canvas's previous
    // contents, so both stay unset without overlays.
    if (!snapshot.videoOverlays.isEmpty()) {
        const bool blurs = std::any_of(snapshot.videoOverlays.begin(), snapshot.videoOverlays.end(), [](const auto &o) {
            return o.mediaKind == model::VideoOverlayClip::MediaKind::video && o.backgroundBlur > 0;
        });
        const auto overlays = std::make_shared<const OverlayRenderer>(blurs ? makePlatformPersonSegmenter() : nullptr);
        layers.overlays = [overlays](QPainter &p, const OverlayFrames &frames, const QRectF &canvasRect,
                              double faceCamScale) { overlays->drawOverlays(p, frames, canvasRect, faceCamScale); };
        layers.overlayBorders
            = [overlays](QPainter &p, const OverlayFrames &frames, const QRectF &canvasRect, double faceCamScale) {
                  overlays->drawBorders(p, frames, canvasRect, faceCamScale);
              };
    }
    layers.windowChrome
        = [shared](QPainter &p, const QRectF &bar, double zoomScale) { drawWindowChrome(p, *shared, bar, zoomScale); };
    if (snapshot.showCaptions) {
        // One pass's captions: laid out and drawn once per text.
        const auto captions = std::make_shared<CaptionRenderCache>(snapshot, canvas);
        // The returned rectangle tells the compositor which pixels to restore next frame.
        layers.captions = [shared, captions](QPainter &p, double t, const QRectF &canvasRect) {
            return drawCaption(p, *shared, captions.get(), t, canvasRect);
        };
    }
    return layers;
}

} // namespace ombrix::render
