#pragma once

#include "model/MacWindowChromeStyle.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <array>

namespace ombrix::render {

struct SceneRenderSnapshot;

// The colours of a chrome look (sRGB).
struct WindowChromePalette {
    QColor top; // the gradient at the bar's top edge
    QColor bottom; // ... and at its bottom edge
    QColor title;
    QColor divider;
};

// `automatic` is drawn as light (the snapshot has already resolved it).
WindowChromePalette windowChromePalette(model::MacWindowChromeStyle style);

// The three window buttons' colours, left to right: close, minimise, zoom.
inline const std::array<QColor, 3> kWindowChromeLights
    = { QColor(255, 95, 87), QColor(254, 188, 46), QColor(40, 200, 64) };

// Where the parts of a bar lie, in painter coordinates (y down).
struct WindowChromeLayout {
    QRectF divider; // the hairline along the bottom edge
    double lightRadius = 0;
    std::array<QPointF, 3> lightCentres;
    double titleSize = 0; // pixels
    QRectF titleBox;
};

// The layout of a bar over `bar` at the camera's `zoomScale`: buttons and title
// follow the zoom; the title box keeps clear of the buttons (72 x zoom on each side,
// or 16 % of the bar once it is wider than 450 x zoom).
WindowChromeLayout windowChromeLayout(const QRectF &bar, double zoomScale);

// The title as drawn into a box `width` pixels wide: trimmed, shortened in the middle
// with "…" when it does not fit; empty for a blank title.
QString windowChromeTitle(const QString &title, const QFont &font, double width);

// Draws the window bar (gradient, divider, buttons, title) over `bar` (painter
// coordinates, y down). Nothing outside `bar` is touched. The drawn bar is cached as
// a picture per look, title, size and zoom, so an unchanging bar costs one blit a
// frame. Thread safe.
void drawWindowChrome(
    QPainter &painter, model::MacWindowChromeStyle style, const QString &title, const QRectF &bar, double zoomScale);
void drawWindowChrome(QPainter &painter, const SceneRenderSnapshot &snapshot, const QRectF &bar, double zoomScale);

} // namespace ombrix::render
