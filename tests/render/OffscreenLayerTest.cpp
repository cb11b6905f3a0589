/*
 * Checks the blur on small generated images, comparing alpha before and after it, and checks that
 * the bounds reserved for a layer leave room for the blurred, shifted content.
 */
#include "render/compose/OffscreenLayer.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

using namespace ombrix::render;

namespace {

QImage singleDot(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setPixel(side / 2, side / 2, qRgba(255, 255, 255, 255));
    return image;
}

double totalAlpha(const QImage &image)
{
    double total = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            total += qAlpha(image.pixel(x, y));
    }
    return total;
}

} // namespace

TEST(OverlayBlur, SpreadsLikeAGaussianAndKeepsTheInk)
{
    // A bright square so that rounding of the means stays small against the total.
    QImage image(61, 61, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Nine by nine opaque pixels centred on (30, 30), a total alpha of 20655. The 26 clear pixels
    // around them exceed six sigma, so no ink is lost at the border.
    for (int y = 26; y <= 34; ++y) {
        for (int x = 26; x <= 34; ++x)
            image.setPixel(x, y, qRgba(200, 100, 50, 255));
    }
    const double before = totalAlpha(image);
    blurImage(image, 4);
    EXPECT_NEAR(totalAlpha(image), before, before * 0.03);
    // Symmetric about the centre, highest there, fading out by about three sigma.
    const int centre = qAlpha(image.pixel(30, 30));
    EXPECT_EQ(qAlpha(image.pixel(20, 30)), qAlpha(image.pixel(40, 30)));
    EXPECT_EQ(qAlpha(image.pixel(30, 20)), qAlpha(image.pixel(30, 40)));
    EXPECT_GT(centre, qAlpha(image.pixel(26, 30)));
    EXPECT_GT(qAlpha(image.pixel(26, 30)), qAlpha(image.pixel(22, 30)));
    // Row 12 lies 14 pixels above the square, 3.5 sigma.
    EXPECT_LT(qAlpha(image.pixel(30, 30 - 4 - 14)), 3);
    // Premultiplied colour stays within its alpha.
    const QRgb edge = image.pixel(24, 30);
    EXPECT_LE(qRed(edge), qAlpha(edge));
    EXPECT_NEAR(double(qRed(edge)) / qAlpha(edge), 200.0 / 255.0, 0.05);
}

TEST(OverlayBlur, TinyRadiiLeaveTheImageAlone)
{
    QImage image = singleDot(9);
    const QImage original = image;
    blurImage(image, 0.1);
    EXPECT_EQ(image, original);
    // NaN compares false with everything, so a simple "too small" test would let it through.
    blurImage(image, std::nan(""));
    EXPECT_EQ(image, original);
}

TEST(OverlayBlur, LayerBoundsHoldTheBlurAndItsOffset)
{
    const QRectF content(10, 10, 20, 20);
    const QRectF bounds = blurBounds(content, 2, QPointF(0, 3));
    EXPECT_TRUE(bounds.contains(content));
    // The shifted content needs three radii, here 6 pixels, on each side: y from 7 to 39.
    EXPECT_TRUE(bounds.contains(content.translated(0, 3).adjusted(-6, -6, 6, 6)));
}
