#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace ombrix::app {

// The theme's glass surface, drawn with a painter: a rounded rectangle filled with
// glassFill, its border stroked inside the shape with `border` × strokeOpacity at
// 0.5 points, and, when asked, a soft shadow (black 14 %, radius 16, y 8) below it.
// The material of other desktops has no drawing of its own here.
namespace KovaGlassSurface {

struct Style {
    qreal corner = 8;
    qreal strokeOpacity = 1.0;
    bool shadow = false;
};

void paint(QPainter &painter, const QRectF &rect, const Style &style);
// A soft shadow of `path`, approximated by stacked translucent rings.
void paintShadow(QPainter &painter, const QRectF &rect, qreal corner, qreal opacity, qreal radius, qreal offsetY);

} // namespace KovaGlassSurface

// The system font at a size in points (one point is one logical pixel) and a weight.
QFont kovaFont(qreal points, QFont::Weight weight = QFont::Normal);

// `color` with its alpha multiplied by `opacity`.
QColor withOpacity(QColor color, qreal opacity);

} // namespace ombrix::app
