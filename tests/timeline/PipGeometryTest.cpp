/*
 * Checks the arithmetic that places an overlay on the canvas, mostly as tables of input and
 * expected rectangle. Frames are normalized, with each side of the canvas counted as 1, and are
 * multiplied by a canvas size for display. Dropping and menu placement use a margin of 0.04;
 * moving, resizing and size presets stop at the edges themselves.
 */
#include "editor/canvas/PipGeometry.h"

#include <gtest/gtest.h>

#include <numbers>

using namespace ombrix;
using namespace ombrix::editor;
using model::VideoOverlayClip;

namespace {

// Compares within 1e-9, because sums such as 0.96 - 0.3 are not exact in floating point; the trace
// names the case that failed.
void expectRect(const QRectF &got, const QRectF &want, const char *what)
{
    SCOPED_TRACE(what);
    EXPECT_NEAR(got.x(), want.x(), 1e-9);
    EXPECT_NEAR(got.y(), want.y(), 1e-9);
    EXPECT_NEAR(got.width(), want.width(), 1e-9);
    EXPECT_NEAR(got.height(), want.height(), 1e-9);
}

VideoOverlayClip clipAt(const QRectF &frame, double radius = 16)
{
    VideoOverlayClip clip;
    clip.id = QUuid::createUuid();
    clip.normalizedFrame = frame;
    clip.cornerRadius = radius;
    return clip;
}

} // namespace

// Each axis snaps on its own. In the centre row, 0.37 + 0.15 = 0.52 is pulled to 0.5, which puts
// the left edge at 0.35. The result is then held inside: 0.04 + 0.98 would reach 1.02, so that row
// ends at 0.02.
TEST(PipGeometry, DropSnapsToMarginsAndCentreAndStaysInside)
{
    struct Case {
        const char *what;
        QRectF live;
        QRectF dropped;
    };
    const Case cases[] = {
        { "minX 0.02 snaps to the margin", { 0.02, 0.5, 0.3, 0.2 }, { 0.04, 0.5, 0.3, 0.2 } },
        { "maxX 0.97 snaps its right edge to 0.96", { 0.67, 0.5, 0.3, 0.2 }, { 0.66, 0.5, 0.3, 0.2 } },
        { "near the centre centres", { 0.37, 0.5, 0.3, 0.2 }, { 0.35, 0.5, 0.3, 0.2 } },
        { "elsewhere it stays", { 0.2, 0.5, 0.3, 0.2 }, { 0.2, 0.5, 0.3, 0.2 } },
        { "vertically alike", { 0.5, 0.01, 0.2, 0.3 }, { 0.5, 0.04, 0.2, 0.3 } },
        { "bottom edge", { 0.5, 0.68, 0.2, 0.3 }, { 0.5, 0.66, 0.2, 0.3 } },
        { "vertical centre", { 0.5, 0.38, 0.2, 0.3 }, { 0.5, 0.35, 0.2, 0.3 } },
        // Snapping it to the margin would push it past the right edge.
        { "a 0.98 overlay stays inside", { 0, 0.5, 0.98, 0.2 }, { 0.02, 0.5, 0.98, 0.2 } },
        { "wider than the canvas sits at 0", { 0, 0, 1.2, 1.1 }, { 0, 0, 1.2, 1.1 } },
    };
    for (const Case &c : cases) {
        const QRectF dropped = pip::snappedFrame(c.live);
        expectRect(dropped, c.dropped, c.what);
        // An overlay wider than the canvas cannot meet these bounds. The 1e-12 allows for rounding
        // in left plus width.
        if (c.live.width() <= 1) {
            EXPECT_GE(dropped.left(), 0) << c.what;
            EXPECT_LE(dropped.right(), 1 + 1e-12) << c.what;
        }
    }
}

TEST(PipGeometry, MoveKeepsTheFrameInsideTheCanvas)
{
    const QRectF anchor(0.5, 0.5, 0.3, 0.2);
    // The position is limited to 1 less the size, here 1 - 0.3 = 0.7 across and 1 - 0.2 = 0.8
    // down.
    expectRect(pip::movedFrame(anchor, 0.1, -0.1), { 0.6, 0.4, 0.3, 0.2 }, "inside");
    expectRect(pip::movedFrame(anchor, 5, 5), { 0.7, 0.8, 0.3, 0.2 }, "past the bottom right");
    expectRect(pip::movedFrame(anchor, -5, -5), { 0, 0, 0.3, 0.2 }, "past the top left");
}

TEST(PipGeometry, ResizeKeepsTheOppositeCornerAndNeverSnaps)
{
    using pip::Corner;
    struct Case {
        const char *what;
        Corner corner;
        double dx, dy;
        QRectF want;
    };
    // Its right edge is at 0.6 and its bottom at 0.5, so topLeft dragged far inwards ends at 0.6 -
    // 0.05 = 0.55 and 0.5 - 0.05 = 0.45. In the last row the right edge reaches 0.95, only 0.01
    // from the margin line, and stays there.
    const QRectF o(0.2, 0.2, 0.4, 0.3);
    const Case cases[] = {
        { "topLeft stops at 0.05", Corner::topLeft, 2, 2, { 0.55, 0.45, 0.05, 0.05 } },
        { "topLeft stops at the edge", Corner::topLeft, -1, -1, { 0, 0, 0.6, 0.5 } },
        { "bottomRight stops at the edge", Corner::bottomRight, 3, 3, { 0.2, 0.2, 0.8, 0.8 } },
        { "bottomRight stops at 0.05", Corner::bottomRight, -3, -3, { 0.2, 0.2, 0.05, 0.05 } },
        { "topRight", Corner::topRight, 0.1, -0.1, { 0.2, 0.1, 0.5, 0.4 } },
        { "bottomLeft", Corner::bottomLeft, -0.1, 0.1, { 0.1, 0.2, 0.5, 0.4 } },
        // Close to the margin it does not snap.
        { "no snap", Corner::bottomRight, 0.35, 0.01, { 0.2, 0.2, 0.75, 0.31 } },
    };
    for (const Case &c : cases)
        expectRect(pip::resizedFrame(c.corner, o, c.dx, c.dy), c.want, c.what);
}

TEST(PipGeometry, DisplayScaleAndShape)
{
    // A first argument of true gives full size whatever the second is; otherwise the second is
    // kept between 0.1 and 1.
    EXPECT_EQ(pip::displayScale(true, 0.05), 1);
    EXPECT_DOUBLE_EQ(pip::displayScale(false, 0.05), 0.1);
    EXPECT_DOUBLE_EQ(pip::displayScale(false, 0.6), 0.6);
    EXPECT_EQ(pip::displayScale(false, 1.7), 1);

    // One tenth of the size, about the same centre.
    expectRect(pip::displayedRect({ 0.4, 0.4, 0.2, 0.2 }, { 1000, 500 }, 0.1), { 490, 245, 20, 10 }, "scaled");

    // The export's shape: a radius of 999, or of at least half the shorter side less
    // 0.5, is the circle of the shorter side (not an ellipse filling the rectangle).
    const QRectF wide(0, 0, 200, 100);
    // Half the shorter side is 50, so 49.5 sits exactly on the limit.
    for (double radius : { 999.0, 49.5, 60.0 }) {
        const QRectF bounds = pip::overlayShape(wide, radius).boundingRect();
        expectRect(bounds, { 50, 0, 100, 100 }, "circle");
    }
    const QPainterPath rounded = pip::overlayShape(wide, 20);
    expectRect(rounded.boundingRect(), wide, "rounded rectangle");
    // With radius 20 the corner's arc is centred on (20, 20); (1, 1) is about 26.9 away and so is
    // cut off.
    EXPECT_FALSE(rounded.contains(QPointF(1, 1)));
    EXPECT_TRUE(rounded.contains(QPointF(25, 25)));
}

TEST(PipGeometry, MenuEditsOfTheStoredClip)
{
    VideoOverlayClip wide = clipAt({ 0.01, 0.3, 0.98, 0.2 });
    // Keeping the right margin would need x = 0.96 - 0.98 = -0.02, so the frame is held at 0.
    pip::applyPlacement(wide, pip::Placement::topRight);
    expectRect(wide.normalizedFrame, { 0, 0.04, 0.98, 0.2 }, "top-right of a 0.98 overlay");

    struct Placed {
        pip::Placement placement;
        QRectF want;
    };
    for (const Placed &p : { Placed { pip::Placement::bottomLeft, { 0.04, 0.76, 0.3, 0.2 } },
             Placed { pip::Placement::bottomRight, { 0.66, 0.76, 0.3, 0.2 } },
             Placed { pip::Placement::topLeft, { 0.04, 0.04, 0.3, 0.2 } } }) {
        VideoOverlayClip clip = clipAt({ 0.3, 0.3, 0.3, 0.2 });
        pip::applyPlacement(clip, p.placement);
        expectRect(clip.normalizedFrame, p.want, "placement");
    }

    VideoOverlayClip round = clipAt({ 0.35, 0.4, 0.3, 0.2 });
    // The frame covers 300 × 100 of the canvas; a circle needs 100 × 100, so the width shrinks to
    // 100 / 1000 = 0.1 about the centre 0.5. The stored 500 is far above half the side, which
    // overlayShape() turns into a circle.
    pip::applyCornerRadius(round, 999, { 1000, 500 }, pip::displayedRect(round.normalizedFrame, { 1000, 500 }));
    expectRect(round.normalizedFrame, { 0.45, 0.4, 0.1, 0.2 }, "circle about the centre");
    EXPECT_EQ(round.cornerRadius, 500);

    VideoOverlayClip small = clipAt({ 0.1, 0.1, 0.04, 0.03 });
    const QSizeF canvas(1000, 1000);
    // The radius is limited to half the shorter side, 30 / 2 = 15.
    pip::applyCornerRadius(small, 32, canvas, pip::displayedRect(small.normalizedFrame, canvas)); // 40 x 30
    EXPECT_EQ(small.cornerRadius, 15);
    pip::applyCornerRadius(small, 0, canvas, pip::displayedRect(small.normalizedFrame, canvas));
    EXPECT_EQ(small.cornerRadius, 0);
    expectRect(small.normalizedFrame, { 0.1, 0.1, 0.04, 0.03 }, "radius keeps the frame");

    VideoOverlayClip corner = clipAt({ 0.85, 0.85, 0.1, 0.1 });
    // Growing about the centre would put the right edge at 0.9 + 0.12 = 1.02, so the frame moves
    // back to 1 - 0.24 = 0.76. The radius stays at the 16 that clipAt() gave.
    pip::applySizePreset(corner, 0.24);
    expectRect(corner.normalizedFrame, { 0.76, 0.76, 0.24, 0.24 }, "medium at (0.9, 0.9)");
    EXPECT_EQ(corner.cornerRadius, 16);
}

TEST(PipGeometry, OptionLabels)
{
    QStringList radii;
    for (const auto &o : pip::cornerRadiusOptions())
        radii << o.label;
    EXPECT_EQ(radii.join(u'|'), QStringLiteral("0pt|8pt|16pt|24pt|32pt|Round (circle)"));
    QStringList rotations;
    for (const auto &o : pip::rotationOptions())
        rotations << o.label;
    // The minus is U+2212, not a hyphen. The order matters too, as the next check reads entry 1, a
    // quarter turn in radians.
    EXPECT_EQ(rotations.join(u'|'), QStringLiteral("Reset|\u221290\u00b0|+90\u00b0|180\u00b0"));
    EXPECT_DOUBLE_EQ(pip::rotationOptions()[1].value, -std::numbers::pi / 2);
    QStringList sizes;
    for (const auto &o : pip::sizeOptions())
        sizes << o.label;
    EXPECT_EQ(sizes.join(u'|'), QStringLiteral("Small (16%)|Medium (24%)|Large (32%)|Extra Large (44%)"));
    QStringList blurs;
    for (const auto &o : pip::backgroundBlurOptions())
        blurs << o.label;
    EXPECT_EQ(blurs.join(u'|'), QStringLiteral("Off|Soft (50%)|Heavy (100%)"));
}
