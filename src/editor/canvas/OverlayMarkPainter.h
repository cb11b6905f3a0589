#pragma once

#include "model/InteractionOverlayGeometry.h"

#include <QColor>
#include <QPainter>
#include <QPointF>
#include <QRectF>

// Drawing of the click and gesture marks from their geometry (InteractionOverlayGeometry.h).
namespace ombrix::editor {

// Draws one round layer of a mark centred on `centre` in `color` (scaled, blurred,
// shadowed and faded as the layer says). Fully transparent layers draw nothing.
void paintMarkLayer(
    QPainter &painter, const QPointF &centre, const model::OverlayMarkLayer &layer, const QColor &color);
// Where a layer can leave paint, blur and shadow included.
QRectF markLayerBounds(const QPointF &centre, const model::OverlayMarkLayer &layer);

// Draws a swipe stroke from `start` towards `end` (points), trimmed to its drawn
// fraction and faded: glow, core and head.
void paintSwipeBrush(
    QPainter &painter, const QPointF &start, const QPointF &end, const model::SwipeBrushProgress &progress);
QRectF swipeBrushBounds(const QPointF &start, const QPointF &end, const model::SwipeBrushProgress &progress);

} // namespace ombrix::editor
