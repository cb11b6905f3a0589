/*
 * Paints the window title bar into small in-memory images and reads single pixels back, comparing
 * them with colours worked out here from the palette. The helpers redo the colour arithmetic apart
 * from the drawing: one interpolates the gradient, two bring a colour into the image's
 * premultiplied form, and one measures how far two pixels lie apart. Each picture is drawn afresh,
 * so two of them can also be compared whole. Some pictures are saved for viewing, with nothing
 * asserted on them.
 */
#include "render/compose/WindowChrome.h"
#include "render/compose/ExportText.h"

#include "RenderTestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

using namespace ombrix;
using namespace ombrix::render;
using Style = model::MacWindowChromeStyle;

namespace {

// The canvas is filled before the chrome is drawn, so a translucent style blends with `under`.
// With the default transparent fill the pixels hold the chrome alone, in premultiplied form, and
// expected colours have to be converted before they are compared.
QImage chrome(
    Style style, const QString &title, QSize canvas, const QRectF &bar, double zoom, QColor under = Qt::transparent)
{
    QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
    image.fill(under);
    QPainter painter(&image);
    drawWindowChrome(painter, style, title, bar, zoom);
    return image;
}

// The premultiplied pixel `colour` gives over transparency, to compare with a drawn one.
QRgb premultiplied(const QColor &colour)
{
    return qPremultiply(colour.rgba());
}

// Interpolates all four channels in straight, not premultiplied, values: an `f` of 0 gives `a` and
// 1 gives `b`. Premultiply the result afterwards, not the inputs.
QColor mix(const QColor &a, const QColor &b, double f)
{
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * f),
        float(a.greenF() + (b.greenF() - a.greenF()) * f), float(a.blueF() + (b.blueF() - a.blueF()) * f),
        float(a.alphaF() + (b.alphaF() - a.alphaF()) * f));
}

// `over` drawn over `under`, both premultiplied.
QRgb over(QRgb top, QRgb under)
{
    // The lower pixel shows through by what the upper alpha leaves. With a top alpha of 51, a is
    // 0.2, so a red of 51 over a red of 100 gives 51 + 80 = 131.
    const double a = qAlpha(top) / 255.0;
    const auto channel = [&](int t, int u) { return int(std::lround(t + u * (1 - a))); };
    return qRgba(channel(qRed(top), qRed(under)), channel(qGreen(top), qGreen(under)),
        channel(qBlue(top), qBlue(under)), channel(qAlpha(top), qAlpha(under)));
}

// Takes the largest gap of the four channels, not their sum, so a limit of 1 allows one rounding
// step in every channel.
int difference(QRgb a, QRgb b)
{
    return std::max({ std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
        std::abs(qAlpha(a) - qAlpha(b)) });
}

} // namespace

TEST(WindowChrome, AutomaticIsLight)
{
    const QRectF bar(0, 0, 480, 34);
    EXPECT_EQ(chrome(Style::automatic, QStringLiteral("Notes"), QSize(480, 40), bar, 1),
        chrome(Style::light, QStringLiteral("Notes"), QSize(480, 40), bar, 1));
}

TEST(WindowChrome, PalettesTopAndBottomRowsAndTheDivider)
{
    // At zoom 2 the divider is one whole pixel: the bar's bottom row.
    const QRectF bar(0, 0, 400, 68);
    for (const Style style : { Style::light, Style::dark, Style::translucent }) {
        const WindowChromePalette palette = windowChromePalette(style);
        const QImage image = chrome(style, QString(), QSize(400, 68), bar, 2);
        const std::string name = model::rawValue(style).toStdString();
        const int x = 390; // clear of the buttons and the title
        // A pixel row takes the gradient's colour at its centre, half a pixel down: 0.5 / 68 for
        // the first row and 67.5 / 68 for the last.
        EXPECT_LE(difference(image.pixel(x, 0), premultiplied(mix(palette.top, palette.bottom, 0.5 / 68))), 1) << name;
        const QRgb lastRow = premultiplied(mix(palette.top, palette.bottom, 67.5 / 68));
        EXPECT_LE(difference(image.pixel(x, 67), over(premultiplied(palette.divider), lastRow)), 1) << name;
        EXPECT_LE(difference(image.pixel(x, 66), premultiplied(mix(palette.top, palette.bottom, 66.5 / 68))), 1)
            << name << ": the divider is one pixel";
    }
}

TEST(WindowChrome, ButtonsSitAtTheirCentresWithTheGlossOnTheUpperHalf)
{
    for (const double s : { 0.5, 1.0, 2.0 }) {
        const QRectF bar(10, 0, 600, 40 * s);
        const WindowChromeLayout layout = windowChromeLayout(bar, s);
        // The radius follows the zoom but does not go below 4: zoom 0.5 would give 3 and gets 4,
        // while zooms 1 and 2 give 6 and 12.
        const double r = std::max(6 * s, 4.0);
        EXPECT_DOUBLE_EQ(layout.lightRadius, r);
        const QImage image = chrome(Style::dark, QString(), QSize(620, int(40 * s)), bar, s);
        for (int i = 0; i < 3; ++i) {
            // The spacing is measured from the bar's left edge at 10, not from the canvas. At zoom
            // 2 the centres lie at x 50, 90 and 130, with y at 40.
            const QPointF c(10 + 20 * s + 20 * s * i, 20 * s);
            EXPECT_EQ(layout.lightCentres[std::size_t(i)], c) << s;
            const QRgb colour = kWindowChromeLights[std::size_t(i)].rgba();
            // Below the middle: the button's own colour; above it: lighter.
            const QPoint lower = QPointF(c.x(), c.y() + r / 2).toPoint();
            EXPECT_LE(difference(image.pixel(lower), colour), 1) << s << " " << i;
            const QPoint upper = QPointF(c.x(), c.y() - r / 2 - 0.5).toPoint();
            // The rise has to be more than 8 over both channels together, so a rounding step
            // cannot pass for the gloss.
            EXPECT_GT(qGreen(image.pixel(upper)) + qBlue(image.pixel(upper)), qGreen(colour) + qBlue(colour) + 8)
                << s << " " << i;
            // Just outside the radius (below the button): the bar.
            const QPoint below = QPointF(c.x(), c.y() + r + 1.5).toPoint();
            // The gradient runs only downwards, so a pixel further right in the same row must
            // match exactly. Column 590 is clear of the buttons, which reach x 142 at most.
            EXPECT_EQ(image.pixel(below), image.pixel(590, below.y())) << s << " " << i;
        }
    }
}

TEST(WindowChrome, TitleBoxAndText)
{
    // The expected insets equal the larger of 72 times the scale and 16% of the width: 400 wide
    // would give 64 and gets 72, 450 is where the two meet, and 500 gives 80.
    const struct {
        double width;
        double s;
        double inset;
    } insets[] = { { 400, 1, 72 }, { 450, 1, 72 }, { 500, 1, 80 }, { 900, 2, 144 }, { 1000, 2, 160 } };
    for (const auto &c : insets) {
        const WindowChromeLayout layout = windowChromeLayout(QRectF(0, 0, c.width, 34 * c.s), c.s);
        EXPECT_NEAR(layout.titleBox.left(), c.inset, 1e-9) << c.width;
        EXPECT_NEAR(layout.titleBox.right(), c.width - c.inset, 1e-9) << c.width;
        EXPECT_LE(layout.titleBox.height(), 1.3 * layout.titleSize + 1e-9) << c.width;
    }

    const QFont font = exportFont(13, QFont::Normal);
    const QString shortened = windowChromeTitle(
        QStringLiteral("  Quarterly planning notes for the whole product group, final revision  "), font, 120);
    // The title is shortened in its middle, so both ends survive. Matching "Qua" and "ion" at the
    // very ends also shows that the outer spaces were trimmed.
    EXPECT_TRUE(shortened.startsWith(QStringLiteral("Qua"))) << shortened.toStdString();
    EXPECT_TRUE(shortened.endsWith(QStringLiteral("ion"))) << shortened.toStdString();
    EXPECT_TRUE(shortened.contains(QChar(0x2026)));
    EXPECT_LE(QFontMetricsF(font).horizontalAdvance(shortened), 120);
    EXPECT_TRUE(windowChromeTitle(QStringLiteral(" \n\t"), font, 120).isEmpty());

    const QRectF bar(0, 0, 480, 34);
    const QImage bare = chrome(Style::light, QString(), QSize(480, 34), bar, 1);
    EXPECT_EQ(chrome(Style::light, QStringLiteral("  \n "), QSize(480, 34), bar, 1), bare) << "a blank title";
    // Shows that a real title does change pixels, without which the equality above would prove
    // little.
    EXPECT_NE(chrome(Style::light, QStringLiteral("Notes"), QSize(480, 34), bar, 1), bare);
    test::saveImage(chrome(Style::light, QStringLiteral("Quarterly planning — notes.md"), QSize(480, 34), bar, 1),
        QStringLiteral("export-chrome-light"));
    test::saveImage(
        chrome(Style::dark, QStringLiteral("Quarterly planning — notes.md"), QSize(960, 68), QRectF(0, 0, 960, 68), 2),
        QStringLiteral("export-chrome-dark-zoom2"));
    test::saveImage(chrome(Style::translucent, QStringLiteral("Quarterly planning — notes.md"), QSize(480, 34), bar, 1,
                        QColor(40, 120, 200)),
        QStringLiteral("export-chrome-translucent"));
}

TEST(WindowChrome, NothingOutsideTheBar)
{
    const QColor magenta(255, 0, 255);
    // One bar has fractional edges inside the canvas, one starts left of it, and one runs past its
    // top and right.
    const QRectF bars[] = { { 10.5, 20.25, 250.5, 34.5 }, { -200.3, 5.7, 420, 40 }, { 150, -10, 400, 34 } };
    for (const QRectF &bar : bars) {
        const QImage image = chrome(Style::translucent, QStringLiteral("A title"), QSize(300, 80), bar, 1, magenta);
        // Grows the bar to the whole pixels it touches, since a partly covered edge pixel may be
        // blended. The first bar covers columns 10 to 260 and rows 20 to 54.
        const QRect inside = bar.toAlignedRect();
        int touched = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (!inside.contains(x, y) && image.pixelColor(x, y) != magenta)
                    ++touched;
        EXPECT_EQ(touched, 0) << bar.x();
        const QRectF shown = bar.intersected(QRectF(image.rect()));
        // The count above would also be zero if nothing were drawn, so a pixel three rows below
        // the visible top must have changed.
        EXPECT_NE(image.pixelColor(QPointF(shown.center().x(), shown.top() + 3).toPoint()), magenta) << bar.x();
    }
}
