#pragma once

#include "model/InteractionOverlayGeometry.h"
#include "render/compose/PictureCache.h"

#include <QColor>
#include <QPainter>
#include <QPointF>
#include <QRectF>

#include <cstddef>
#include <cstdint>

// Drawing of the click and gesture marks from their geometry (InteractionOverlayGeometry.h),
// for the preview's overlays and the export alike. Thread safe.
namespace ombrix::render {

// Draws one round layer of a mark centred on `centre` in `color` (scaled, blurred,
// shadowed and faded as the layer says). Fully transparent layers draw nothing.
void paintMarkLayer(
    QPainter &painter, const QPointF &centre, const model::OverlayMarkLayer &layer, const QColor &color);
// What decides the pixels of a blurred or shadowed layer's picture: its shape and
// sizes, its fill and shadow colours (16-bit components), its blur and shadow radii,
// the pixel ratio it is drawn at (the painter's times the layer's scale) and where
// its centre lies in the painter's coordinates (the picture is on the device pixel
// grid). The layer's opacity is applied when the picture is drawn.
struct MarkLayerKey {
    model::OverlayMarkLayer::Shape shape = model::OverlayMarkLayer::Shape::disc;
    double diameter = 0;
    double lineWidth = 0;
    std::uint64_t fill = 0;
    double blurRadius = 0;
    double shadowAlpha = 0;
    std::uint64_t shadow = 0;
    double shadowRadius = 0;
    double ratio = 1;
    double centreX = 0;
    double centreY = 0;
    friend auto operator<=>(const MarkLayerKey &, const MarkLayerKey &) = default;
};
MarkLayerKey markLayerKey(
    const QPointF &centre, const model::OverlayMarkLayer &layer, const QColor &color, qreal ratio);
// The process-wide pictures of blurred and shadowed layers.
PictureCache<MarkLayerKey> &markLayerCache();
inline constexpr std::size_t kMarkLayerCacheBytes = std::size_t(2) << 20;

// Where a layer can leave paint, blur and shadow included.
QRectF markLayerBounds(const QPointF &centre, const model::OverlayMarkLayer &layer);

// Draws a swipe stroke from `start` towards `end` (points), trimmed to its drawn
// fraction and faded: glow, core and head; widths, blur and head `scale` times their
// size (at least 1).
void paintSwipeBrush(QPainter &painter, const QPointF &start, const QPointF &end,
    const model::SwipeBrushProgress &progress, double scale = 1);
QRectF swipeBrushBounds(
    const QPointF &start, const QPointF &end, const model::SwipeBrushProgress &progress, double scale = 1);

// A whole click or gesture mark over `area` (the picture the mark's fractions refer
// to), every size `scale` times its own (at least 1), and where it can leave paint.
void paintClickMark(QPainter &painter, const model::ClickMark &mark, const QRectF &area, double scale = 1);
QRectF clickMarkBounds(const model::ClickMark &mark, const QRectF &area, double scale = 1);
void paintInteractionMark(QPainter &painter, const model::InteractionMark &mark, const QRectF &area, double scale = 1);
QRectF interactionMarkBounds(const model::InteractionMark &mark, const QRectF &area, double scale = 1);

} // namespace ombrix::render
