/*
 * Turns a background style into a fixed recipe of colours, glows and ribbons; nothing is painted
 * here. forStyle() is the way in: bone, chalk and obsidian spell out their own recipe, while the
 * other designed styles pass only colours to dualAccent() or accentWithShade(), which own the
 * geometry. A number changed in either of those two therefore moves every style built on it.
 * Styles without a design get a flat base with no glows or ribbons.
 */
#include "render/compose/DesktopWallpaperPalette.h"

namespace ombrix::render {

namespace {

using Palette = DesktopWallpaperPalette;
using Glow = DesktopWallpaperPalette::Glow;
using Ribbon = DesktopWallpaperPalette::Ribbon;

// Screen can only lighten and multiply can only darken; soft light does either, depending on
// whether the source is brighter or darker than mid grey.
constexpr auto kScreen = QPainter::CompositionMode_Screen;
constexpr auto kSoftLight = QPainter::CompositionMode_SoftLight;
constexpr auto kMultiply = QPainter::CompositionMode_Multiply;

// Channels run from 0 to 1. The narrowing to the floats that QColor takes is done here once
// instead of at every literal below.
QColor rgb(double red, double green, double blue, double alpha = 1)
{
    return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha));
}

// Set during static initialisation, so the recipes that use it must not be called from another
// file's static initialiser, which may run first.
const QColor kWhite = rgb(1, 1, 1);

// Arguments follow the field order of Glow, as the braces fill fields by position. Most are
// doubles, so swapping two fields in the struct would still compile and quietly change every
// recipe.
Glow glow(const QColor &color, double x, double y, double width, double height, double radius, double blur,
    double opacity, QPainter::CompositionMode mode)
{
    return Glow { color, x, y, width, height, radius, blur, opacity, mode };
}

// Also filled by position. The gradient's end points are not parameters: start and end keep the
// struct's defaults, corner to corner.
Ribbon ribbon(QList<QColor> colors, double opacity, double phase, double amplitude, double rotation, double scaleY,
    double offsetX, double offsetY, double blur)
{
    return Ribbon { std::move(colors), opacity, phase, amplitude, rotation, scaleY, offsetX, offsetY, blur };
}

// Glows and ribbons stay empty and grain and vignette stay 0, so the base gradient is the whole
// picture.
Palette flat(QList<QColor> base)
{
    Palette palette;
    palette.base = std::move(base);
    return palette;
}

} // namespace

// Both sides scale with the longer side, so the ellipse keeps its proportions in any aspect ratio,
// while the centre follows each side separately. In 1920 x 1080, a glow of 0.78 x 0.52 at (0.16,
// 0.16) is 1497.6 x 998.4 around (307.2, 172.8), and so reaches past the left and top edges.
QRectF Glow::ellipse(QSizeF area) const
{
    const double m = std::max(area.width(), area.height());
    QRectF rect(0, 0, width * m, height * m);
    rect.moveCenter(QPointF(x * area.width(), y * area.height()));
    return rect;
}

// The mode comes from the position in the list and is not stored in the ribbon, so inserting or
// reordering ribbons also changes how the later ones blend.
QPainter::CompositionMode Palette::ribbonBlendMode(int index)
{
    return index % 2 == 0 ? kScreen : kSoftLight;
}

// For bases that run from bright to dark. None of the glows darkens: the two accents use screen
// and the white one soft light, so the depth comes from the last base colour and the vignette.
Palette Palette::dualAccent(const QList<QColor> &base, const QColor &primary, const QColor &secondary)
{
    Palette p;
    p.base = base;
    p.glows = { glow(primary, 0.16, 0.16, 0.78, 0.52, 0.42, 0.04, 0.48, kScreen),
        glow(secondary, 0.86, 0.3, 0.78, 0.56, 0.44, 0.04, 0.28, kScreen),
        glow(kWhite, 0.56, 0.84, 0.92, 0.58, 0.46, 0.05, 0.18, kSoftLight) };
    // The phases put one ribbon above the middle and one below, tilted in opposite directions.
    p.ribbons = { ribbon({ primary, secondary }, 0.3, -0.14, 0.09, -16, 0.72, -0.04, -0.02, 20),
        ribbon({ kWhite, primary }, 0.2, 0.2, 0.08, 14, 0.54, 0.08, 0.1, 22) };
    p.grainOpacity = 0.12;
    p.vignette = 0.12;
    return p;
}

// For bases that run from dark to bright. The multiplied shade glow sits near the bottom-right
// corner, where the base is brightest, and holds it back.
Palette Palette::accentWithShade(const QList<QColor> &base, const QColor &accent, const QColor &shade)
{
    Palette p;
    p.base = base;
    p.glows = { glow(accent, 0.18, 0.2, 0.82, 0.58, 0.44, 0.04, 0.42, kScreen),
        glow(kWhite, 0.8, 0.14, 0.62, 0.44, 0.34, 0.035, 0.16, kSoftLight),
        glow(shade, 0.76, 0.88, 1.1, 0.7, 0.54, 0.045, 0.45, kMultiply) };
    // The translucent white is weakened again by the ribbon's opacity: 0.85 x 0.24 gives about
    // 0.2.
    p.ribbons = { ribbon({ accent, rgb(1, 1, 1, 0.85) }, 0.24, -0.16, 0.09, -14, 0.7, -0.03, -0.03, 22),
        ribbon({ kWhite, accent }, 0.18, 0.18, 0.08, 16, 0.56, 0.07, 0.12, 24) };
    p.grainOpacity = 0.13;
    p.vignette = 0.16;
    return p;
}

Palette Palette::forStyle(model::BackgroundStyle style)
{
    using model::BackgroundStyle;
    // There is no default label, so a compiler that checks enum switches can point out a new style
    // left out here. A value that matches no case gets the fallback gradient at the end.
    switch (style) {
    case BackgroundStyle::none:
        return flat({ QColor(Qt::transparent), QColor(Qt::transparent) });
    case BackgroundStyle::bone: {
        Palette p;
        p.base = { rgb(0.98, 0.96, 0.92), rgb(0.9, 0.88, 0.84), rgb(0.78, 0.82, 0.86) };
        p.glows = { glow(rgb(1, 0.71, 0.42), 0.18, 0.18, 1, 0.62, 0.45, 0.045, 0.34, kSoftLight),
            glow(rgb(0.5, 0.74, 0.98), 0.86, 0.22, 0.72, 0.55, 0.42, 0.035, 0.28, kScreen),
            glow(rgb(0.88, 0.93, 0.78), 0.74, 0.86, 0.94, 0.6, 0.5, 0.04, 0.38, kSoftLight) };
        p.ribbons
            = { ribbon({ rgb(1, 0.74, 0.48), rgb(0.72, 0.88, 0.98) }, 0.32, -0.2, 0.09, -10, 0.72, -0.04, -0.05, 18),
                  ribbon({ rgb(0.95, 0.98, 0.88), rgb(0.74, 0.82, 0.92) }, 0.28, 0.18, 0.08, 15, 0.58, 0.08, 0.1, 20) };
        p.grainOpacity = 0.1;
        p.vignette = 0.06;
        return p;
    }
    case BackgroundStyle::chalk: {
        Palette p;
        p.base = { rgb(1, 1, 1), rgb(0.91, 0.93, 0.96), rgb(0.78, 0.84, 0.91) };
        // Screen leaves pure white as it is, so the blue glow near the white corner shows only
        // where the base has begun to darken.
        p.glows = { glow(rgb(0.55, 0.78, 1), 0.12, 0.18, 0.82, 0.62, 0.48, 0.04, 0.42, kScreen),
            glow(rgb(0.99, 0.8, 0.54), 0.86, 0.78, 0.88, 0.58, 0.48, 0.04, 0.24, kSoftLight),
            glow(rgb(0.78, 0.98, 0.86), 0.7, 0.22, 0.7, 0.52, 0.4, 0.035, 0.26, kScreen) };
        p.ribbons
            = { ribbon({ rgb(0.74, 0.86, 1), rgb(1, 0.84, 0.65) }, 0.3, -0.12, 0.08, -13, 0.66, 0.02, -0.03, 18) };
        p.grainOpacity = 0.08;
        p.vignette = 0.05;
        return p;
    }
    // All three glows use screen because soft light hardly changes a base this close to black.
    case BackgroundStyle::obsidian: {
        Palette p;
        p.base = { rgb(0.08, 0.09, 0.12), rgb(0.15, 0.16, 0.22), rgb(0.03, 0.03, 0.05) };
        p.glows = { glow(rgb(0.32, 0.5, 1), 0.18, 0.14, 0.82, 0.56, 0.42, 0.045, 0.42, kScreen),
            glow(rgb(0.96, 0.36, 0.66), 0.84, 0.72, 0.86, 0.62, 0.46, 0.045, 0.28, kScreen),
            glow(rgb(0.08, 0.92, 0.82), 0.6, 0.38, 0.62, 0.4, 0.34, 0.035, 0.18, kScreen) };
        p.ribbons = { ribbon(
                          { rgb(0.12, 0.42, 1), rgb(0.95, 0.24, 0.68) }, 0.3, -0.12, 0.09, -14, 0.72, -0.02, -0.02, 24),
            ribbon({ rgb(0.08, 0.88, 0.78), rgb(0.42, 0.22, 0.92) }, 0.18, 0.21, 0.08, 17, 0.52, 0.04, 0.12, 22) };
        p.grainOpacity = 0.16;
        p.vignette = 0.2;
        return p;
    }
    // From here on a style is its base colours, first to last along the diagonal, followed by the
    // two accents in the order the helper takes them.
    case BackgroundStyle::sequoiaOrange:
        return dualAccent({ rgb(1, 0.58, 0.14), rgb(0.92, 0.25, 0.1), rgb(0.19, 0.09, 0.06) }, rgb(1, 0.84, 0.38),
            rgb(0.32, 0.84, 0.86));
    case BackgroundStyle::sequoiaTeal:
        return accentWithShade({ rgb(0.03, 0.18, 0.18), rgb(0.06, 0.7, 0.65), rgb(0.66, 0.92, 0.66) },
            rgb(0.98, 0.8, 0.34), rgb(0.02, 0.07, 0.1));
    case BackgroundStyle::sonomaPurple:
        return accentWithShade({ rgb(0.11, 0.05, 0.26), rgb(0.62, 0.22, 0.94), rgb(1, 0.54, 0.84) }, rgb(0.52, 0.86, 1),
            rgb(0.05, 0.03, 0.14));
    case BackgroundStyle::sonomaGreen:
        return accentWithShade({ rgb(0.03, 0.12, 0.06), rgb(0.24, 0.58, 0.19), rgb(0.84, 0.96, 0.48) },
            rgb(0.12, 0.88, 0.74), rgb(0.02, 0.06, 0.03));
    case BackgroundStyle::venturaBlue:
        return accentWithShade({ rgb(0.03, 0.09, 0.27), rgb(0.12, 0.48, 0.92), rgb(0.7, 0.94, 1) }, rgb(0.72, 0.38, 1),
            rgb(0.02, 0.04, 0.16));
    case BackgroundStyle::venturaRed:
        return dualAccent({ rgb(1, 0.5, 0.14), rgb(0.88, 0.08, 0.05), rgb(0.22, 0.04, 0.05) }, rgb(1, 0.86, 0.38),
            rgb(0.56, 0.24, 0.92));
    case BackgroundStyle::montereyPurple:
        return accentWithShade({ rgb(0.09, 0.04, 0.26), rgb(0.42, 0.14, 0.78), rgb(0.92, 0.38, 0.72) },
            rgb(0.16, 0.76, 1), rgb(0.04, 0.02, 0.14));
    case BackgroundStyle::bigSurOrange:
        return dualAccent({ rgb(0.98, 0.68, 0.22), rgb(0.88, 0.26, 0.38), rgb(0.22, 0.12, 0.42) }, rgb(0.56, 0.88, 1),
            rgb(0.36, 0.24, 0.94));
    case BackgroundStyle::win11Blue:
        return accentWithShade({ rgb(0.03, 0.08, 0.22), rgb(0.05, 0.36, 0.86), rgb(0.18, 0.86, 1) }, rgb(0.7, 0.45, 1),
            rgb(0.01, 0.03, 0.12));
    case BackgroundStyle::win11Purple:
        return accentWithShade({ rgb(0.08, 0.03, 0.2), rgb(0.45, 0.12, 0.84), rgb(0.16, 0.74, 1) }, rgb(1, 0.42, 0.72),
            rgb(0.03, 0.02, 0.11));
    // Leaves the switch on purpose, to share the dark gradient below.
    case BackgroundStyle::customImage:
        break;
    }
    return flat({ rgb(0.1, 0.11, 0.14), rgb(0.24, 0.25, 0.3) });
}

} // namespace ombrix::render
