#pragma once

#include <QPainterPath>
#include <QRectF>

#include <cstdint>

namespace ombrix::render {

// The outline of one wallpaper ribbon: a wavy band across the whole width of `rect`
// reaching a tenth of the width past both sides. Its centre line lies `phase` x H
// below the middle; `amplitude` x H is the wave height. Closed, for the non-zero rule.
QPainterPath desktopRibbonPath(const QRectF &rect, double phase, double amplitude);

// The film grain: one faint dot of one point every three points in both directions,
// black or white, the same pattern on every drawing of a W x H area (a wider area
// puts more dots in each row and so shifts every later row).
struct DesktopGrainDot {
    double x = 0; // top-left corner, points
    double y = 0;
    int value = 0; // 0...255: white above 127, black otherwise
    bool white = false;
    double opacity = 0; // 0.08 + 0.14 x value / 255
};

inline constexpr double kDesktopGrainPitch = 3;

// Calls `visit(const DesktopGrainDot &)` for every dot of a W x H area, row by row.
template <typename Visit> void forEachDesktopGrainDot(double width, double height, Visit &&visit)
{
    if (!(height > 0) || !(width > 0))
        return;
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (double y = 0; y < height; y += kDesktopGrainPitch) {
        for (double x = 0; x < width; x += kDesktopGrainPitch) {
            state = state * 0x27bb2ee687b0b0fdULL + 0xb504f32dULL;
            const int value = int((state >> 48) & 0xff);
            const double v = value / 255.0;
            visit(DesktopGrainDot { x, y, value, v > 0.5, 0.08 + 0.14 * v });
        }
    }
}

} // namespace ombrix::render
