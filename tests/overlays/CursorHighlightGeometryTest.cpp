/*
 * Checks the numbers behind the drawn cursor: the arrow and its outline path, the ring with its
 * halo, and the fading trail copies. The functions under test turn a position, a size or a factor
 * into plain values, so nothing has to be rendered. The arrow's frame is the input for the outline
 * path, and the first test follows that chain to show that the tip ends up on the pointer.
 */
#include "model/CursorHighlightGeometry.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ombrix::model;

namespace {
// Products such as 0.32 * 34 are not exact in binary, so results are compared within this margin.
constexpr double kTolerance = 1e-9;
}

TEST(CursorArrowGeometry, TipLandsOnThePointerAndStrokesFollowTheSize)
{
    // The second pointer has fractional coordinates, so rounding to whole pixels would show up.
    for (const QPointF pointer : { QPointF(0, 0), QPointF(100.5, 37.25) }) {
        const CursorArrowGeometry arrow = cursorArrowGeometry(pointer);
        EXPECT_NEAR(arrow.tip.x(), pointer.x(), kTolerance);
        EXPECT_NEAR(arrow.tip.y(), pointer.y(), kTolerance);
        // 34 is the size used when the caller passes none.
        EXPECT_NEAR(arrow.frame.width(), 34, kTolerance);
        EXPECT_NEAR(arrow.frame.height(), 34, kTolerance);
        // The frame's centre sits 0.32 n right of and 0.44 n below the pointer.
        EXPECT_NEAR(arrow.frame.center().x() - pointer.x(), 0.32 * 34, kTolerance);
        // Both offsets follow from the outline's first point at (0.18, 0.06) of the frame: 0.5 -
        // 0.18 = 0.32 and 0.5 - 0.06 = 0.44. Moving that point in the shape means changing them as
        // well, or the tip leaves the pointer.
        EXPECT_NEAR(arrow.frame.center().y() - pointer.y(), 0.44 * 34, kTolerance);
        // The outline starts at the tip.
        const QPainterPath shape = cursorPointerShape(arrow.frame);
        EXPECT_NEAR(shape.elementAt(0).x, pointer.x(), kTolerance);
        EXPECT_NEAR(shape.elementAt(0).y, pointer.y(), kTolerance);
    }
    const CursorArrowGeometry arrow = cursorArrowGeometry({});
    // 4.08 is 0.12 of 34 and 1.19 is 0.035 of 34. At size 10 the same shares would give only 1.2
    // and 0.35, so the minimum widths of 2.2 and 0.8 apply below.
    EXPECT_NEAR(arrow.outlineWidth, 4.08, kTolerance);
    EXPECT_NEAR(arrow.innerStrokeWidth, 1.19, kTolerance);
    EXPECT_NEAR(arrow.fillAlpha, 0.96, kTolerance);
    EXPECT_NEAR(arrow.outlineAlpha, 0.96, kTolerance);
    EXPECT_NEAR(arrow.innerStrokeAlpha, 0.7, kTolerance);
    // Small arrows keep their minimum stroke widths.
    const CursorArrowGeometry small = cursorArrowGeometry({}, 10);
    EXPECT_NEAR(small.outlineWidth, 2.2, kTolerance);
    EXPECT_NEAR(small.innerStrokeWidth, 0.8, kTolerance);
}

TEST(CursorPointerShape, OutlinePointsAreFractionsOfTheFrame)
{
    // The frame is off the origin and twice as high as wide, so a forgotten offset or swapped axes
    // cannot go unnoticed.
    const QPainterPath shape = cursorPointerShape(QRectF(10, 20, 100, 200));
    // move, 3 lines, quadratic curve (as a cubic: 3 elements), 2 lines, close.
    const struct {
        double x;
        double y;
    } corners[] = { { 0.18, 0.06 }, { 0.18, 0.86 }, { 0.40, 0.64 }, { 0.56, 0.94 } };
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(shape.elementAt(i).x, 10 + corners[i].x * 100, kTolerance) << i;
        EXPECT_NEAR(shape.elementAt(i).y, 20 + corners[i].y * 200, kTolerance) << i;
    }
    // The curve ends at (0.66, 0.90) and the outline goes on to (0.51, 0.60) and (0.82, 0.60).
    EXPECT_NEAR(shape.elementAt(6).x, 10 + 0.66 * 100, kTolerance);
    // The curve fills elements 4 to 6. The first two are its control points and are not checked;
    // element 6 is where it ends.
    EXPECT_NEAR(shape.elementAt(6).y, 20 + 0.90 * 200, kTolerance);
    EXPECT_NEAR(shape.elementAt(7).x, 10 + 0.51 * 100, kTolerance);
    EXPECT_NEAR(shape.elementAt(8).x, 10 + 0.82 * 100, kTolerance);
    EXPECT_NEAR(shape.elementAt(8).y, 20 + 0.60 * 200, kTolerance);
    EXPECT_TRUE(shape.contains(QPointF(10 + 0.3 * 100, 20 + 0.5 * 200)));
    // The closing edge runs from (0.82, 0.60) back to the tip at (0.18, 0.06). At height 0.3 it is
    // at about x = 0.46, so 0.7 lies to the right of it and outside.
    EXPECT_FALSE(shape.contains(QPointF(10 + 0.7 * 100, 20 + 0.3 * 200)));
}

TEST(CursorRingGeometry, HaloAndRingFollowTheDiameter)
{
    // The halo is 1.35 times as wide as the ring, and its line is 0.32 of the diameter but at
    // least 6: 30 gives 9.6, while 10 would give 3.2 and gets 6.
    const struct {
        double d;
        double haloDiameter;
        double haloWidth;
    } cases[] = { { 30, 40.5, 9.6 }, { 10, 13.5, 6 }, { 50, 67.5, 16 } };
    for (const auto &c : cases) {
        const CursorRingGeometry ring = cursorRingGeometry(c.d);
        EXPECT_NEAR(ring.haloDiameter, c.haloDiameter, kTolerance) << c.d;
        EXPECT_NEAR(ring.haloLineWidth, c.haloWidth, kTolerance) << c.d;
        EXPECT_NEAR(ring.ringDiameter, c.d, kTolerance);
        // From here on, apart from the ring's own diameter, the values are the same for every
        // size.
        EXPECT_NEAR(ring.haloAlpha, 0.28, kTolerance);
        EXPECT_NEAR(ring.haloBlurRadius, 7, kTolerance);
        EXPECT_NEAR(ring.ringLineWidth, 2, kTolerance);
        EXPECT_NEAR(ring.ringAlpha, 0.9, kTolerance);
        EXPECT_NEAR(ring.ringShadowAlpha, 0.45, kTolerance);
        EXPECT_NEAR(ring.ringShadowRadius, 4, kTolerance);
    }
}

TEST(CursorTrailCopies, ThreeShrinkingFadingCopies)
{
    const QList<CursorTrailCopy> full = cursorTrailCopies(1);
    ASSERT_EQ(full.size(), 3);
    // Each copy is 0.06 smaller and 0.07 fainter than the one before, and one sixtieth of a second
    // further off.
    const double scales[] = { 0.82, 0.76, 0.70 };
    const double opacities[] = { 0.28, 0.21, 0.14 };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(full[i].index, i + 1);
        EXPECT_NEAR(full[i].timeOffset, (i + 1) / 60.0, kTolerance);
        EXPECT_NEAR(full[i].scale, scales[i], kTolerance);
        EXPECT_NEAR(full[i].opacity, opacities[i], kTolerance);
    }
    // The factor scales only the opacity, 0.28 * 0.5 = 0.14, and does not lower the number of
    // copies.
    const QList<CursorTrailCopy> half = cursorTrailCopies(0.5);
    ASSERT_EQ(half.size(), 3);
    EXPECT_NEAR(half[0].opacity, 0.14, kTolerance);
    EXPECT_TRUE(cursorTrailCopies(0).isEmpty());
    EXPECT_TRUE(cursorTrailCopies(-1).isEmpty());
    // NaN has to be ruled out by asking whether the factor is above 0; a check for 0 or less would
    // let it through.
    EXPECT_TRUE(cursorTrailCopies(std::numeric_limits<double>::quiet_NaN()).isEmpty());
}
