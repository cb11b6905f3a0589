/*
 * Draws a window's title bar: gradient, divider, three round buttons and a shortened title.
 * drawWindowChrome cuts the bar to the visible part of the device, rounds its geometry into a key
 * and draws the picture barPicture returns for it. On a miss barPicture has paintBar make that
 * picture from the key alone, using the palette and layout functions. The finished pictures sit in
 * a small list shared by all threads under one mutex.
 */
#include "render/compose/WindowChrome.h"

#include "render/compose/ExportText.h"
#include "render/compose/OffscreenLayer.h"
#include "render/SceneRenderSnapshot.h"

#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <list>
#include <memory>
#include <mutex>
#include <tuple>

namespace ombrix::render {

namespace {

using model::MacWindowChromeStyle;

QColor grey(double level, double alpha = 1)
{
    return QColor::fromRgbF(float(level), float(level), float(level), float(alpha));
}

QColor rgb(double r, double g, double b, double alpha = 1)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(alpha));
}

double finiteScale(double zoomScale)
{
    // Zero, negative, infinite and NaN zooms all count as 1, which keeps the sizes and the key's
    // rounding finite.
    return std::isfinite(zoomScale) && zoomScale > 0 ? zoomScale : 1.0;
}

// Positions and sizes in 1/16 pixels, the zoom in 1/1024: a picture is made from
// its key's values, so it is the same whichever frame (and thread) made it.
constexpr double kKeyStep = 16;
constexpr double kZoomStep = 1024;
// Few enough that barPicture can search the list from front to back.
constexpr std::size_t kCachedBars = 8;

// (look, title, bar x, y, width, height relative to the picture, zoom, picture width, height)
using BarKey = std::tuple<int, QString, int, int, int, int, int, int, int>;

struct CachedBar {
    BarKey key;
    std::shared_ptr<const QImage> picture;
};

// Guards g_bars. It is not held while a bar is painted, so a slow miss does not hold up other
// threads.
std::mutex g_barsMutex;
std::list<CachedBar> g_bars; // most recently used first

void paintBar(QPainter &p, MacWindowChromeStyle style, const QString &title, const QRectF &bar, double s)
{
    const WindowChromePalette palette = windowChromePalette(style);
    // The bar's coordinates are relative to the picture and may start left of or above it when the
    // bar is cut by the frame.
    const WindowChromeLayout layout = windowChromeLayout(bar, s);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    QLinearGradient gradient(QPointF(bar.center().x(), bar.top()), QPointF(bar.center().x(), bar.bottom()));
    gradient.setColorAt(0, palette.top);
    gradient.setColorAt(1, palette.bottom);
    p.fillRect(bar, gradient);
    p.fillRect(layout.divider, palette.divider);

    const double r = layout.lightRadius;
    for (std::size_t i = 0; i < layout.lightCentres.size(); ++i) {
        const QPointF c = layout.lightCentres[i];
        const QColor colour = kWindowChromeLights[i];
        QPainterPath circle;
        circle.addEllipse(c, r, r);
        p.fillPath(circle, colour);
        // The gloss: white fading from the top of the button to its middle.
        p.save();
        // The gloss is filled as a rectangle over the button's upper half, so without this clip
        // its corners would show outside the circle.
        p.setClipPath(circle);
        QLinearGradient gloss(QPointF(c.x(), c.y() - r), c);
        gloss.setColorAt(0, grey(1, 0.35));
        gloss.setColorAt(1, grey(1, 0));
        p.fillRect(QRectF(c.x() - r, c.y() - r, 2 * r, r), gloss);
        p.restore();
        const double inset = 0.25 * s;
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withAlpha(colour, 0.18), std::max(0.5 * s, 0.5)));
        // The inset is half the pen's width at zooms of 1 and more, so the ring's outer edge meets
        // the button's edge. At a zoom of 2 the pen is 1 wide and the inset 0.5.
        p.drawEllipse(centredSquare(c, 2 * r).adjusted(inset, inset, -inset, -inset));
        p.setPen(Qt::NoPen);
    }

    // The layout's margins can exceed a small bar and leave a negative width or height. The title
    // is then left out.
    if (layout.titleBox.width() > 0 && layout.titleBox.height() > 0) {
        const QFont font = exportFont(layout.titleSize, QFont::Normal);
        const QString shown = windowChromeTitle(title, font, layout.titleBox.width());
        if (!shown.isEmpty()) {
            p.setFont(font);
            p.setPen(palette.title);
            p.drawText(layout.titleBox, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        }
    }
}

std::shared_ptr<const QImage> barPicture(const BarKey &key)
{
    {
        std::lock_guard lock(g_barsMutex);
        for (auto it = g_bars.begin(); it != g_bars.end(); ++it) {
            if (it->key == key) {
                g_bars.splice(g_bars.begin(), g_bars, it);
                return g_bars.front().picture;
            }
        }
    }
    // From here on only the key's rounded values are used. Reading anything else that affects the
    // pixels would let one cached picture stand for different bars.
    const auto &[styleIndex, title, x, y, width, height, zoom, pictureWidth, pictureHeight] = key;
    const QRectF bar(x / kKeyStep, y / kKeyStep, width / kKeyStep, height / kKeyStep);
    const QSize size(pictureWidth, pictureHeight);
    auto picture = std::make_shared<QImage>(size, QImage::Format_ARGB32_Premultiplied);
    picture->fill(Qt::transparent);
    {
        QPainter p(picture.get());
        paintBar(p, MacWindowChromeStyle(styleIndex), title, bar, zoom / kZoomStep);
    }
    std::lock_guard lock(g_barsMutex);
    // Two threads that missed together may both add this key. The search stops at the first match
    // and both pictures are alike, so the spare one just ages out.
    g_bars.push_front({ key, picture });
    if (g_bars.size() > kCachedBars)
        g_bars.pop_back();
    // The shared pointer keeps the picture alive for its caller even if another thread pushes it
    // off the list meanwhile.
    return picture;
}

} // namespace

WindowChromePalette windowChromePalette(MacWindowChromeStyle style)
{
    switch (style) {
    case MacWindowChromeStyle::dark:
        return { rgb(0.20, 0.20, 0.22), rgb(0.13, 0.13, 0.15), grey(1, 0.78), grey(1, 0.06) };
    case MacWindowChromeStyle::translucent:
        return { grey(0.98, 0.82), grey(0.88, 0.72), grey(0, 0.78), grey(0, 0.06) };
    case MacWindowChromeStyle::automatic:
    case MacWindowChromeStyle::light:
        break;
    }
    // The automatic style ends here too and looks the same as light.
    return { grey(0.97), grey(0.90), grey(0, 0.65), grey(0, 0.07) };
}

WindowChromeLayout windowChromeLayout(const QRectF &bar, double zoomScale)
{
    const double s = finiteScale(zoomScale);
    WindowChromeLayout layout;
    // Never thinner than half a unit, so the divider does not vanish at small zooms.
    const double hairline = std::max(0.5 * s, 0.5);
    layout.divider = QRectF(bar.left(), bar.bottom() - hairline, bar.width(), hairline);
    layout.lightRadius = std::max(6 * s, 4.0);
    // At a zoom of 1 the centres lie 20, 40 and 60 from the bar's left edge.
    for (int i = 0; i < 3; ++i)
        layout.lightCentres[std::size_t(i)] = QPointF(bar.left() + 20 * s + 20 * s * i, bar.center().y());
    layout.titleSize = std::max(13 * s, 9.0);
    // Both sides get the same margin, which keeps the title centred in the bar while clearing the
    // buttons on the left. At a zoom of 1 a bar 400 wide takes 72 and leaves 256 for the title;
    // one 600 wide takes 96 and leaves 408.
    const double dx = std::max(72 * s, 0.16 * bar.width());
    // Centres a line of 1.3 times the title size, but keeps at least 8 at a zoom of 1: a height of
    // 40 gives 11.55, while 28 would give 5.55 and so takes 8.
    const double dy = std::max(8 * s, (bar.height() - 1.3 * layout.titleSize) / 2);
    layout.titleBox = bar.adjusted(dx, dy, -dx, -dy);
    return layout;
}

QString windowChromeTitle(const QString &title, const QFont &font, double width)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty() || !(width > 0))
        return {};
    // One line: line breaks in a title count as spaces.
    QString line = trimmed;
    for (QChar &c : line)
        if (c.isSpace())
            c = QLatin1Char(' ');
    // Shortened in the middle, so the beginning and the end of a long title both stay readable.
    return QFontMetricsF(font).elidedText(line, Qt::ElideMiddle, width);
}

void drawWindowChrome(
    QPainter &painter, MacWindowChromeStyle style, const QString &title, const QRectF &bar, double zoomScale)
{
    // The negated comparison also turns away NaN sizes. The other tests keep infinities out of the
    // conversions to int below.
    if (!(bar.width() > 0 && bar.height() > 0) || !std::isfinite(bar.x()) || !std::isfinite(bar.y())
        || !std::isfinite(bar.width()) || !std::isfinite(bar.height()))
        return;
    // Only the part of the bar on the painter's device is made: a zoomed bar may be
    // far wider than the frame.
    QRectF visible = bar;
    if (const QPaintDevice *device = painter.device())
        visible
            = bar.intersected(painter.transform().inverted().mapRect(QRectF(0, 0, device->width(), device->height())));
    if (visible.isEmpty())
        return;
    // A whole-number origin leaves the bar's fractional offset inside the picture. The key holds
    // positions relative to it, so a bar moved by whole units can reuse its picture as long as the
    // same part is visible.
    const QPointF origin(std::floor(visible.x()), std::floor(visible.y()));
    const QSize size(int(std::ceil(visible.right() - origin.x())), int(std::ceil(visible.bottom() - origin.y())));
    // Rounds to the nearest sixteenth: 10.3 becomes 165, which barPicture reads back as 10.3125.
    const auto step = [](double v) { return int(std::lround(v * kKeyStep)); };
    // Automatic is folded into light, so the two share cached pictures.
    const int styleIndex = int(style == MacWindowChromeStyle::automatic ? MacWindowChromeStyle::light : style);
    const BarKey key { styleIndex, title.trimmed(), step(bar.x() - origin.x()), step(bar.y() - origin.y()),
        step(bar.width()), step(bar.height()), int(std::lround(finiteScale(zoomScale) * kZoomStep)), size.width(),
        size.height() };
    const std::shared_ptr<const QImage> picture = barPicture(key);
    painter.drawImage(origin, *picture);
}

void drawWindowChrome(QPainter &painter, const SceneRenderSnapshot &snapshot, const QRectF &bar, double zoomScale)
{
    drawWindowChrome(painter, snapshot.chromeStyle, snapshot.windowTitle, bar, zoomScale);
}

} // namespace ombrix::render
