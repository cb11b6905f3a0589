/*
 * Checks the arithmetic behind click and gesture marks without painting anything: when a mark
 * shows, how far its animation has run, which layers it consists of and where its point lands
 * inside a crop. Small functions are tested on their own, and clickMarks and interactionMarks,
 * which turn whole lists into marks by time, style and crop, are tested on top of them. Expected
 * layer tables are computed here a second time from the progress and an easing curve, so a changed
 * constant in the geometry has to be changed here as well.
 */
#include "model/InteractionOverlayGeometry.h"
#include "model/CropPointMapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ombrix;
using namespace ombrix::model;
using Kind = CursorInteraction::Kind;
using Shape = OverlayMarkLayer::Shape;
using Style = CursorClickAnimationStyle;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTolerance = 1e-9;

// Without a style the mark follows the overlay's style, which is not the same as Style::none,
// where the mark draws nothing. The fresh id lets a test tell which click a mark came from.
ClickAnnotation click(double time, double cx = 0.5, double cy = 0.5, std::optional<Style> style = std::nullopt)
{
    ClickAnnotation annotation;
    annotation.id = QUuid::createUuid();
    annotation.time = time;
    annotation.cx = cx;
    annotation.cy = cy;
    annotation.animationStyle = style;
    return annotation;
}

CursorInteraction gesture(Kind kind, double start, double end, QPointF from = { 0.5, 0.5 }, QPointF to = { 0.5, 0.5 })
{
    CursorInteraction interaction;
    interaction.id = QUuid::createUuid();
    interaction.kind = kind;
    interaction.startTime = start;
    interaction.endTime = end;
    interaction.startX = from.x();
    interaction.startY = from.y();
    interaction.endX = to.x();
    interaction.endY = to.y();
    return interaction;
}

// {shape, diameter, line width, colour alpha, opacity, blur, shadow alpha, shadow radius, scale}
struct ExpectedLayer {
    Shape shape;
    double diameter;
    double lineWidth;
    double colorAlpha;
    double opacity;
    // From here on the defaults mean no blur, no shadow and no scaling, so a row lists these
    // values only up to the last one that differs.
    double blur = 0;
    double shadowAlpha = 0;
    double shadowRadius = 0;
    double scale = 1;
};

// Compares layers pairwise in list order, so a table has to give them in the order the geometry
// returns them. The fatal size check only leaves this helper; the calling test goes on with its
// next case.
void expectLayers(
    const QList<OverlayMarkLayer> &actual, std::initializer_list<ExpectedLayer> expected, const std::string &where)
{
    ASSERT_EQ(actual.size(), qsizetype(expected.size())) << where;
    int i = 0;
    for (const ExpectedLayer &e : expected) {
        const OverlayMarkLayer &a = actual[i];
        // The label also moves the index on, so the layer has to be fetched before this line.
        const std::string at = where + " layer " + std::to_string(i++);
        EXPECT_EQ(a.shape, e.shape) << at;
        EXPECT_NEAR(a.diameter, e.diameter, kTolerance) << at;
        EXPECT_NEAR(a.lineWidth, e.lineWidth, kTolerance) << at;
        EXPECT_NEAR(a.colorAlpha, e.colorAlpha, kTolerance) << at;
        EXPECT_NEAR(a.opacity, e.opacity, kTolerance) << at;
        EXPECT_NEAR(a.blurRadius, e.blur, kTolerance) << at;
        EXPECT_NEAR(a.shadowAlpha, e.shadowAlpha, kTolerance) << at;
        EXPECT_NEAR(a.shadowRadius, e.shadowRadius, kTolerance) << at;
        EXPECT_NEAR(a.scale, e.scale, kTolerance) << at;
    }
}

// Ease-out curve 1 - (1 - p)^power, fast at first and slow towards the end: p = 0.5 with power 2
// gives 0.75. The clamp keeps a p beyond 1 from handing pow a negative base, which with a
// fractional power yields NaN.
double ease(double p, double power)
{
    return 1 - std::pow(1 - std::clamp(p, 0.0, 1.0), power);
}

} // namespace

// --- Click marks ------------------------------------------------------------------------

TEST(ClickRingLayers, RippleFollowsItsTableAndBrushLooksTheSame)
{
    for (const double p : { 0.0, 0.3, 0.7, 1.0 }) {
        const double e = ease(p, 2.4);
        for (const Style style : { Style::ripple, Style::brush }) {
            expectLayers(clickRingLayers(style, p),
                {
                    { Shape::ring, 28 + 76 * e, std::max(4.5 * (1 - p), 0.4), 1, std::max(0.0, 0.85 - 1.1 * p), 0.5 },
                    { Shape::ring, 22 + 14 * e, std::max(3 * (1 - 0.4 * p), 0.6), 1, std::max(0.0, 1 - 0.85 * p) },
                    { Shape::disc, 9 - 5.5 * e, 0, 1, std::max(0.0, 1 - 1.6 * p), 0, 0.55, 6 },
                },
                "ripple/brush p=" + std::to_string(p));
        }
    }
    // At the end of the window only the inner ring is left.
    const QList<OverlayMarkLayer> end = clickRingLayers(Style::ripple, 1);
    // The outer ring would be at 0.85 - 1.1 = -0.25 and the disc at 1 - 1.6 = -0.6, so both are
    // held at exactly 0. The inner ring keeps 1 - 0.85 = 0.15, with diameter 22 + 14 = 36 and
    // width 3 * 0.6 = 1.8.
    EXPECT_EQ(end[0].opacity, 0);
    EXPECT_NEAR(end[1].opacity, 0.15, kTolerance);
    EXPECT_NEAR(end[1].diameter, 36, kTolerance);
    EXPECT_NEAR(end[1].lineWidth, 1.8, kTolerance);
    EXPECT_EQ(end[2].opacity, 0);
}

TEST(ClickRingLayers, PulseFollowsItsTableAndEndsInvisible)
{
    for (const double p : { 0.0, 0.5, 1.0 }) {
        const double e = ease(p, 2.4);
        expectLayers(clickRingLayers(Style::pulse, p),
            {
                { Shape::disc, 38 + 20 * e, 0, std::max(0.0, 0.24 * (1 - p)), 1, 4 },
                { Shape::ring, 26 + 18 * e, std::max(4 - 2 * p, 1.0), std::max(0.0, 0.88 - 0.92 * p), 1 },
                { Shape::disc, std::max(10 - 4 * p, 4.0), 0, 1, std::max(0.0, 1 - 1.35 * p) },
            },
            "pulse p=" + std::to_string(p));
    }
    // The fade sits in the colour alpha of the first two layers and in the opacity of the third,
    // so only the product tells whether a layer is invisible.
    for (const OverlayMarkLayer &layer : clickRingLayers(Style::pulse, 1))
        EXPECT_EQ(layer.colorAlpha * layer.opacity, 0);
}

TEST(ClickRingLayers, BounceRisesFallsThenFades)
{
    // The first half of the window moves and the second half fades. Scale climbs to 1.5 at p =
    // 0.25 and drops back to 1 at 0.5, both legs easing out: halfway up it is 1 + 0.5 * 0.75 =
    // 1.375, halfway down 1.5 - 0.5 * 0.75 = 1.125. Fade runs from 1 at 0.5 to 0 at 1, so 0.75
    // gives 0.5.
    const struct {
        double p;
        double scale;
        double fade;
    } cases[] = {
        { 0, 1, 1 }, { 0.125, 1.375, 1 }, { 0.25, 1.5, 1 }, { 0.375, 1.125, 1 }, { 0.5, 1, 1 }, { 0.75, 1, 0.5 },
        { 1, 1, 0 }, { 1.2, 1, 0 }, // beyond the window: not clamped, but never negative
    };
    for (const auto &c : cases) {
        const BounceMotion motion = bounceMotion(c.p);
        EXPECT_NEAR(motion.scale, c.scale, kTolerance) << c.p;
        EXPECT_NEAR(motion.fade, c.fade, kTolerance) << c.p;
        // Only the inner disc bounces; the outer one keeps its size and fades through its colour
        // alpha, 0.22 * 0.5 = 0.11 at p = 0.75.
        expectLayers(clickRingLayers(Style::bounce, c.p),
            {
                { Shape::disc, 42, 0, 0.22 * c.fade, 1, 6 },
                { Shape::disc, 18, 0, 1, c.fade, 0, 0.55, 6, c.scale },
            },
            "bounce p=" + std::to_string(c.p));
    }
    EXPECT_TRUE(clickRingLayers(Style::none, 0.5).isEmpty());
}

TEST(ClickAnnotationVisibility, WindowIsClosedAndNeedsToBePositive)
{
    ClickAnnotation disabled = click(2);
    disabled.enabled = false;
    // Both ends count as visible: a click at 2 s with a window of 1.2 s shows from 2 up to and
    // including 3.2 s. A window of zero hides the click even at its own time, and NaN for either
    // number hides it too.
    const struct {
        ClickAnnotation annotation;
        double t;
        double window;
        bool visible;
    } cases[] = {
        { click(2), 1.99, 1.2, false },
        { click(2), 2, 1.2, true },
        { click(2), 3.2, 1.2, true },
        { click(2), 3.2001, 1.2, false },
        { disabled, 2.5, 1.2, false },
        { click(2), 2, 0, false },
        { click(2), 2, -1, false },
        { click(2), 2, kNaN, false },
        { click(2), kNaN, 1.2, false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(clickAnnotationVisible(c.annotation, c.t, c.window), c.visible) << c.t << " window " << c.window;
}

TEST(ClickMarks, OwnStylesOverrideTheOverlayStyle)
{
    const ClickAnnotation plain = click(1);
    const ClickAnnotation ownNone = click(1, 0.5, 0.5, Style::none);
    const ClickAnnotation ownBounce = click(1, 0.5, 0.5, Style::bounce);

    // ripple overlay: a mark whose own style is none draws nothing.
    QList<ClickMark> marks = clickMarks({ plain, ownNone, ownBounce }, 1.3, 1.2, Style::ripple, std::nullopt);
    // Marks come out in the order of the annotations, with the ones that draw nothing left out.
    // Progress at 1.3 s is (1.3 - 1) / 1.2 = 0.25.
    ASSERT_EQ(marks.size(), 2);
    EXPECT_EQ(marks[0].id, plain.id);
    EXPECT_EQ(marks[0].style, Style::ripple);
    EXPECT_NEAR(marks[0].progress, 0.25, kTolerance);
    EXPECT_EQ(marks[1].id, ownBounce.id);
    EXPECT_EQ(marks[1].style, Style::bounce);

    // none overlay: only marks with a style of their own other than none.
    EXPECT_TRUE(clickAnnotationsOverlayDraws({ plain, ownBounce }, Style::none));
    EXPECT_FALSE(clickAnnotationsOverlayDraws({ plain, ownNone }, Style::none));
    marks = clickMarks({ plain, ownNone, ownBounce }, 1.3, 1.2, Style::none, std::nullopt);
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0].id, ownBounce.id);
    EXPECT_TRUE(clickMarks({ plain, ownNone }, 1.3, 1.2, Style::none, std::nullopt).isEmpty());

    // The mark takes its annotation's colour.
    ClickAnnotation red = click(1);
    red.color = AnnotationColor::red;
    marks = clickMarks({ red }, 1, 1.2, Style::pulse, std::nullopt);
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0].color, annotationColor(AnnotationColor::red));
    EXPECT_EQ(marks[0].progress, 0);
}

TEST(ClickMarks, PointsGoThroughTheCrop)
{
    const QRectF crop(0.25, 0.25, 0.5, 0.5);
    // The crop spans 0.25 to 0.75 both ways, so the click at x = 0.2 falls outside and is dropped,
    // and (0.75, 0.75) on the far corner becomes (1, 1).
    const QList<ClickMark> marks
        = clickMarks({ click(0, 0.25, 0.5), click(0, 0.2, 0.5), click(0, 0.75, 0.75) }, 0.1, 1.2, Style::ripple, crop);
    ASSERT_EQ(marks.size(), 2);
    EXPECT_EQ(marks[0].point, QPointF(0, 0.5)) << "the left edge is drawn at x = 0";
    EXPECT_EQ(marks[1].point, QPointF(1, 1));
}

TEST(CropPointMapping, EdgesAreInsideAndEmptyCropsMapNothing)
{
    const QRectF crop(0.2, 0.1, 0.5, 0.4);
    // The crop covers x 0.2 to 0.7 and y 0.1 to 0.5, so (0.45, 0.3) becomes (0.25 / 0.5, 0.2 /
    // 0.4) = (0.5, 0.5). A crop without a positive width and height is ignored, even for a point
    // outside the frame, while a NaN point maps to nothing with no crop at all.
    const struct {
        QPointF point;
        std::optional<QRectF> crop;
        std::optional<QPointF> mapped;
    } cases[] = {
        { { 0.3, 0.3 }, std::nullopt, QPointF(0.3, 0.3) },
        { { 0.45, 0.3 }, crop, QPointF(0.5, 0.5) },
        { { 0.2, 0.1 }, crop, QPointF(0, 0) },
        { { 0.7, 0.5 }, crop, QPointF(1, 1) },
        { { 0.19, 0.3 }, crop, std::nullopt },
        { { 0.3, 0.51 }, crop, std::nullopt },
        { { 1.5, -0.2 }, QRectF(0.2, 0.1, 0, 0.4), QPointF(1.5, -0.2) }, // zero width: unmapped
        { { 1.5, -0.2 }, QRectF(0.2, 0.1, 0.5, -0.4), QPointF(1.5, -0.2) }, // negative height: unmapped
        { { kNaN, 0.3 }, std::nullopt, std::nullopt },
    };
    for (const auto &c : cases) {
        const std::optional<QPointF> mapped = mapPointIntoCrop(c.point, c.crop);
        ASSERT_EQ(mapped.has_value(), c.mapped.has_value()) << c.point.x() << "," << c.point.y();
        if (mapped) {
            EXPECT_NEAR(mapped->x(), c.mapped->x(), kTolerance);
            EXPECT_NEAR(mapped->y(), c.mapped->y(), kTolerance);
        }
    }
}

// --- Gesture marks ----------------------------------------------------------------------

TEST(CursorInteractionVisibility, WindowsPerKind)
{
    // A navigation tap shows for the window or 0.28 s, whichever is shorter. A long press or swipe
    // shows from its start until the window has passed after its end, 2 + 0.75 = 2.75 s here.
    // Plain taps and typing get no mark even in the middle of the gesture, and a zero, negative or
    // NaN window hides the mark.
    const struct {
        CursorInteraction interaction;
        double t;
        double window;
        bool visible;
    } cases[] = {
        { gesture(Kind::navigationTap, 1, 1), 1.28, 1, true }, // capped at 0.28
        { gesture(Kind::navigationTap, 1, 1), 1.2801, 1, false },
        { gesture(Kind::navigationTap, 1, 1), 1.2, 0.2, true },
        { gesture(Kind::navigationTap, 1, 1), 1.2001, 0.2, false },
        { gesture(Kind::navigationTap, 1, 1), 0.999, 1, false },
        { gesture(Kind::longPress, 1, 2), 2.75, 0.75, true },
        { gesture(Kind::longPress, 1, 2), 2.76, 0.75, false },
        { gesture(Kind::swipe, 1, 2), 1, 0.75, true },
        { gesture(Kind::swipe, 1, 2), 2.75, 0.75, true },
        { gesture(Kind::tap, 1, 2), 1.5, 0.75, false },
        { gesture(Kind::typing, 1, 2), 1.5, 0.75, false },
        { gesture(Kind::longPress, 1, 2), 1.5, 0, false },
        { gesture(Kind::navigationTap, 1, 1), 1, -0.5, false },
        { gesture(Kind::swipe, 1, 2), 1.5, kNaN, false },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(cursorInteractionVisible(c.interaction, c.t, c.window), c.visible)
            << rawValue(c.interaction.kind).toStdString() << " t=" << c.t << " window=" << c.window;
    }
}

TEST(PressMarkProgress, ReachesOneWhenTheMarkWindowEnds)
{
    // A navigation tap of no length with a 1 s window runs 0 -> 1 over 0.28 s.
    const CursorInteraction tap = gesture(Kind::navigationTap, 1, 1);
    EXPECT_EQ(pressMarkProgress(tap, 1, 1), 0);
    EXPECT_NEAR(pressMarkProgress(tap, 1.14, 1), 0.5, kTolerance);
    EXPECT_NEAR(pressMarkProgress(tap, 1.28, 1), 1, kTolerance);
    // With a 0.2 s window over those 0.2 s.
    EXPECT_NEAR(pressMarkProgress(tap, 1.1, 0.2), 0.5, kTolerance);
    // A long press runs over its length plus the window.
    const CursorInteraction press = gesture(Kind::longPress, 2, 3);
    EXPECT_NEAR(pressMarkProgress(press, 2.875, 0.75), 0.5, kTolerance);
    // The span is never shorter than 0.1 s; the result stays within 0...1.
    EXPECT_NEAR(pressMarkProgress(tap, 1.025, 0.05), 0.25, kTolerance);
    // Far past the end, 8 / 1.75 is held at 1, and before the start a negative share is held at 0.
    EXPECT_EQ(pressMarkProgress(press, 10, 0.75), 1);
    EXPECT_EQ(pressMarkProgress(press, 1, 0.75), 0);
}

TEST(PressMarkLayers, TapAndLongPressFollowTheirTables)
{
    for (const double p : { 0.0, 0.4, 1.0 }) {
        const double e = ease(p, 2.2);
        expectLayers(tapPressLayers(p),
            {
                { Shape::disc, 30 + 12 * e, 0, std::max(0.0, 0.2 * (1 - e)), 1, 3 },
                { Shape::ring, 22 + 8 * e, std::max(3 - e, 1.0), std::max(0.0, 0.84 - 0.78 * e), 1 },
            },
            "tap p=" + std::to_string(p));
        // Sizes of the long press follow the eased value but its alphas follow plain p, while the
        // tap uses its eased value for both. At p = 1 the long press ring still has an alpha of
        // 0.72 - 0.56 = 0.16, so it is the end of the window that removes it.
        const double e2 = ease(p, 2);
        expectLayers(longPressLayers(p),
            {
                { Shape::disc, 58 + 18 * e2, 0, std::max(0.0, 0.16 * (1 - p)), 1, 5 },
                { Shape::ring, 34 + 30 * e2, 4, std::max(0.0, 0.72 - 0.56 * p), 1 },
                { Shape::disc, 10, 0, std::max(0.0, 0.9 - 0.8 * p), 1 },
            },
            "long press p=" + std::to_string(p));
    }
}

TEST(SwipeBrushProgress, DrawsWithTheGestureThenFades)
{
    const CursorInteraction swipe = gesture(Kind::swipe, 1, 2);
    // The stroke is drawn in step with the swipe's own length, then fades over the window: at
    // 2.375 s half of the 0.75 s have passed, so fade is 0.5 with the stroke still whole.
    const struct {
        double t;
        double drawn;
        double fade;
    } cases[] = {
        { 1, 0, 1 },
        { 1.25, 0.25, 1 },
        { 2, 1, 1 },
        { 2.375, 1, 0.5 },
        { 2.75, 1, 0 },
    };
    for (const auto &c : cases) {
        const SwipeBrushProgress progress = swipeBrushProgress(swipe, c.t, 0.75);
        EXPECT_NEAR(progress.drawnFraction, c.drawn, kTolerance) << c.t;
        EXPECT_NEAR(progress.fade, c.fade, kTolerance) << c.t;
    }
    // A swipe of no length is drawn whole at once.
    EXPECT_EQ(swipeBrushProgress(gesture(Kind::swipe, 1, 1), 1, 0.75).drawnFraction, 1);
}

TEST(InteractionMarks, KindsCropAndStyle)
{
    const QRectF crop(0, 0, 0.5, 0.5);
    const CursorInteraction tap = gesture(Kind::navigationTap, 1, 1, { 0.25, 0.25 });
    const CursorInteraction press = gesture(Kind::longPress, 1, 2, { 0.1, 0.1 });
    const CursorInteraction inside = gesture(Kind::swipe, 1, 2, { 0.1, 0.1 }, { 0.4, 0.2 });
    // Ends at x = 0.8, beyond the crop's edge at 0.5, and is dropped whole rather than cut off at
    // the edge.
    const CursorInteraction leaving = gesture(Kind::swipe, 1, 2, { 0.1, 0.1 }, { 0.8, 0.2 });
    const CursorInteraction plainTap = gesture(Kind::tap, 1, 1.1);
    const CursorInteraction typing = gesture(Kind::typing, 1, 3);
    const QList<CursorInteraction> all { tap, press, inside, leaving, plainTap, typing };

    // All six gestures are under way at 1.1 s, so what is missing from the result is missing
    // because of its kind or the crop.
    const QList<InteractionMark> marks = interactionMarks(all, 1.1, Style::pulse, 0.75, crop);
    ASSERT_EQ(marks.size(), 3) << "the swipe that leaves the crop, the tap and typing draw nothing";
    EXPECT_EQ(marks[0].id, tap.id);
    EXPECT_EQ(marks[0].start, QPointF(0.5, 0.5));
    EXPECT_NEAR(marks[0].progress, 0.1 / 0.28, kTolerance);
    EXPECT_EQ(marks[1].id, press.id);
    EXPECT_NEAR(marks[1].progress, 0.1 / 1.75, kTolerance);
    EXPECT_EQ(marks[2].id, inside.id);
    // The crop is half the frame each way, so coordinates double.
    EXPECT_EQ(marks[2].start, QPointF(0.2, 0.2));
    EXPECT_EQ(marks[2].end, QPointF(0.8, 0.4));
    EXPECT_NEAR(marks[2].swipe.drawnFraction, 0.1, kTolerance);

    // Every style but none draws the same marks.
    EXPECT_EQ(interactionMarks(all, 1.1, Style::bounce, 0.75, crop), marks);
    EXPECT_TRUE(interactionMarks(all, 1.1, Style::none, 0.75, crop).isEmpty());
    EXPECT_TRUE(interactionMarks(all, 1.1, Style::ripple, 0, crop).isEmpty());
    EXPECT_EQ(interactionMarkColor(), annotationColor(AnnotationColor::accent));
}
