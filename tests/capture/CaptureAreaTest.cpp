/*
 * Checks how a recording's area is worked out, without a screen: sources are filled in by hand and
 * the numbers compared. The work has two steps. captureCropInsets() decides how many points to cut
 * from each edge and whether to warn that a browser's top bar stays, then captureGeometry() turns
 * those insets into a rectangle in points, one in native pixels, a fraction of the source and the
 * output size. Points and pixels differ by the display's scale, so most cases exist to pin down
 * scaling, rounding and the lower limit of 2 points.
 */
#include "capture/CaptureArea.h"
#include "foundation/Geometry.h"

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::capture;
using recording::ApplicationSource;
using recording::DisplaySource;
using recording::RecordingSource;
using recording::WindowSource;

// GoogleTest finds this by the argument's namespace, so it has to stand in the global one beside
// QString, outside the anonymous namespace. It is inline so that another test file linked into the
// same program may hold the same definition.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// The geometry and the reserved strip are given in native pixels, while the source's width and
// height are in points.
DisplaySource display(QRect native, qreal scale, int reservedTop = 0)
{
    DisplaySource d;
    d.id = 1;
    d.platformDisplay.id = 1;
    d.platformDisplay.nativeGeometry = native;
    d.platformDisplay.devicePixelRatio = scale;
    d.platformDisplay.reservedTop = reservedTop;
    // Taken from the display itself so that points and pixels agree: 3840 × 2160 at scale 2
    // becomes 1920 × 1080.
    const QSize points = d.platformDisplay.pointSize();
    d.width = points.width();
    d.height = points.height();
    return d;
}

// A window that draws its own title bar (client-side decorations) unless told otherwise.
WindowSource window(QSize points, std::optional<QString> bundle = QStringLiteral("org.example.notes"),
    QString appName = QStringLiteral("Notes"), qreal scale = 1.0)
{
    WindowSource w;
    w.platformWindow.clientSideDecorated = true;
    w.id = 9;
    w.appName = std::move(appName);
    w.bundleIdentifier = std::move(bundle);
    w.width = points.width();
    w.height = points.height();
    // Only the size is scaled; the origin is (100, 50) in both rectangles.
    w.platformWindow.nativeGeometry = QRect(QPoint(100, 50), points * scale);
    w.platformWindow.logicalGeometry = QRectF(100, 50, points.width(), points.height());
    w.platformWindow.devicePixelRatio = scale;
    return w;
}

} // namespace

TEST(CaptureArea, NotchedDisplayWorkedExample)
{
    // 1512 × 982 points at scale 2; a 38-point safe area beats a 37-point menu bar.
    const RecordingSource source(display(QRect(0, 0, 3024, 1964), 2.0));
    // This overload takes the size and the measured top bar from the caller, in points; the
    // shorter one used further down reads them from the source.
    const CropDecision crop = captureCropInsets(false, 1512, 982, source, true, 38.0);
    EXPECT_EQ(crop.insets, (CropInsets { 38, 0, 0, 0 }));
    const CaptureGeometry g = captureGeometry(source, crop.insets);
    ASSERT_TRUE(g.cropped);
    EXPECT_TRUE(exactlyEqual(*g.sourceRect, QRectF(0, 38, 1512, 944)));
    // 982 − 38 = 944 points, which at scale 2 are 1888 pixels; the cut of 38 points becomes 76
    // pixels.
    EXPECT_EQ(g.outputSize, QSize(3024, 1888));
    EXPECT_EQ(g.pixelSourceRect, QRect(0, 76, 3024, 1888));
    // The same crop as fractions of the uncropped source, so it does not depend on the scale.
    EXPECT_TRUE(exactlyEqual(*g.captureSourceCrop, QRectF(0, 38.0 / 982, 1, 944.0 / 982)));
    EXPECT_TRUE(exactlyEqual(g.sourceFrameInPoints, QRectF(0, 38, 1512, 944)));
}

TEST(CaptureArea, DisplayTopBarRule)
{
    struct Case {
        const char *name;
        // Empty means that no screen was found to measure, which crops nothing, just as a measured
        // 0 does.
        std::optional<double> topBar;
        int height;
        double top;
    };
    const QList<Case> cases {
        { "measured bar", 32.0, 1080, 32 },
        { "one reserved point", 1.0, 1080, 1 },
        { "nothing reserved", 0.0, 1080, 0 },
        { "screen not found", std::nullopt, 1080, 0 },
        { "limited to 0.8 of the height", 500.0, 100, 80 },
    };
    // The same source serves all cases. The limit uses the height passed in, not this display's
    // 1080: 100 × 0.8 = 80.
    const RecordingSource source(display(QRect(0, 0, 1920, 1080), 1.0));
    for (const Case &c : cases)
        EXPECT_EQ(
            captureCropInsets(false, 1920, c.height, source, true, c.topBar).insets, (CropInsets { c.top, 0, 0, 0 }))
            << c.name;
    // The display's own reserved strip, in points at its scale.
    const RecordingSource panelled(display(QRect(0, 0, 3840, 2160), 2.0, 64));
    // 64 native pixels at scale 2 are 32 points; using the pixel count as it stands would cut
    // twice the strip.
    EXPECT_EQ(captureCropInsets(false, panelled).insets.top, 32);
    // Nothing reserved at the top (no panel, or one at the bottom): the whole display.
    const RecordingSource bare(display(QRect(0, 0, 1920, 1080), 1.0, 0));
    const CropDecision whole = captureCropInsets(false, bare);
    EXPECT_EQ(whole.insets, CropInsets {});
    const CaptureGeometry g = captureGeometry(bare, whole.insets);
    EXPECT_FALSE(g.cropped);
    EXPECT_EQ(g.outputSize, QSize(1920, 1080));
    // No fraction is set when nothing is cropped, so callers must test it before reading it.
    EXPECT_FALSE(g.captureSourceCrop);
}

TEST(CaptureArea, ChromeIncludedMeansNoCrop)
{
    const QList<RecordingSource> sources {
        RecordingSource(display(QRect(0, 0, 1920, 1080), 1.0)),
        RecordingSource(window({ 800, 600 })),
        // A browser without trust would warn, but not when the chrome is kept.
        RecordingSource(window({ 800, 600 }, QStringLiteral("com.google.chrome"))),
    };
    for (const RecordingSource &source : sources) {
        // The leading true keeps the chrome and the trailing false means no Accessibility trust.
        // The first one decides before the trust is even considered.
        const CropDecision crop = captureCropInsets(true, source, false);
        EXPECT_EQ(crop.insets, CropInsets {});
        EXPECT_FALSE(crop.warnTopBarNotCropped);
        const CaptureGeometry g = captureGeometry(source, crop.insets);
        EXPECT_FALSE(g.cropped);
        EXPECT_FALSE(g.sourceRect);
        EXPECT_FALSE(g.captureSourceCrop);
        EXPECT_EQ(g.outputSize, captureSourcePixelSize(source));
        EXPECT_TRUE(exactlyEqual(g.sourceFrameInPoints, captureBaseRect(source)));
    }
}

TEST(CaptureArea, WindowCrops)
{
    // A window that draws its own title bar loses those 28 points.
    const RecordingSource notes(window({ 800, 600 }));
    auto crop = captureCropInsets(false, notes, true);
    EXPECT_EQ(crop.insets, (CropInsets { 28, 0, 0, 0 }));
    auto g = captureGeometry(notes, crop.insets);
    EXPECT_EQ(g.outputSize, QSize(800, 572));
    EXPECT_EQ(g.pixelSourceRect, QRect(0, 28, 800, 572));
    // The frame is in desktop points: the window's top at 50 plus the 28 that were cut gives 78.
    EXPECT_TRUE(exactlyEqual(g.sourceFrameInPoints, QRectF(100, 78, 800, 572)));

    // Never more than 80 % of a short window.
    const RecordingSource shortWindow(window({ 200, 30 }));
    crop = captureCropInsets(false, shortWindow, true);
    // 30 × 0.8 = 24, less than the usual 28, so 6 points of the window remain.
    EXPECT_EQ(crop.insets.top, 24);

    // One that nobody frames and that declares no title bar of its own (borderless), or
    // one whose title bar the window manager draws outside its content, is kept whole.
    WindowSource borderless = window({ 800, 600 });
    borderless.platformWindow.clientSideDecorated = false;
    WindowSource framed = borderless;
    framed.platformWindow.frameExtents = QMargins(1, 24, 1, 1);
    // Neither window draws its own title bar, and the frame extents of the second must not be cut
    // from the content as if they lay inside it.
    for (const WindowSource &w : { borderless, framed }) {
        crop = captureCropInsets(false, RecordingSource(w), true);
        EXPECT_EQ(crop.insets, CropInsets {});
        EXPECT_EQ(captureGeometry(RecordingSource(w), crop.insets).outputSize, QSize(800, 600));
    }

    // A browser without Accessibility trust is kept whole, with a warning.
    const RecordingSource chrome(window({ 1200, 800 }, QStringLiteral("com.google.chrome"), QStringLiteral("Chrome")));
    crop = captureCropInsets(false, chrome, false);
    EXPECT_EQ(crop.insets, CropInsets {});
    EXPECT_TRUE(crop.warnTopBarNotCropped);
    crop = captureCropInsets(false, chrome, true);
    // With trust the browser's own bar of 76 points applies, not the 28 of other windows that draw
    // their title bar themselves.
    EXPECT_EQ(crop.insets, (CropInsets { 76, 0, 0, 0 }));
    EXPECT_FALSE(crop.warnTopBarNotCropped);

    // A simulator's frame on three sides.
    const RecordingSource simulator(window({ 400, 800 }, std::nullopt, QStringLiteral("Simulator")));
    crop = captureCropInsets(false, simulator, true);
    // The window has no bundle identifier, so the app name alone selects this rule. One point
    // comes off each side and nothing off the bottom: 400 − 2 = 398 wide and 800 − 60 = 740 high.
    EXPECT_EQ(crop.insets, (CropInsets { 60, 1, 0, 1 }));
    g = captureGeometry(simulator, crop.insets);
    EXPECT_TRUE(exactlyEqual(*g.sourceRect, QRectF(1, 60, 398, 740)));
    EXPECT_TRUE(exactlyEqual(*g.captureSourceCrop, QRectF(1.0 / 400, 60.0 / 800, 398.0 / 400, 740.0 / 800)));
}

TEST(CaptureArea, ApplicationsAreNeverCropped)
{
    ApplicationSource a;
    a.id = 812;
    a.displayID = 1;
    a.platformDisplay.nativeGeometry = QRect(0, 0, 2560, 1440);
    a.platformDisplay.devicePixelRatio = 2.0;
    const RecordingSource source(a);
    // An application is as large as its display, in points: 2560 × 1440 at scale 2 is 1280 × 720.
    EXPECT_EQ(captureSourceSize(source), QSize(1280, 720));
    const CropDecision crop = captureCropInsets(false, source, true);
    EXPECT_EQ(crop.insets, CropInsets {});
    const CaptureGeometry g = captureGeometry(source, crop.insets);
    EXPECT_EQ(g.outputSize, QSize(2560, 1440));
}

TEST(CaptureArea, OutputIsTheNativePixelSize)
{
    struct Case {
        const char *name;
        QSize points;
        QSize pixels;
        qreal scale;
        CropInsets insets;
        QSize output;
        QRect pixelRect;
    };
    // At 1.25 the 24 points are 30 pixels, which leaves 1050. At 1.5 a side inset of 3 points is
    // 4.5 pixels and starts at column 5, while the 994 points left are 1491 pixels. Where 8 + 8
    // points would use up a height of 10, 2 points (4 pixels) stay, starting at 16.
    const QList<Case> cases {
        { "scale 1", { 1920, 1080 }, { 1920, 1080 }, 1.0, { 24, 0, 0, 0 }, { 1920, 1056 }, { 0, 24, 1920, 1056 } },
        { "scale 2", { 1920, 1080 }, { 3840, 2160 }, 2.0, { 24, 0, 0, 0 }, { 3840, 2112 }, { 0, 48, 3840, 2112 } },
        { "scale 1.25", { 1536, 864 }, { 1920, 1080 }, 1.25, { 24, 0, 0, 0 }, { 1920, 1050 }, { 0, 30, 1920, 1050 } },
        // Truncated points (1366 / 1.25 = 1092.8) still deliver every native column.
        { "fractional points", { 1092, 614 }, { 1366, 768 }, 1.25, {}, { 1366, 768 }, { 0, 0, 1366, 768 } },
        { "scale 1.5, left and right", { 1000, 500 }, { 1500, 750 }, 1.5, { 0, 3, 0, 3 }, { 1491, 750 },
            { 5, 0, 1491, 750 } },
        // Insets that leave nothing keep 2 points, inside the source.
        { "nothing left", { 10, 10 }, { 20, 20 }, 2.0, { 8, 0, 8, 0 }, { 20, 4 }, { 0, 16, 20, 4 } },
    };
    for (const Case &c : cases) {
        // This overload takes points, pixels and scale separately because they need not agree:
        // 1092 × 1.25 = 1365, one column short of the real 1366.
        const CaptureGeometry g
            = captureGeometry(c.points, c.pixels, c.scale, c.insets, QRectF(QPointF(0, 0), c.points));
        EXPECT_EQ(g.outputSize, c.output) << c.name;
        EXPECT_EQ(g.pixelSourceRect, c.pixelRect) << c.name;
        // Rounding must not push the rectangle past the native picture; in the last case it ends
        // exactly on row 20.
        EXPECT_TRUE(QRect(QPoint(0, 0), c.pixels).contains(g.pixelSourceRect)) << c.name;
    }
}

TEST(CaptureArea, TinyWindowKeepsTwoPoints)
{
    const RecordingSource tiny(window({ 1, 1 }));
    // A window of one point is reported as 2 × 2, the smallest size used.
    EXPECT_EQ(captureSourceSize(tiny), QSize(2, 2));
    const CaptureGeometry g
        = captureGeometry(QSize(2, 2), QSize(2, 2), 1.0, CropInsets { 1.6, 0, 0, 0 }, QRectF(10, 10, 2, 2));
    // Cutting 1.6 from 2 points would leave 0.4, so the height is raised back to 2. The frame in
    // points still moves down by 1.6, but the pixel rectangle goes back to row 0 because it has to
    // fit in the 2 rows there are.
    EXPECT_TRUE(exactlyEqual(g.croppedSize, QSizeF(2, 2)));
    EXPECT_TRUE(exactlyEqual(g.sourceFrameInPoints, QRectF(10, 11.6, 2, 2)));
    EXPECT_EQ(g.outputSize, QSize(2, 2));
    EXPECT_EQ(g.pixelSourceRect, QRect(0, 0, 2, 2));
}

TEST(CaptureArea, TopBarToastTexts)
{
    EXPECT_EQ(topBarNotCroppedTitle(), "Top bar not cropped");
    EXPECT_EQ(topBarNotCroppedDetail(), "Grant Accessibility to Ombrix so it can measure the browser's chrome.");
}
