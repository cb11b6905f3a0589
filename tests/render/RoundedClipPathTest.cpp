/*
 * Checks the path made from a rectangle and a radius: a radius of at least half the shorter side
 * less 0.5 gives a centred circle, a smaller one a rectangle with rounded corners.
 */
#include "render/compose/RoundedClipPath.h"

#include <gtest/gtest.h>

using namespace ombrix::render;

TEST(RoundedClipPath, CirclesRoundedRectanglesAndSquareCorners)
{
    const struct {
        QRectF rect;
        double radius;
        bool circle;
    } cases[] = {
        { { 0, 0, 160, 90 }, 999, true }, // a circle on a 16:9 rectangle, not a pill
        { { 0, 0, 100, 100 }, 999, true },
        { { 0, 0, 160, 90 }, 44.5, true }, // m / 2 - 0.5
        { { 0, 0, 160, 90 }, 44.4, false },
        { { 0, 0, 100, 100 }, 49.5, true },
        { { 0, 0, 160, 90 }, 12, false },
        { { 0, 0, 160, 90 }, -5, false },
    };
    for (const auto &c : cases) {
        const QPainterPath path = roundedClipPath(c.rect, c.radius);
        const QRectF bounds = path.boundingRect();
        const double m = std::min(c.rect.width(), c.rect.height());
        if (c.circle) {
            EXPECT_NEAR(bounds.width(), m, 1e-6) << c.radius;
            EXPECT_NEAR(bounds.height(), m, 1e-6) << c.radius;
            EXPECT_NEAR(bounds.center().x(), c.rect.center().x(), 1e-6) << c.radius;
            // Tells a circle from a square with equal bounds: for m = 90 the point lies 44 right
            // and 44 down, about 62 from the centre and so beyond the radius of 45.
            EXPECT_FALSE(path.contains(QPointF(c.rect.center().x() + m / 2 - 1, c.rect.center().y() + m / 2 - 1)));
        } else {
            EXPECT_EQ(bounds, c.rect) << c.radius;
            // A negative radius counts as 0, so for -5 the corner point must be inside.
            const double r = std::max(c.radius, 0.0);
            // A corner point is outside exactly when the corner is rounded.
            EXPECT_EQ(path.contains(QPointF(0.3, 0.3)), r < 1) << c.radius;
            EXPECT_TRUE(path.contains(QPointF(c.rect.center().x(), 0.5))) << c.radius;
        }
        EXPECT_EQ(path.fillRule(), Qt::WindingFill);
    }
}
