/*
 * Compares two ways of painting timeline blocks against plain QPainter drawing. One test draws
 * blocks through a single TimelineBlockPainter and holds them to a reference image within a
 * tolerance; the other fills a rectangle once whole and once in bands and demands identical
 * images. Both paint on an opaque background, so translucent colours are compared after blending,
 * and both set the device pixel ratio on the image, so coordinates stay in logical points at
 * either scale.
 */
#include "editor/canvas/TimelineBlockPainter.h"
#include "ImageDifference.h"

#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

using namespace ombrix;
using editor::TimelineBlockPainter;

namespace {

// The canvas is 120 by 40 points whatever the ratio: at ratio 2 it holds 240 by 80 pixels, while
// painters still use the same coordinates.
QImage canvas(double ratio)
{
    QImage image(QSize(120, 40) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(235, 233, 228));
    return image;
}

// The same block as one antialiased rounded shape, outlined inside its border.
QImage reference(
    const QRectF &rect, const QColor &fill, const QColor &stroke, double width, double radius, double ratio)
{
    QImage image = canvas(ratio);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(stroke, width));
    p.setBrush(fill);
    // The pen is centred on its path, so the path is inset by half the stroke and its radius
    // shrinks by as much. A 28-point block with radius 5 and stroke 1 gets min(5, 14) - 0.5 = 4.5.
    const double r = std::min(radius, rect.height() / 2) - width / 2;
    p.drawRoundedRect(rect.adjusted(width / 2, width / 2, -width / 2, -width / 2), r, r);
    return image;
}

} // namespace

// Ends pictured once and a body of rectangles draw what one rounded shape draws, for
// wide and narrow blocks, outlined or not, at both pixel ratios; pictures are reused.
TEST(UiTimelineBlockPainter, DrawsWhatOneRoundedShapeDraws)
{
    const QColor fill = QColor::fromRgbF(0.21f, 0.34f, 0.62f, 0.28f);
    const QColor stroke = QColor::fromRgbF(0.21f, 0.34f, 0.62f, 0.75f);
    struct Case {
        QRectF rect;
        double stroke;
        double radius;
    };
    // In the 12-point block the two corners of radius 5 take 10 points, which leaves hardly any
    // body between the ends.
    const Case cases[] = { { QRectF(10, 5, 90, 28), 1, 5 }, { QRectF(10, 5, 12, 28), 1, 5 },
        { QRectF(10, 5, 90, 30), 0, 3 }, { QRectF(10, 5, 40, 24), 1.5, 6 } };
    // One painter serves both ratios, so a picture kept for one case and wrongly reused in another
    // would show up as a difference.
    TimelineBlockPainter painter;
    for (const double ratio : { 1.0, 2.0 }) {
        for (const Case &c : cases) {
            for (int pass = 0; pass < 2; ++pass) {
                QImage drawn = canvas(ratio);
                {
                    // The inner scope ends painting before the image is read.
                    QPainter p(&drawn);
                    // Without a stroke the colour is transparent too, because a Qt pen of width 0
                    // still draws a one-pixel line in the reference.
                    painter.draw(p, c.rect, fill, c.stroke > 0 ? stroke : Qt::transparent, c.stroke, c.radius, ratio);
                }
                const QImage expected
                    = reference(c.rect, fill, c.stroke > 0 ? stroke : Qt::transparent, c.stroke, c.radius, ratio);
                EXPECT_LE(test::maxChannelDifference(drawn, expected), 40)
                    << "width " << c.rect.width() << " ratio " << ratio << " pass " << pass;
            }
        }
    }
}

// A tall translucent fill drawn in bands leaves every pixel as one fill leaves it:
// plain and antialiased, under a rounded clip, scrolled, at whole and fractional pixel
// ratios, from whole and fractional edges.
TEST(UiTimelineBlockPainter, ABandedFillMatchesOneFill)
{
    struct Case {
        QRectF rect;
        double ratio;
        double dy;
        bool antialiased;
        bool roundedClip;
    };
    const Case cases[] = {
        { QRectF(10, 0, 300, 130), 1, 0, false, false },
        { QRectF(10.3, 7.6, 250.6, 200.25), 1, -3, false, false },
        { QRectF(10, 20, 300, 117), 1, 17, false, true },
        { QRectF(10, 20, 300, 117), 1, 0, true, false },
        { QRectF(10, 4, 300, 110), 2, 17, false, true },
        { QRectF(10.3, 7.6, 250.6, 95.2), 2, 0, false, false },
        { QRectF(10.3, 7.6, 250.6, 130.6), 1.25, 17, false, true },
    };
    // The fill covers about 30 percent, so a pixel painted by two overlapping bands would reach
    // about 51 percent and fail the comparison.
    const QColor fill(0, 120, 60, 77);
    for (const Case &c : cases) {
        QImage images[2];
        // Index 0 is the single fill, the expected image, and index 1 the banded one.
        for (int banded = 0; banded < 2; ++banded) {
            QImage &image = images[banded];
            image = QImage(QSize(400, 300) * c.ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(c.ratio);
            image.fill(QColor(235, 233, 228));
            QPainter p(&image);
            p.translate(0, c.dy);
            p.setRenderHint(QPainter::Antialiasing, c.antialiased);
            if (c.roundedClip) {
                QPainterPath shape;
                // The clip is set after the translation and so scrolls with the block. It lies 2
                // points inside the left and right edges, so it cuts the fill there and at the
                // corners.
                shape.addRoundedRect(c.rect.adjusted(2, 0, -2, 0), 6, 6);
                p.setClipPath(shape);
            }
            if (banded)
                editor::fillRectInBands(p, c.rect, fill);
            else
                p.fillRect(c.rect, fill);
        }
        // Equality is exact here, unlike the tolerance for blocks: a seam or a doubled row of one
        // pixel fails the case.
        EXPECT_EQ(images[0], images[1]) << "rect " << c.rect.top() << "+" << c.rect.height() << " ratio " << c.ratio
                                        << " dy " << c.dy << (c.antialiased ? " antialiased" : "")
                                        << (c.roundedClip ? " clipped" : "");
    }
}
