/*
 * Checks drawOpaqueImageBilinear(), which scales part of an opaque picture into a target
 * rectangle, against Qt's smooth drawImage(). Each case is drawn once per listed VectorCode and
 * the results must be identical, so the plain one can stand for them all in the comparison with
 * Qt. Canvases start transparent, which lets alpha show the pixels written and keeps the check of
 * the area apart from that of the colours. A second test covers a flat colour and the inputs that
 * are refused.
 */
#include "render/compose/BilinearScaling.h"
#include "ImageDifference.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>

using namespace ombrix;
using namespace ombrix::render;
using media::VectorCode;

namespace {

// Smooth content (gradients and slow waves), where a bilinear filter's rounding is all
// that can tell two of them apart.
QImage smoothPicture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // 127.5 plus or minus 127 stays between 0.5 and 254.5, so the channel cannot wrap.
            // Green below runs from 0 to 255 across the width, and its max() avoids dividing by
            // zero for a picture one pixel wide.
            const int r = int(127.5 + 127 * std::sin(x * 0.05 + y * 0.02));
            const int g = (x * 255) / std::max(1, size.width() - 1);
            const int b = int(127.5 + 127 * std::cos(y * 0.07));
            image.setPixel(x, y, qRgb(r, g, b));
        }
    }
    return image;
}

// A canvas whose every pixel is transparent: a pixel the scaler writes is opaque.
QImage emptyCanvas(QSize size)
{
    QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so the alpha checks depend on this fill.
    canvas.fill(Qt::transparent);
    return canvas;
}

} // namespace

TEST(BilinearScaling, DrawsWhatQtsSmoothDrawImageDrawsOnThePixelsWhoseCentresAreInside)
{
    const QImage picture = smoothPicture(QSize(700, 420));
    struct Case {
        const char *name;
        QRectF target;
        QRectF source;
        QRect clip;
    };
    const QRect all(0, 0, 640, 400);
    // Across, the scales run from 1100.7 / 301.5, about 3.65 times larger, to 7.3 / 600, about 82
    // times smaller. The last case is exactly 1.
    const Case cases[] = {
        { "inset downscale", QRectF(37.3, 21.6, 590.4, 332.1), QRectF(0, 0, 700, 420), all },
        { "zoomed crop, off the canvas", QRectF(-120.5, -60.25, 1100.7, 640.3), QRectF(133.2, 71.9, 301.5, 180.4),
            all },
        { "under a clip", QRectF(12.7, 3.2, 610, 380.9), QRectF(0, 0, 700, 420), QRect(40, 30, 501, 301) },
        { "a few odd columns", QRectF(100.4, 50.6, 7.3, 5.2), QRectF(10, 10, 600, 400), all },
        { "whole pixels, same size", QRectF(10, 20, 600, 360), QRectF(50, 30, 600, 360), all },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QImage ours[3];
        const VectorCode codes[] = { VectorCode::plain, VectorCode::sse2, VectorCode::best };
        for (int k = 0; k < 3; ++k) {
            ours[k] = emptyCanvas(all.size());
            ASSERT_TRUE(drawOpaqueImageBilinear(ours[k], c.target, picture, c.source, c.clip, codes[k]));
        }
        // Every vector code gives the plain code's pixels.
        EXPECT_TRUE(ours[1] == ours[0]);
        // Has to come before the loop below, which blanks pixels in ours[0].
        EXPECT_TRUE(ours[2] == ours[0]);

        QImage qt = emptyCanvas(all.size());
        {
            // The inner block destroys the painter, ending its work on the image before the pixels
            // are read and changed.
            QPainter p(&qt);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.setClipRect(c.clip);
            p.drawImage(c.target, picture, c.source);
        }
        // Exactly the pixels whose centres lie in the target and the clip are written.
        const QRect centres(QPoint(int(std::lround(c.target.left())), int(std::lround(c.target.top()))),
            QPoint(int(std::lround(c.target.right())) - 1, int(std::lround(c.target.bottom())) - 1));
        // The inset case spans 37.3 to 627.7 across: rounding gives columns 37 to 627, whose
        // centres 37.5 and 627.5 are both inside. QRect's corner points are inclusive, hence the
        // -1 above.
        const QRect written = centres.intersected(c.clip).intersected(all);
        int outside = 0;
        for (int y = 0; y < all.height(); ++y) {
            for (int x = 0; x < all.width(); ++x) {
                const bool inside = written.contains(x, y);
                // Counts errors both ways: a pixel missed inside the area and one written outside
                // it.
                if ((qAlpha(ours[0].pixel(x, y)) == 255) != inside)
                    ++outside;
                // Compared with Qt's only where Qt painted too (its edges round on
                // their own).
                if (!inside || qAlpha(qt.pixel(x, y)) != 255)
                    qt.setPixel(x, y, 0), ours[0].setPixel(x, y, 0);
            }
        }
        EXPECT_EQ(outside, 0);
        // Pixels left out of the comparison are 0 in both images by now and add no difference.
        EXPECT_LE(test::maxChannelDifference(ours[0], qt), 2);
    }
}

TEST(BilinearScaling, AFlatPictureStaysFlatAndOnlyOpaquePicturesAreDrawn)
{
    QImage flat(QSize(300, 200), QImage::Format_RGB32);
    flat.fill(qRgb(201, 17, 96));
    QImage canvas = emptyCanvas(QSize(400, 300));
    ASSERT_TRUE(drawOpaqueImageBilinear(
        canvas, QRectF(3.3, 4.4, 377.7, 251.1), flat, QRectF(0.5, 0.5, 299, 199), canvas.rect(), VectorCode::best));
    // The target spans 3.3 to 381 across and 4.4 to 255.5 down, so columns 3 to 380 and rows 4 to
    // 254 have their centres inside. Row 255 has its centre on the edge and is not checked.
    for (int y = 4; y < 255; ++y) {
        // Blending equal neighbours has to give back the exact value. qRgb() sets alpha to 255, so
        // a pixel left transparent fails too.
        for (int x = 3; x < 381; ++x)
            ASSERT_EQ(canvas.pixel(x, y), qRgb(201, 17, 96)) << x << "," << y;
    }

    // What it does not draw it leaves alone, and says so.
    const QImage translucent = flat.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage untouched = emptyCanvas(QSize(50, 50));
    const QImage before = untouched;
    // The format decides, not the pixels: this picture was converted from an opaque one, yet it is
    // refused.
    EXPECT_FALSE(drawOpaqueImageBilinear(
        untouched, QRectF(0, 0, 50, 50), translucent, QRectF(0, 0, 300, 200), untouched.rect()));
    // Same format as the picture drawn above, but only one pixel wide.
    EXPECT_FALSE(drawOpaqueImageBilinear(
        untouched, QRectF(0, 0, 50, 50), flat.copy(0, 0, 1, 200), QRectF(0, 0, 1, 200), untouched.rect()));
    EXPECT_FALSE(
        drawOpaqueImageBilinear(untouched, QRectF(0, 0, 0, 50), flat, QRectF(0, 0, 300, 200), untouched.rect()));
    EXPECT_TRUE(untouched == before);
}
