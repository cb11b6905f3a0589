#pragma once

#include "model/BackgroundStyle.h"

#include <QColor>
#include <QList>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <algorithm>

namespace ombrix::render {

// The recipe of one wallpaper: a diagonal base gradient, soft coloured glows and
// translucent ribbons, with the strengths of the film grain and the corner
// vignette. A pure function of the style: no size, time or setting enters it.
//
// Units: unit points are fractions of the drawn area (0, 0 top-left); glow sizes,
// radii and blurs are fractions of M, the area's longer side; ribbon phases and
// amplitudes fractions of its height; a ribbon's blur is in points.
struct DesktopWallpaperPalette {
    struct Glow {
        QColor color;
        double x = 0; // centre, fraction of W
        double y = 0; // centre, fraction of H
        double width = 0; // ellipse, fractions of M
        double height = 0;
        double radius = 0; // where the gradient is fully transparent, fraction of M
        double blur = 0; // fraction of M
        double opacity = 1;
        QPainter::CompositionMode blendMode = QPainter::CompositionMode_Screen;

        // The ellipse the glow fills in a W x H area, and its gradient's end radius.
        QRectF ellipse(QSizeF area) const;
        double gradientRadius(QSizeF area) const { return radius * std::max(area.width(), area.height()); }
        double blurRadius(QSizeF area) const { return blur * std::max(area.width(), area.height()); }
    };
    struct Ribbon {
        QList<QColor> colors;
        double opacity = 1; // multiplies every colour's opacity
        double phase = 0;
        double amplitude = 0;
        double rotation = 0; // degrees, clockwise on screen
        double scaleY = 1; // the horizontal factor is always 1.25
        double offsetX = 0; // fraction of W
        double offsetY = 0; // fraction of H
        double blur = 0; // points
        QPointF start { 0, 0 };
        QPointF end { 1, 1 };
    };

    QList<QColor> base;
    QPointF start { 0, 0 };
    QPointF end { 1, 1 };
    QList<Glow> glows;
    QList<Ribbon> ribbons; // even indices are drawn with screen, odd with soft light
    double grainOpacity = 0;
    double vignette = 0; // black at the top-left corner; the bottom-right gets 0.75 of it

    // Total over every style; `none` and `customImage` are flat gradients (the
    // latter the fallback when the user's image cannot be shown).
    // Ribbons alternate: screen for even indices, soft light for odd.
    static QPainter::CompositionMode ribbonBlendMode(int index);

    static DesktopWallpaperPalette forStyle(model::BackgroundStyle style);
    static DesktopWallpaperPalette dualAccent(
        const QList<QColor> &base, const QColor &primary, const QColor &secondary);
    static DesktopWallpaperPalette accentWithShade(
        const QList<QColor> &base, const QColor &accent, const QColor &shade);
};

} // namespace ombrix::render
