/*
 * Tests the pointer and its effects by drawing them on a transparent canvas and looking at which
 * pixels gained any alpha. Four layers are involved: the synthetic pointer, the cursor look, click
 * marks and gestures, each a function with the same signature, so that drawn() can run any choice
 * of them in order. The tests cover position under zoom and crop, which look draws in which layer,
 * time windows, equal results across threads, and that all ink stays inside pointerLayerBounds.
 */
#include "render/compose/CursorRendering.h"
#include "ImageDifference.h"
#include "render/compose/SymbolPicture.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

using namespace ombrix;
using namespace ombrix::render;
using model::CursorVisualStyle;
using Style = model::CursorClickAnimationStyle;
using Kind = model::CursorInteraction::Kind;

namespace {

const QSize kCanvas(400, 300);
// Inset from the canvas on all sides, so drawing past the content's edge remains visible to ink().
// Normalised (0.5, 0.5) lands on 50 + 150 = 200 and 40 + 100 = 140.
const QRectF kContent(50, 40, 300, 200);

// Two equal samples at 0 and 10 s hold the pointer still, so any time between them gives the same
// position and no movement.
SceneRenderSnapshot pointerAt(double x, double y, CursorVisualStyle look = CursorVisualStyle::pointer)
{
    SceneRenderSnapshot s;
    s.cursorSamples = { { 0, x, y }, { 10, x, y } };
    s.cursorVisualStyle = look;
    s.showCursorRing = true;
    return s;
}

using Draw = void (*)(QPainter &, const SceneRenderSnapshot &, double, const QRectF &, double);

// The layers are painted in the order given, each on top of the one before.
QImage drawn(const SceneRenderSnapshot &s, double t, std::initializer_list<Draw> draws, double zoom = 1,
    const QRectF &content = kContent)
{
    QImage image(kCanvas, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (const Draw draw : draws)
        draw(painter, s, t, content, zoom);
    return image;
}

QImage everything(const SceneRenderSnapshot &s, double t, double zoom = 1)
{
    return drawn(s, t, { drawSyntheticPointer, drawCursor, drawClickAnnotations, drawCursorInteractions }, zoom);
}

// The smallest rectangle around the pixels whose alpha exceeds the threshold. At 0 the faintest
// trace counts; a higher value ignores the soft fringe of a shadow. Uniting with a null rectangle
// gives the other one, so the first hit starts the bounds, and an empty image returns an empty
// rectangle.
QRect ink(const QImage &image, int threshold = 0)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > threshold)
                bounds = bounds.united(QRect(x, y, 1, 1));
    return bounds;
}

bool blank(const QImage &image)
{
    return ink(image).isEmpty();
}

// Without a style of its own the click takes the snapshot's cursorClickAnimationStyle. It sits in
// the middle of the picture.
model::ClickAnnotation click(double time, std::optional<Style> style = std::nullopt)
{
    model::ClickAnnotation a;
    a.id = QUuid::createUuid();
    a.time = time;
    a.cx = 0.5;
    a.cy = 0.5;
    a.animationStyle = style;
    return a;
}

// A negative coordinate in `to` stands for "same as the start", so taps and presses need only one
// point. A gesture ending left of or above the picture cannot be made with this helper.
model::CursorInteraction gesture(Kind kind, double start, double end, QPointF from, QPointF to = { -1, -1 })
{
    model::CursorInteraction g;
    g.id = QUuid::createUuid();
    g.kind = kind;
    g.startTime = start;
    g.endTime = end;
    g.startX = from.x();
    g.startY = from.y();
    g.endX = to.x() < 0 ? from.x() : to.x();
    g.endY = to.y() < 0 ? from.y() : to.y();
    return g;
}

} // namespace

TEST(ExportCursor, ArrowTipSitsOnThePointerAtEveryZoomAndThroughACrop)
{
    // The tip is where the pointer falls on the canvas after the crop is stretched over the
    // content. For pointer 0.5 and a crop from 0.25 of width 0.5, (0.5 - 0.25) / 0.5 = 0.5, so x
    // is 50 + 0.5 x 300 = 200.
    const struct {
        QPointF pointer;
        std::optional<QRectF> crop;
        double zoom;
        QPointF tip; // canvas
    } cases[] = {
        { { 0.5, 0.5 }, std::nullopt, 1, { 200, 140 } },
        { { 0.5, 0.5 }, std::nullopt, 2, { 200, 140 } },
        { { 0.5, 0.5 }, std::nullopt, 0.5, { 200, 140 } }, // never below its own size
        { { 0.25, 0.25 }, QRectF(0.25, 0.25, 0.5, 0.5), 1, { 50, 40 } }, // the crop's edge is inside
        { { 0.5, 0.5 }, QRectF(0.25, 0.25, 0.5, 0.5), 1, { 200, 140 } },
    };
    // Filled by the first case and read by the zoom 2 case, so the uncropped zoom 1 case has to
    // stay ahead of it.
    QRect atZoomOne;
    for (const auto &c : cases) {
        SceneRenderSnapshot s = pointerAt(c.pointer.x(), c.pointer.y());
        s.cropRect = c.crop;
        const QImage image = drawn(s, 1, { drawCursor }, c.zoom);
        const QRect bounds = ink(image, 8);
        // The scale expected of the pointer: zoom 0.5 gives 1, zoom 2 gives 2.
        const double k = std::max(c.zoom, 1.0);
        ASSERT_FALSE(bounds.isEmpty()) << c.pointer.x();
        // The outline and shadow reach a little up and left of the tip; the body lies below right.
        EXPECT_NEAR(bounds.left(), c.tip.x() - 2.5 * k, 2.5 * k) << c.zoom;
        // Allows the top edge anywhere from 5 x k above the tip down to the tip itself.
        EXPECT_NEAR(bounds.top(), c.tip.y() - 2.5 * k, 2.5 * k) << c.zoom;
        // A point inside the arrow, offset in its own scale: (3, 9) from the tip at scale 1, (6,
        // 18) at scale 2.
        EXPECT_GT(qAlpha(image.pixel(QPointF(c.tip + QPointF(3, 9) * k).toPoint())), 200) << "the body";
        if (c.zoom == 1 && !c.crop)
            atZoomOne = bounds.translated(-c.tip.toPoint());
        if (c.zoom == 2) {
            // Taken relative to the tip, so that growth about the pointer can be told from a shift
            // of the whole arrow.
            const QRect relative = bounds.translated(-c.tip.toPoint());
            EXPECT_NEAR(relative.width(), 2 * atZoomOne.width(), 3) << "the extent doubles about the pointer";
            EXPECT_NEAR(relative.height(), 2 * atZoomOne.height(), 3);
            EXPECT_NEAR(relative.left(), 2 * atZoomOne.left(), 2);
        }
    }
    // The pointer at x 0.2 is left of the crop, which starts at 0.25; none of the four layers may
    // draw it at the border instead.
    SceneRenderSnapshot outside = pointerAt(0.2, 0.5);
    outside.cropRect = QRectF(0.25, 0.25, 0.5, 0.5);
    EXPECT_TRUE(blank(everything(outside, 1)));
}

TEST(ExportCursor, GatesOfTheLooks)
{
    // The two layers have separate conditions. Only the ring look with its own pointer draws in
    // drawSyntheticPointer, and it does so even while the highlight is off. drawCursor needs the
    // highlight on, and draws nothing for the touch look here even then.
    const struct {
        const char *name;
        CursorVisualStyle look;
        bool highlight;
        bool synthetic;
        bool underRing; // drawSyntheticPointer draws
        bool cursor; // drawCursor draws
    } cases[] = {
        { "pointer", CursorVisualStyle::pointer, true, false, false, true },
        { "large pointer", CursorVisualStyle::largePointer, true, true, false, true },
        { "touch", CursorVisualStyle::touch, true, true, false, false },
        { "highlight off", CursorVisualStyle::pointer, false, true, false, false },
        { "ring off, own pointer", CursorVisualStyle::ring, false, true, true, false },
        { "ring, own pointer", CursorVisualStyle::ring, true, true, true, true },
        { "ring", CursorVisualStyle::ring, true, false, false, true },
        { "icon off", CursorVisualStyle::icon, false, true, false, false },
    };
    for (const auto &c : cases) {
        SceneRenderSnapshot s = pointerAt(0.5, 0.5, c.look);
        s.showCursorRing = c.highlight;
        s.drawsSyntheticCursor = c.synthetic;
        EXPECT_EQ(!blank(drawn(s, 1, { drawSyntheticPointer })), c.underRing) << c.name;
        EXPECT_EQ(!blank(drawn(s, 1, { drawCursor })), c.cursor) << c.name;
    }
}

TEST(ExportCursor, IconSymbolIsTrimmedOrSparkle)
{
    // White space around a known name is removed before the lookup. Unknown and empty names both
    // fall back to "sparkle", so the plan's symbol is a usable one in each case.
    const std::pair<const char *, const char *> cases[]
        = { { " scope\n", "scope" }, { "hand.tap.fill", "hand.tap.fill" }, { "bogus", "sparkle" }, { "", "sparkle" } };
    for (const auto &[given, used] : cases) {
        SceneRenderSnapshot s = pointerAt(0.5, 0.5, CursorVisualStyle::icon);
        s.cursorIconSymbol = QString::fromLatin1(given);
        const auto plan = cursorHighlightPlan(s, 1);
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->iconSymbol, QString::fromLatin1(used)) << given;
    }
}

TEST(ExportEffects, ClickWindowIsInclusive)
{
    SceneRenderSnapshot s;
    s.annotations = { click(3.0) };
    // The ripple's inner ring still shows at the end of the window (the pulse has faded out).
    s.cursorClickAnimationStyle = Style::ripple;
    // A click at 3.0 shows for 1.2 s with both ends included, so 4.2 still draws and 4.21 does
    // not.
    const std::pair<double, bool> times[]
        = { { 2.99, false }, { 3.0, true }, { 3.6, true }, { 4.2, true }, { 4.21, false } };
    for (const auto &[t, shown] : times)
        EXPECT_EQ(!blank(drawn(s, t, { drawClickAnnotations })), shown) << t;
    // 3.5 lies well within the click's window, so the blank picture is due to the switch alone.
    s.showAnnotations = false;
    EXPECT_TRUE(blank(drawn(s, 3.5, { drawClickAnnotations })));
}

TEST(ExportEffects, StylesAndTheGlobalNone)
{
    SceneRenderSnapshot s;
    s.cursorClickAnimationStyle = Style::ripple;
    // The click's own style wins over the global ripple.
    s.annotations = { click(1, Style::none) };
    EXPECT_TRUE(blank(drawn(s, 1.3, { drawClickAnnotations }))) << "its own none hides it";

    // A global none ends gestures; a click with its own style still shows.
    s.cursorClickAnimationStyle = Style::none;
    s.annotations = { click(1, Style::bounce) };
    s.cursorInteractions = { gesture(Kind::navigationTap, 1, 1.1, { 0.3, 0.3 }) };
    EXPECT_FALSE(blank(drawn(s, 1.1, { drawClickAnnotations })));
    EXPECT_TRUE(blank(drawn(s, 1.1, { drawCursorInteractions })));
    // The same gesture at the same time now shows, which proves that the blank above came from the
    // global none and not from the time.
    s.cursorClickAnimationStyle = Style::ripple;
    EXPECT_FALSE(blank(drawn(s, 1.1, { drawCursorInteractions })));

    SceneRenderSnapshot brush;
    brush.annotations = { click(1, Style::brush) };
    SceneRenderSnapshot ripple;
    ripple.annotations = { click(1, Style::ripple) };
    // Brush has no look of its own for clicks: early, midway and late in the window it must give
    // the very pixels of ripple.
    for (const double t : { 1.0, 1.3, 1.9 })
        EXPECT_EQ(drawn(brush, t, { drawClickAnnotations }), drawn(ripple, t, { drawClickAnnotations })) << t;
}

TEST(ExportEffects, GestureWindowsAndSwipes)
{
    SceneRenderSnapshot s;
    s.cursorClickAnimationStyle = Style::pulse;
    // Gestures outlast their end time of 2.5: the tap by 0.28 s, the long press and the swipe by
    // 0.75 s. The checks stay 0.02 s to either side of that limit, so they do not depend on what
    // happens exactly on it.
    const struct {
        model::CursorInteraction gesture;
        double last; // the last moment drawn
    } cases[] = { { gesture(Kind::navigationTap, 2, 2.5, { 0.5, 0.5 }), 2.78 },
        { gesture(Kind::longPress, 2, 2.5, { 0.5, 0.5 }), 3.25 },
        { gesture(Kind::swipe, 2, 2.5, { 0.2, 0.5 }, { 0.8, 0.5 }), 3.25 } };
    for (const auto &c : cases) {
        s.cursorInteractions = { c.gesture };
        const std::string name = model::rawValue(c.gesture.kind).toStdString();
        EXPECT_TRUE(blank(drawn(s, 1.99, { drawCursorInteractions }))) << name;
        EXPECT_FALSE(blank(drawn(s, 2.0, { drawCursorInteractions }))) << name;
        EXPECT_FALSE(blank(drawn(s, c.last - 0.02, { drawCursorInteractions }))) << name;
        EXPECT_TRUE(blank(drawn(s, c.last + 0.02, { drawCursorInteractions }))) << name;
    }

    // Under a millisecond: complete at its end, as a longer swipe is at its own end.
    s.cursorInteractions = { gesture(Kind::swipe, 2, 2.0005, { 0.2, 0.5 }, { 0.8, 0.5 }) };
    const QImage brief = drawn(s, 2.0005, { drawCursorInteractions });
    // Only the start differs from the brief swipe. The pictures can be equal only if both count as
    // fully travelled at 2.0005, so the tiny duration must not distort the progress.
    s.cursorInteractions = { gesture(Kind::swipe, 1, 2.0005, { 0.2, 0.5 }, { 0.8, 0.5 }) };
    EXPECT_EQ(brief, drawn(s, 2.0005, { drawCursorInteractions }));
    // Ending outside the crop: not drawn at all.
    s.cropRect = QRectF(0, 0, 0.6, 1);
    // The start at x 0.2 is inside the crop and the end at 0.8 is beyond its edge at 0.6. 2.4 is
    // within the gesture's time, so the crop is what hides it.
    s.cursorInteractions = { gesture(Kind::swipe, 2, 2.5, { 0.2, 0.5 }, { 0.8, 0.5 }) };
    EXPECT_TRUE(blank(drawn(s, 2.4, { drawCursorInteractions })));
}

TEST(ExportCursor, ThreadsDrawThePixelsOfOne)
{
    SceneRenderSnapshot s = pointerAt(0.4, 0.6, CursorVisualStyle::icon);
    // 601 samples at 60 per second sweep x from 0.2 to just under 0.8, then jump back every 2 s.
    // That gives the motion blur both steady movement and sudden leaps to work on.
    s.cursorSamples = {};
    for (int i = 0; i <= 600; ++i)
        s.cursorSamples.append({ i / 60.0, 0.2 + 0.6 * (i % 120) / 120.0, 0.5 });
    s.cursorMotionBlur = true;
    // The ring replaces the icon from 3 to 6 s, so the drawn times, 0.5 to 6.25, cross both
    // changes of style.
    s.cursorStyleOverrides = { model::CursorStyleOverride::make(
        QUuid::createUuid(), 3, 6, CursorVisualStyle::ring, QStringLiteral("sparkle"), std::nullopt) };
    s.annotations = { click(1), click(4, Style::bounce) };
    s.cursorInteractions
        = { gesture(Kind::longPress, 2, 3, { 0.3, 0.3 }), gesture(Kind::swipe, 5, 6, { 0.2, 0.2 }, { 0.7, 0.8 }) };
    std::vector<double> times;
    for (int i = 0; i < 24; ++i)
        times.push_back(0.5 + i * 0.25);
    // Drawn on one thread before the others start, and used as the yardstick for them. The zoom
    // runs through 1, 1.5 and 2: for t = 0.5, int(2) % 3 is 2, which gives 2; for 0.75 it is 3 % 3
    // = 0, which gives 1.
    std::vector<QImage> reference;
    for (const double t : times)
        reference.push_back(everything(s, t, 1 + (int(t * 4) % 3) * 0.5));
    // Sized before the threads start. Each thread appends only to its own element, so no lock is
    // needed as long as the outer vector does not grow.
    std::vector<std::vector<QImage>> results(4);
    std::vector<std::thread> threads;
    // k is captured by value because the loop changes it while threads are starting. The snapshot
    // is shared by reference and only read.
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            for (const double t : times)
                results[k].push_back(everything(s, t, 1 + (int(t * 4) % 3) * 0.5));
        });
    for (auto &thread : threads)
        thread.join();
    for (const auto &result : results)
        for (std::size_t i = 0; i < times.size(); ++i)
            EXPECT_EQ(result[i], reference[i]) << times[i];
}

TEST(ExportCursor, SymbolsAreDrawnFromTheirVectorsAtTheirSize)
{
    for (const char *name : { "hand.draw.fill", "character.cursor.ibeam", "sparkle", "scope", "hand.tap.fill" }) {
        const QString symbol = QString::fromLatin1(name);
        ASSERT_TRUE(SymbolPicture::exists(symbol)) << name;
        // 26 points at ratio 2 and 52 points at ratio 1 are both 52 pixels wide, and must match
        // exactly. That holds only if the symbol is drawn at its final size; the smoothly scaled
        // copy below has to differ, which shows that the comparison can tell.
        const QImage doubled = SymbolPicture::image(symbol, QSize(26, 26), Qt::white, 2);
        const QImage direct = SymbolPicture::image(symbol, QSize(52, 52), Qt::white, 1);
        EXPECT_EQ(doubled.size(), QSize(52, 52));
        EXPECT_EQ(test::maxChannelDifference(doubled, direct), 0) << name;
        const QImage enlarged = SymbolPicture::image(symbol, QSize(26, 26), Qt::white, 1)
                                    .scaled(52, 52, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_GT(test::maxChannelDifference(doubled, enlarged), 0) << "no enlarged bitmap";
    }
    // An unknown name gives a null image here; the fallback to "sparkle" belongs to the highlight
    // plan.
    EXPECT_TRUE(SymbolPicture::image(QStringLiteral("no.such.symbol"), QSize(10, 10), Qt::white).isNull());
}

// Whatever the four layers draw lies inside pointerLayerBounds (a canvas redraws only
// there behind the pointer): every look, a trail, click marks of each style, gestures,
// zoomed and cropped, across the frame's edge.
TEST(ExportCursor, EverythingThePointerLayersDrawLiesInTheirBounds)
{
    const struct {
        const char *name;
        CursorVisualStyle look;
        bool synthetic;
        Style clicks;
        std::optional<QRectF> crop;
        double zoom;
    } cases[] = {
        { "pointer", CursorVisualStyle::pointer, false, Style::ripple, std::nullopt, 1 },
        { "large pointer, zoomed", CursorVisualStyle::largePointer, true, Style::pulse, std::nullopt, 2.3 },
        { "ring with a trail", CursorVisualStyle::ring, true, Style::brush, std::nullopt, 1 },
        { "icon with a trail, cropped", CursorVisualStyle::icon, false, Style::bounce, QRectF(0.1, 0.2, 0.7, 0.6),
            1.6 },
        { "touch", CursorVisualStyle::touch, true, Style::ripple, std::nullopt, 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SceneRenderSnapshot s = pointerAt(0.5, 0.5, c.look);
        // Fast across the picture and out past its edges.
        s.cursorSamples = { { 0, 0.05, 0.1 }, { 0.5, 0.95, 0.8 }, { 1, -0.02, 0.6 }, { 1.5, 0.6, 1.03 },
            { 2, 0.98, 0.02 }, { 3, 0.4, 0.5 } };
        s.drawsSyntheticCursor = c.synthetic;
        s.cursorMotionBlur = true;
        s.cropRect = c.crop;
        s.cursorClickAnimationStyle = c.clicks;
        // The first click follows the case's global style, the other two carry their own, so each
        // case mixes styles.
        s.annotations = { click(0.4), click(1.2, Style::ripple), click(2.1, Style::pulse) };
        s.cursorInteractions
            = { gesture(Kind::navigationTap, 0.6, 0.7, { 0.9, 0.1 }), gesture(Kind::longPress, 1.4, 1.9, { 0.05, 0.9 }),
                  gesture(Kind::swipe, 2.2, 2.7, { 0.1, 0.5 }, { 0.95, 0.4 }) };
        // Counts the frames that painted something. A blank frame satisfies the bounds trivially,
        // so the check after the loop makes sure that more than half of them were a real test.
        int drawnFrames = 0;
        // Runs to t = 99 x 0.031 = 3.069, just past the last cursor sample at 3. The odd step
        // avoids landing on the samples' own times again and again.
        for (int i = 0; i < 100; ++i) {
            const double t = i * 0.031;
            const QImage image = drawn(
                s, t, { drawSyntheticPointer, drawCursor, drawClickAnnotations, drawCursorInteractions }, c.zoom);
            const QRect painted = ink(image);
            // Must get the same content rectangle and zoom as the drawing above. The bounds are
            // rounded outwards when compared, as a partly covered pixel counts as painted.
            const QRectF bounds = pointerLayerBounds(s, t, kContent, c.zoom);
            drawnFrames += !painted.isEmpty();
            EXPECT_TRUE(painted.isEmpty() || bounds.toAlignedRect().contains(painted))
                << "t " << t << ": painted " << painted.x() << "," << painted.y() << " " << painted.width() << "x"
                << painted.height() << ", bounds " << bounds.x() << "," << bounds.y() << " " << bounds.width() << "x"
                << bounds.height();
        }
        EXPECT_GT(drawnFrames, 50);
    }
}
