/*
 * Checks the arithmetic that places a recording frame on a canvas, with y pointing up. Each test
 * builds a snapshot or plain rectangles, calls the layout functions and compares the results with
 * values worked out by hand, mostly to within 1e-9 to absorb rounding. The camera is covered too:
 * scaling around a focus, cached states that must agree with the snapshot's own, and a focus point
 * carried into a crop.
 */
#include "render/compose/FrameGeometry.h"
#include "render/SceneRenderSnapshot.h"

#include "RenderTestSupport.h"

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::render;

namespace {

const QRectF kCanvas(0, 0, 320, 180);

// Allows 1e-9 on each side, so rounding in edges that should coincide does not count as uncovered.
bool covers(const QRectF &outer, const QRectF &inner)
{
    return outer.left() <= inner.left() + 1e-9 && outer.top() <= inner.top() + 1e-9
        && outer.right() >= inner.right() - 1e-9 && outer.bottom() >= inner.bottom() - 1e-9;
}

} // namespace

TEST(FrameGeometry, ChromeBarFollowsTheCanvasAndTheZoom)
{
    struct Case {
        double canvasHeight;
        double scale;
        double bar;
    };
    // The expected heights fit the larger of 34 and 3.5 percent of the canvas height, times the
    // zoom: 540 gives 18.9, so 34 holds, while 2160 gives 75.6, or 151.2 at scale 2.
    for (const Case c : { Case { 540, 1, 34 }, Case { 540, 2, 68 }, Case { 2160, 1, 75.6 }, Case { 2160, 2, 151.2 } }) {
        SCOPED_TRACE(c.canvasHeight * 10 + c.scale);
        SceneRenderSnapshot s;
        s.showWindowChrome = true;
        const FrameLayout layout
            = frameLayout(s, { c.scale, 0.5, 0.5 }, QRectF(0, 0, c.canvasHeight * 16 / 9, c.canvasHeight));
        // Stops the test without a bar, because the next checks dereference the optional.
        ASSERT_TRUE(layout.chromeRect);
        EXPECT_NEAR(layout.chromeRect->height(), c.bar, 1e-9);
        // Along the top of the frame (y up: its top edge is the frame's maxY).
        EXPECT_NEAR(layout.chromeRect->y() + layout.chromeRect->height(),
            layout.frameRect.y() + layout.frameRect.height(), 1e-9);
        EXPECT_NEAR(layout.contentRect.height(), layout.frameRect.height() - c.bar, 1e-9);
    }
    SceneRenderSnapshot plain;
    EXPECT_FALSE(frameLayout(plain, {}, kCanvas).chromeRect);
    EXPECT_EQ(chromeBarHeight(false, 2160), 0);
}

TEST(FrameGeometry, ZoomKeepsTheFocusAndNeverUncoversAnEdge)
{
    const QRectF base(20, 10, 280, 160);
    struct Case {
        double scale, px, py;
    };
    // A focus of (-0.5, 1.7) counts as (0, 1), and a scale of 0.5 counts as 1, since shrinking
    // would uncover the base. In the first case the fixed x is 20 + 0.25 * 280 = 90, so the 560
    // wide result starts at 90 - 140 = -50.
    for (const Case c : { Case { 2, 0.25, 0.75 }, Case { 3, 0, 1 }, Case { 2, -0.5, 1.7 }, Case { 0.5, 0.3, 0.3 },
             Case { 1, 0.9, 0.1 } }) {
        SCOPED_TRACE(c.scale * 100 + c.px);
        const QRectF z = zoomedRect(base, c.scale, c.px, c.py);
        EXPECT_TRUE(covers(z, base));
        const double fx = std::clamp(c.px, 0.0, 1.0);
        const double fy = std::clamp(c.py, 0.0, 1.0);
        // The focus point sits at the same canvas position before and after.
        EXPECT_NEAR(z.x() + fx * z.width(), base.x() + fx * base.width(), 1e-9);
        EXPECT_NEAR(z.y() + fy * z.height(), base.y() + fy * base.height(), 1e-9);
        EXPECT_NEAR(z.width(), std::max(c.scale, 1.0) * base.width(), 1e-9);
    }
}

TEST(FrameGeometry, BaseFramePlacement)
{
    struct Case {
        const char *name;
        std::optional<QRectF> placed;
        QSizeF content;
        double chrome;
        QRectF expected; // y up
    };
    const std::vector<Case> cases {
        // Automatic: the height inside the inset decides at 16:9 on 320 x 180, centred.
        { "automatic", std::nullopt, { 1920, 1080 }, 0, { 160 - 154.4 * 8 / 9, 12.8, 154.4 * 16 / 9, 154.4 } },
        // A wide recording: the width decides; room is left for the chrome bar.
        { "wide with chrome", std::nullopt, { 3200, 900 }, 34,
            { 12.8, 90 - (294.4 * 900 / 3200 + 34) / 2, 294.4, 294.4 * 900 / 3200 + 34 } },
        // Too tall for the width: the height decides, the aspect ratio at least 0.1.
        { "very tall", std::nullopt, { 10, 10000 }, 0, { 160 - 0.1 * 154.4 / 2, 12.8, 0.1 * 154.4, 154.4 } },
        { "height 0 divides as 1", std::nullopt, { 200, 0 }, 0, { 12.8, 90 - 294.4 / 400, 294.4, 294.4 / 200 } },
        // Placed: measured from the top, kept inside, never larger than the canvas.
        { "placed", QRectF(0.5, 0.25, 0.25, 0.5), {}, 0, { 160, 45, 80, 90 } },
        { "past the right edge", QRectF(0.9, 0, 0.5, 0.5), {}, 0, { 160, 90, 160, 90 } },
        { "larger than the canvas", QRectF(0, 0, 2, 3), {}, 0, { 0, 0, 320, 180 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The inset is 0.04 * 320 = 12.8 on every edge, leaving 294.4 by 154.4. Placed cases pass
        // a default QSizeF, which is -1 by -1, so the content size must not affect them. Their y
        // is flipped: 180 - 45 - 90 = 45 for the first.
        const QRectF r = baseFrameRect(c.placed, kCanvas, c.content.width(), c.content.height(), 0.04, c.chrome);
        EXPECT_NEAR(r.x(), c.expected.x(), 1e-9);
        EXPECT_NEAR(r.y(), c.expected.y(), 1e-9);
        EXPECT_NEAR(r.width(), c.expected.width(), 1e-9);
        EXPECT_NEAR(r.height(), c.expected.height(), 1e-9);
    }
}

TEST(FrameGeometry, ContentIsAtLeastOnePixelHigh)
{
    SceneRenderSnapshot s;
    s.showWindowChrome = true;
    s.recordingFrame = QRectF(0.1, 0.1, 0.5, 0.05); // 9 px high under a 34 px bar
    const FrameLayout layout = frameLayout(s, {}, kCanvas);
    // 9 - 34 would be negative, so the height is held at 1.
    EXPECT_EQ(layout.contentRect.height(), 1);
}

TEST(FrameGeometry, FaceCamScale)
{
    struct Case {
        bool reactive;
        double scale;
        double expected; // at full zoom
    };
    // The scale counts only with the reactive flag set, and is then held between 0.1 and 1.
    for (const Case c : { Case { false, 0.5, 1 }, Case { true, 1, 1 }, Case { true, 1.5, 1 }, Case { true, 0.5, 0.5 },
             Case { true, 0.05, 0.1 } }) {
        SCOPED_TRACE(c.scale);
        SceneRenderSnapshot s;
        s.zoomReactiveFaceCam = c.reactive;
        s.zoomReactiveFaceCamScale = c.scale;
        s.zoomRegions = { render::test::zoom(0, 10) };
        EXPECT_NEAR(faceCamScale(s, 5), c.expected, 1e-9);
        EXPECT_NEAR(faceCamScale(s, 20), 1, 1e-9); // no zoom on screen
    }
}

TEST(FrameGeometry, StateCacheUsesTheNearestGridFrame)
{
    SceneRenderSnapshot s;
    s.trimStart = 2;
    s.trimEnd = 5;
    s.cameraSamples = { { 2, 1, 0.5, 0.5 }, { 2.75, 2, 0.25, 0.25 }, { 5, 2, 0.25, 0.25 } };
    // Four frames a second, frames 0 to 9, so the grid runs from 2 s to 4.25 s.
    const RenderFrameStateCache cache(s, 4, 0, 10);
    struct Case {
        double frames; // after trimStart, in frames
        std::optional<qint64> grid;
    };
    // Halves round up: 2.5 takes frame 3, and 9.5 would take frame 10, which is past the end and
    // gives no state. -0.6 rounds to -1, before the start.
    for (const Case c : { Case { 2.4, 2 }, Case { 2.5, 3 }, Case { 9.4, 9 }, Case { 9.5, std::nullopt },
             Case { -0.6, std::nullopt } }) {
        SCOPED_TRACE(c.frames);
        const std::optional<CameraState> state = cache.state(2 + c.frames / 4);
        ASSERT_EQ(state.has_value(), c.grid.has_value());
        if (!c.grid)
            continue;
        const editor::ZoomCamera expected = s.zoomCamera(2 + double(*c.grid) / 4);
        EXPECT_EQ(*state, (CameraState { expected.scale, expected.focusX, expected.focusY }));
    }
    // Outside the range the snapshot answers directly.
    const editor::ZoomCamera direct = s.zoomCamera(4.9);
    // 4.9 s is 11.6 frames after the trim start, beyond frame 9.
    EXPECT_EQ(cameraState(s, &cache, 4.9), (CameraState { direct.scale, direct.focusX, direct.focusY }));
}

TEST(FrameGeometry, FocusGoesThroughTheCrop)
{
    SceneRenderSnapshot s;
    s.cropRect = QRectF(0.5, 0.5, 0.5, 0.5);
    // Each coordinate becomes (focus - crop origin) / crop size: (0.75 - 0.5) / 0.5 = 0.5 and (0.6
    // - 0.5) / 0.5 = 0.2. In the next check x gives -0.8 and is clamped to 0.
    EXPECT_EQ(focusThroughCrop(s, { 2, 0.75, 0.6 }), QPointF(0.5, 0.2));
    EXPECT_EQ(focusThroughCrop(s, { 2, 0.1, 0.9 }), QPointF(0, 0.8));
    s.cropRect = QRectF(0.5, 0.5, 0, 0.5); // no width: no crop
    EXPECT_EQ(focusThroughCrop(s, { 2, 0.1, 0.9 }), QPointF(0.1, 0.9));
}
