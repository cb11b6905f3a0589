/*
 * Exercises image drawing helpers by painting onto small in-memory canvases and reading pixels
 * back. Geometry results are compared with rectangles worked out by hand, while painting is judged
 * by alpha and colour at chosen points. Shadows and row-banded drawing are also produced the
 * direct way and the two pictures compared: shadows to within a few levels, bands exactly. Bad
 * input such as NaN, zero sizes and empty crops is covered along with the normal cases.
 */
#include "render/compose/ImageBlocks.h"
#include "ImageDifference.h"
#include "render/compose/OffscreenLayer.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ombrix;
using namespace ombrix::render;
using Kind = model::VideoOverlayClip::MediaKind;

namespace {

// QImage leaves new pixels uninitialised, so the fill is what makes untouched areas read as
// transparent.
QImage canvas(QSize size, const QColor &fill = Qt::transparent)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

} // namespace

TEST(ImageBlocks, ColoursAreClampedSrgb)
{
    EXPECT_EQ(srgbColor(1, 0.5, 0, 1), QColor::fromRgbF(1, 0.5f, 0, 1));
    // 2 is cut to 1, while -1 and NaN both become 0.
    EXPECT_EQ(srgbColor(2, -1, std::numeric_limits<double>::quiet_NaN(), 0.5), QColor::fromRgbF(1, 0, 0, 0.5f));
    EXPECT_EQ(
        srgbColor(model::VideoOverlayClip::BorderColor { 0.2, 0.4, 0.6, 1 }), QColor::fromRgbF(0.2f, 0.4f, 0.6f, 1));
}

TEST(ImageBlocks, RoundedRectanglesAndTheirEdges)
{
    // A negative or NaN radius gives square corners: the corner pixel is filled.
    for (const double radius : { -4.0, 0.0, std::numeric_limits<double>::quiet_NaN() }) {
        QImage image = canvas({ 20, 20 });
        QPainter painter(&image);
        fillRoundedRect(painter, Qt::white, QRectF(0, 0, 20, 20), radius);
        painter.end();
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 255) << radius;
    }
    // A radius of 100 is more than half of either side, yet the path must still span exactly the
    // 10 by 40 rectangle.
    EXPECT_EQ(roundedRectPath(QRectF(0, 0, 10, 40), 100).boundingRect(), QRectF(0, 0, 10, 40));

    // An image drawn inside a rounded shape keeps an antialiased edge along the curve.
    QImage source = canvas({ 40, 40 }, Qt::red);
    QImage image = canvas({ 40, 40 });
    QPainter painter(&image);
    drawImageInShape(painter, source, QRectF(0, 0, 40, 40), roundedRectPath(QRectF(0, 0, 40, 40), 16));
    painter.end();
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(image.pixel(20, 20), qRgba(255, 0, 0, 255));
    bool intermediate = false;
    // Walks the diagonal from the corner. With radius 16 the curve crosses it at 16 - 16 / 1.414,
    // about 4.7, so pixel (4, 4) is partly covered. The limits 10 and 245 leave out nearly empty
    // and nearly full pixels.
    for (int i = 0; i < 16; ++i) {
        const int alpha = qAlpha(image.pixel(i, i));
        intermediate = intermediate || (alpha > 10 && alpha < 245);
    }
    EXPECT_TRUE(intermediate) << "the rounded corner's edge is antialiased";
}

TEST(ImageBlocks, CropRegions)
{
    const QSizeF size(200, 100);
    // Crops are fractions of the image: 0.25 of 200 and 0.5 of 100 start the region at (50, 50).
    // In the last case the width of 0.02 pixels is raised to 1, so the start moves back from
    // 199.98 to 199.
    const struct {
        std::optional<QRectF> crop;
        QRectF region;
    } cases[] = {
        { std::nullopt, { 0, 0, 200, 100 } }, { QRectF(0.25, 0.5, 0.5, 0.5), { 50, 50, 100, 50 } },
        { QRectF(0.3, 0.2, 0, 0.5), { 0, 0, 200, 100 } }, // zero width: ignored
        { QRectF(0.3, 0.2, 0.5, 0), { 0, 0, 200, 100 } },
        { QRectF(0.5, 0.5, 0.001, 0.5), { 100, 50, 1, 50 } }, // under a pixel: one pixel
        { QRectF(0.9999, 0, 0.0001, 1), { 199, 0, 1, 100 } }, // kept inside the image
    };
    for (const auto &c : cases)
        EXPECT_EQ(cropSourceRect(size, c.crop), c.region) << (c.crop ? c.crop->x() : -1);

    // The crop fills the target exactly: left half red, right half blue; crop the right.
    QImage picture = canvas({ 20, 10 }, Qt::red);
    for (int y = 0; y < 10; ++y)
        for (int x = 10; x < 20; ++x)
            picture.setPixel(x, y, qRgba(0, 0, 255, 255));
    QImage target = canvas({ 30, 30 });
    QPainter painter(&target);
    // The target spans x from -10 to 20 and y from 5 to 25, so (5, 15) is inside while (25, 15)
    // and (5, 2) must stay untouched.
    placeCroppedImage(painter, picture, QRectF(-10, 5, 30, 20), QRectF(0.5, 0, 0.5, 1));
    painter.end();
    EXPECT_EQ(target.pixel(5, 15), qRgba(0, 0, 255, 255));
    EXPECT_EQ(qAlpha(target.pixel(25, 15)), 0);
    EXPECT_EQ(qAlpha(target.pixel(5, 2)), 0);
}

TEST(ImageBlocks, AspectFillForVideoAndFitForImages)
{
    const QRectF target(10, 10, 100, 100);
    // Fill takes the larger scale, fit the smaller. Here those are 1 and 0.5, so video is 200 by
    // 100 and spills 50 past each side, while images are 100 by 50, centred at y 10 + 25 = 35.
    EXPECT_EQ(aspectRect(Kind::video, { 200, 100 }, target), QRectF(-40, 10, 200, 100));
    EXPECT_EQ(aspectRect(Kind::image, { 200, 100 }, target), QRectF(10, 35, 100, 50));
    EXPECT_EQ(aspectRect(Kind::logo, { 200, 100 }, target), QRectF(10, 35, 100, 50));
    // With no usable ratio, from a zero or NaN size or a flat target, the target comes back
    // unchanged.
    EXPECT_EQ(aspectRect(Kind::video, { 0, 100 }, target), target);
    EXPECT_EQ(aspectRect(Kind::image, { 200, 100 }, QRectF(0, 0, 100, 0)), QRectF(0, 0, 100, 0));
    EXPECT_EQ(aspectRect(Kind::image, { std::numeric_limits<double>::quiet_NaN(), 1 }, target), target);
}

TEST(ImageBlocks, ShadowsAndMasks)
{
    const QRectF rect(40, 30, 120, 80);
    const QImage none = dropShadowImage(rect, 12, 0, 10, { 0, 6 }, { 200, 150 });
    // Checked first because an empty image would give the loops nothing to scan and pass the ink
    // check.
    ASSERT_EQ(none.size(), QSize(200, 150));
    bool anyInk = false;
    for (int y = 0; y < none.height(); ++y)
        for (int x = 0; x < none.width(); ++x)
            anyInk = anyInk || qAlpha(none.pixel(x, y)) != 0;
    EXPECT_FALSE(anyInk) << "opacity 0 gives a transparent canvas";

    // The stretched shadow matches a shadow blurred at this very size.
    const struct {
        QRectF rect;
        double radius;
        double blur;
    } shapes[] = { { rect, 12, 10 }, { QRectF(20.5, 10.25, 150, 120), 0, 4 }, { QRectF(60, 50, 30, 20), 8, 12 } };
    for (const auto &s : shapes) {
        const QImage fast = dropShadowImage(s.rect, s.radius, 0.6, s.blur, { 3, 6 }, { 200, 150 });
        QImage exact = canvas({ 200, 150 });
        {
            QPainter painter(&exact);
            painter.setOpacity(0.6);
            OffscreenLayer layer(QRectF(0, 0, 200, 150), 1);
            // The shape is offset first, then blurred in opaque black; the 0.6 opacity is set on
            // the outer painter.
            layer.painter().fillPath(roundedRectPath(s.rect.translated(3, 6), s.radius), Qt::black);
            layer.blur(s.blur);
            layer.drawInto(painter);
        }
        // A rectangle off the pixel grid resamples the picture and the corners'
        // antialiasing differs: a few levels of 255, where a wrong slice costs dozens.
        EXPECT_LE(test::maxChannelDifference(fast, exact), 10) << s.rect.width();
    }

    QImage picture = canvas({ 10, 10 }, Qt::green);
    QImage mask = canvas({ 10, 10 });
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 5; ++x)
            mask.setPixel(x, y, qRgba(0, 0, 0, 255));
    // The mask is black yet the result stays green, so its alpha alone matters. Columns 2 and 7
    // lie clear of the mask's edge, which is at 5 of 10, or 6 if stretched to 12.
    const QImage masked = maskedImage(picture, mask, { 12, 10 });
    EXPECT_EQ(masked.size(), QSize(12, 10));
    EXPECT_EQ(masked.pixel(2, 5), qRgba(0, 255, 0, 255));
    EXPECT_EQ(qAlpha(masked.pixel(7, 5)), 0);
}

TEST(ImageBlocks, StrongDownscalesAverage)
{
    // Fine stripes average to grey when shrunk a lot instead of aliasing to one colour.
    QImage stripes = canvas({ 400, 40 });
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 400; ++x)
            stripes.setPixel(x, y, x % 2 ? qRgba(255, 255, 255, 255) : qRgba(0, 0, 0, 255));
    const QImage small = scaledImage(stripes, { 40, 4 });
    ASSERT_EQ(small.size(), QSize(40, 4));
    // Each output column covers ten source columns, five black and five white, so the mean is
    // 127.5. Picking single pixels would give 0 or 255.
    EXPECT_NEAR(qRed(small.pixel(20, 2)), 128, 8);
    EXPECT_EQ(scaledImage(stripes, { 0, 4 }), QImage());
    EXPECT_EQ(scaledImage(stripes, { 300, 30 }).size(), QSize(300, 30));
}

// Banded drawing paints what one drawImage call paints, pixel for pixel: smooth and
// plain scaling up and down, fractional targets and sources, an opaque and a
// translucent picture, under a clip and a whole-pixel translation.
TEST(ImageBlocks, RowBandsPaintWhatOneDrawImagePaints)
{
    QImage picture(QSize(700, 420), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < picture.height(); ++y) {
        // setPixel stores the value as given in this format, so the colour has to be premultiplied
        // first. Alpha runs from 128 to 255.
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qPremultiply(qRgba((x * 7 + y) % 256, (y * 5) % 256, (x ^ y) % 256, 128 + x % 128)));
    }
    const QImage opaque = picture.convertToFormat(QImage::Format_RGB32);
    struct Case {
        const char *name;
        QRectF target;
        QRectF source;
        bool smooth = true;
        std::optional<QRect> clip;
        QPoint translation;
    };
    const Case cases[] = {
        { "inset, smooth", QRectF(37.3, 21.6, 590.4, 332.1), QRectF(0, 0, 700, 420) },
        { "zoomed crop, smooth", QRectF(-120.5, -60.25, 1100.7, 640.3), QRectF(133.2, 71.9, 301.5, 180.4) },
        { "stretched strip, plain", QRectF(10, 5, 600, 390), QRectF(90, 0, 2, 420), false },
        { "under a clip", QRectF(12.7, 3.2, 610, 380.9), QRectF(0, 0, 700, 420), true, QRect(40, 30, 500, 301) },
        { "translated", QRectF(5.5, 8.25, 580, 350), QRectF(0, 0, 700, 420), true, std::nullopt, QPoint(7, -3) },
    };
    const QImage *const pictures[] = { &picture, &opaque };
    for (const QImage *image : pictures) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            QImage one(QSize(640, 400), QImage::Format_RGB32);
            one.fill(qRgb(20, 90, 160));
            QImage banded = one;
            // Both canvases get the same background, hint, translation and clip, so a difference
            // can come only from the draw call.
            for (QImage *canvas : { &one, &banded }) {
                QPainter p(canvas);
                p.setRenderHint(QPainter::SmoothPixmapTransform, c.smooth);
                p.translate(c.translation);
                if (c.clip)
                    p.setClipRect(*c.clip);
                if (canvas == &one)
                    p.drawImage(c.target, *image, c.source);
                else
                    drawImageInRowBands(p, c.target, *image, c.source);
            }
            EXPECT_TRUE(one == banded);
            // (320, 200) lies inside each target and the clip, so this rules out two canvases that
            // match because nothing was drawn.
            EXPECT_NE(one.pixel(320, 200), qRgb(20, 90, 160));
        }
    }
}
