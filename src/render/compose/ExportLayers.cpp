#include "render/compose/ExportLayers.h"

#include "render/compose/CursorRendering.h"
#include "render/SceneRenderSnapshot.h"

#include <memory>

namespace ombrix::render {

CompositorLayers exportLayers(const SceneRenderSnapshot &snapshot, QSize canvas)
{
    Q_UNUSED(canvas);
    const auto shared = std::make_shared<const SceneRenderSnapshot>(snapshot);
    CompositorLayers layers;
    layers.pointer = [shared](QPainter &p, double t, const QRectF &content, double zoomScale) {
        drawSyntheticPointer(p, *shared, t, content, zoomScale);
        drawCursor(p, *shared, t, content, zoomScale);
        drawClickAnnotations(p, *shared, t, content, zoomScale);
        drawCursorInteractions(p, *shared, t, content, zoomScale);
    };
    return layers;
}

} // namespace ombrix::render
