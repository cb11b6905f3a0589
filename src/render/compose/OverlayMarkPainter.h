#pragma once

#include "model/InteractionOverlayGeometry.h"

#include <QColor>
#include <QPainter>
#include <QPointF>
#include <QRectF>

// Drawing of the click and gesture marks from their geometry (InteractionOverlayGeometry.h),
// for the preview's overlays and the export alike. Thread safe.
namespace ombrix::render {

// Draws one round layer of a mark centred on `centre` in `color` (scaled, blurred,
// shadowed and faded as the layer says). Fully transparent layers draw nothing.
void paintMarkLayer(
    QPainter &painter, const QPointF &centre, const model::OverlayMarkLayer &layer, const QColor &color);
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
