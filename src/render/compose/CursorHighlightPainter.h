#pragma once

#include "editor/model/CursorHighlightPlan.h"

#include <QPainter>
#include <QRectF>
#include <QSizeF>

namespace ombrix::render {

// Which parts of a plan to draw: everything (the preview), or split in two for the
// export, which draws the stand-in pointer beneath a ring before the rest.
enum class CursorHighlightLayers { all, pointerMarkUnderRing, look };

// Draws a plan over an area of `size` whose origin is the painter's (0, 0): the
// preview's pointer overlay and the export draw the pointer with this one function.
// `lookScale` sizes the whole look, blurs and shadows included (at least 1); its
// pictures are drawn from their vectors at the size they land at. Thread safe: the
// pictures of the looks are made once per look, colour and quantised scale and kept
// in a process-wide cache.
void paintCursorHighlight(QPainter &painter, const editor::CursorHighlightPlan &plan, const QSizeF &size,
    double lookScale = 1, CursorHighlightLayers layers = CursorHighlightLayers::all);
// Where painting a plan over `size` at a device pixel ratio can leave paint.
QRectF cursorHighlightBounds(const editor::CursorHighlightPlan &plan, const QSizeF &size, qreal devicePixelRatio = 1,
    double lookScale = 1, CursorHighlightLayers layers = CursorHighlightLayers::all);

} // namespace ombrix::render
