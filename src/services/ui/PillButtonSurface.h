#pragma once

#include <QColor>
#include <QMarginsF>
#include <QRectF>

class QPainter;

namespace ombrix::app {

// The look of the prominent filled buttons: a fill of the theme's primary text colour
// clipped to a rounded rectangle, with a soft black shadow (12 %, radius 6, 2 points
// down) outside the shape; the label goes on it in labelColor(). Dark with light text
// in the light appearance, light with dark text in the dark one.
namespace PillButtonSurface {

// Room the shadow needs around the shape: a widget that paints the pill inside its
// own rectangle insets the shape by these.
QMarginsF shadowMargins();
// Paints the shadow and the fill of `shape`.
void paint(QPainter &painter, const QRectF &shape, qreal cornerRadius);
// The label colour on the pill.
QColor labelColor();
QColor fillColor();

} // namespace PillButtonSurface
} // namespace ombrix::app
