#include "render/compose/FrameCompositor.h"
#include "media/Frame.h"
#include "media/Yuv420Conversion.h"
#include "render/compose/SourceChangeLog.h"
#include "render/DecodedFrameImage.h"
#include "render/SceneRenderSnapshot.h"

#include "RenderTestSupport.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

using namespace ombrix;
using namespace ombrix::render;
using render::test::saveImage;

namespace {

const QSize kCanvas(320, 180);
const QColor kWallpaper(40, 120, 200);
const QColor kRecording(250, 250, 250);

CompositorLayers flatWallpaper()
{
    CompositorLayers layers;
    layers.background = [](const SceneRenderSnapshot &, QSize size) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(kWallpaper);
        return std::optional<QImage>(image);
    };
    return layers;
}

SceneRenderSnapshot take()
{
    SceneRenderSnapshot s;
    s.trimStart = 0;
    s.trimEnd = 10;
    s.videoSize = QSizeF(1920, 1080);
    s.inset = 0.1;
    s.cornerRadius = 12;
    return s;
}

DecodedFramePtr decoded(const QImage &image)
{
    return std::make_shared<const DecodedFrameImage>(DecodedFrameImage { 0, image });
}

DecodedFramePtr picture(const QColor &colour, std::optional<QPointF> marker = std::nullopt)
{
    QImage image(QSize(640, 360), QImage::Format_RGB32);
    image.fill(colour);
    if (marker) {
        QPainter p(&image);
        p.fillRect(QRectF(marker->x() * 640 - 3, marker->y() * 360 - 3, 6, 6), Qt::red);
    }
    return decoded(image);
}

QImage compose(const SceneRenderSnapshot &s, const DecodedFramePtr &source, double t = 1)
{
    const FrameCompositor compositor(s, kCanvas, 30, 0, 300, flatWallpaper());
    QImage out(kCanvas, QImage::Format_RGB32);
    out.fill(Qt::magenta);
    compositor.render(out, source.get(), t);
    return out;
}

// The centre of the red marker, or nothing.
std::optional<QPointF> redCentre(const QImage &image)
{
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() < 80 && c.blue() < 80) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    }
    if (n == 0)
        return std::nullopt;
    return QPointF(sx / n, sy / n);
}

// Written where the test run collects pictures to look at.
int colourDistance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

} // namespace

TEST(FrameCompositor, FramedRecordingOverTheWallpaper)
{
    const QImage out = compose(take(), picture(kRecording));
    saveImage(out, QStringLiteral("export-frame-framed"));
    // The frame: 116 px high inside the 32 px inset, 16:9, centred: (57, 32) to (263, 148).
    const QRectF frame
        = toTopDown(frameLayout(take(), {}, QRectF(QPointF(), QSizeF(kCanvas))).frameRect, kCanvas.height());
    EXPECT_NEAR(frame.left(), 160 - 116.0 * 8 / 9, 1e-6);
    EXPECT_NEAR(frame.top(), 32, 1e-6);
    // Corners show the backdrop (wallpaper, a touch of shadow), the inside the recording.
    for (const QPoint p : { QPoint(2, 2), QPoint(int(frame.left()) + 1, int(frame.top()) + 1),
             QPoint(int(frame.right()) - 1, int(frame.bottom()) - 1) })
        EXPECT_LT(colourDistance(out.pixel(p), kWallpaper.rgb()), 40) << p.x() << "," << p.y();
    for (const QPoint p : { QPoint(160, 90), QPoint(int(frame.left()) + 1, 90), QPoint(160, int(frame.top()) + 1) })
        EXPECT_EQ(out.pixelColor(p), kRecording) << p.x() << "," << p.y();
    // The rounded edge is antialiased: in the corner some pixels lie strictly between
    // the backdrop and the recording.
    int blended = 0;
    for (int y = int(frame.top()); y < int(frame.top()) + 12; ++y) {
        for (int x = int(frame.left()); x < int(frame.left()) + 12; ++x) {
            const int l = qGray(out.pixel(x, y));
            blended += l > qGray(kWallpaper.rgb()) + 8 && l < qGray(kRecording.rgb()) - 8;
        }
    }
    EXPECT_GE(blended, 4);
    // The shadow falls toward the bottom: at the same distance from the frame, the
    // backdrop below is clearly darker than above.
    const int above = qGray(out.pixel(160, int(frame.top()) - 8));
    const int below = qGray(out.pixel(160, int(frame.bottom()) + 8));
    EXPECT_LT(below, above - 6);
    EXPECT_LE(qGray(kWallpaper.rgb()) - above, 6) << "hardly any shadow above";
}

TEST(FrameCompositor, GapsAndTheNoneBackground)
{
    // No recording picture: the wallpaper only.
    const QImage gap = compose(take(), nullptr);
    for (const QPoint p : { QPoint(0, 0), QPoint(160, 90), QPoint(319, 179), QPoint(160, 170) })
        EXPECT_EQ(gap.pixelColor(p), kWallpaper) << p.x() << "," << p.y();

    // Background "none": the recording fills the canvas, no inset, corners or shadow.
    SceneRenderSnapshot none = take();
    none.background = model::BackgroundStyle::none;
    const QImage filled = compose(none, picture(kRecording));
    for (const QPoint p : { QPoint(0, 0), QPoint(160, 90), QPoint(319, 179), QPoint(0, 179) })
        EXPECT_EQ(filled.pixelColor(p), kRecording) << p.x() << "," << p.y();
}

TEST(FrameCompositor, TheZoomFocusKeepsItsCanvasPosition)
{
    SceneRenderSnapshot s = take();
    s.zoomRegions = { render::test::zoom(0, 10, 2, 0.3, 0.4) };
    const DecodedFramePtr source = picture(kRecording, QPointF(0.3, 0.4));
    SceneRenderSnapshot still = s;
    still.zoomRegions.clear();
    const std::optional<QPointF> before = redCentre(compose(still, source));
    const QImage zoomed = compose(s, source, 5);
    saveImage(zoomed, QStringLiteral("export-frame-zoomed"));
    const std::optional<QPointF> after = redCentre(zoomed);
    ASSERT_TRUE(before && after);
    EXPECT_NEAR(after->x(), before->x(), 1.0);
    EXPECT_NEAR(after->y(), before->y(), 1.0);
}

TEST(FrameCompositor, LayersAreCalledInOrderWithTheFrameGeometry)
{
    CompositorLayers layers = flatWallpaper();
    QStringList calls;
    QRectF pointerRect;
    layers.overlays
        = [&](QPainter &, const OverlayFrames &, const QRectF &, double) { calls << QStringLiteral("overlays"); };
    layers.windowChrome = [&](QPainter &, const QRectF &, double) { calls << QStringLiteral("chrome"); };
    layers.pointer = [&](QPainter &, double, const QRectF &content, double) {
        calls << QStringLiteral("pointer");
        pointerRect = content;
    };
    layers.overlayBorders
        = [&](QPainter &, const OverlayFrames &, const QRectF &, double) { calls << QStringLiteral("borders"); };
    layers.captions = [&](QPainter &, double, const QRectF &) {
        calls << QStringLiteral("captions");
        return QRectF();
    };
    SceneRenderSnapshot s = take();
    s.showWindowChrome = true;
    const FrameCompositor compositor(s, kCanvas, 30, 0, 30, layers);
    QImage out(kCanvas, QImage::Format_RGB32);
    compositor.render(out, picture(kRecording).get(), 0.5);
    EXPECT_EQ(calls,
        (QStringList { QStringLiteral("overlays"), QStringLiteral("chrome"), QStringLiteral("pointer"),
            QStringLiteral("borders"), QStringLiteral("captions") }));
    // In painter coordinates: the content lies below the 34 px bar.
    const FrameLayout layout = frameLayout(s, {}, QRectF(QPointF(), QSizeF(kCanvas)));
    EXPECT_EQ(pointerRect, toTopDown(layout.contentRect, kCanvas.height()));
    EXPECT_NEAR(pointerRect.top() - toTopDown(layout.frameRect, kCanvas.height()).top(), 34, 1e-9);
    // The white fill under the chrome bar.
    EXPECT_EQ(out.pixel(160, int(toTopDown(layout.frameRect, kCanvas.height()).top()) + 10), qRgb(237, 237, 237));

    calls.clear();
    compositor.render(out, nullptr, 0.5);
    EXPECT_EQ(
        calls, (QStringList { QStringLiteral("overlays"), QStringLiteral("borders"), QStringLiteral("captions") }));
}

// Under an opaque recording the background is left out (it would be covered): the
// frame looks as it does over a full background (a recording with alpha gets one),
// still, zoomed, cropped and part off the canvas, and every canvas pixel is painted.
TEST(FrameCompositor, AnOpaqueRecordingCoversWhatItsBackgroundLeavesOut)
{
    QImage pattern(QSize(640, 360), QImage::Format_RGB32);
    for (int y = 0; y < pattern.height(); ++y) {
        for (int x = 0; x < pattern.width(); ++x)
            pattern.setPixel(x, y, qRgb(x * 255 / 639, y * 255 / 359, 128));
    }
    const DecodedFramePtr opaque = decoded(pattern);
    const DecodedFramePtr withAlpha = decoded(pattern.convertToFormat(QImage::Format_ARGB32_Premultiplied));

    struct Case {
        const char *name;
        std::optional<editor::ZoomRegion> zoom;
        std::optional<QRectF> crop;
        model::BackgroundStyle background = model::BackgroundStyle::sonomaPurple;
    };
    const Case cases[] = {
        { "still", std::nullopt, std::nullopt },
        { "zoomed off centre", render::test::zoom(0, 10, 2.3, 0.71, 0.37), std::nullopt },
        { "zoomed to a corner", render::test::zoom(0, 10, 3, 0.97, 0.03), std::nullopt },
        { "cropped", std::nullopt, QRectF(0.13, 0.21, 0.6, 0.5) },
        { "no background and zoomed", render::test::zoom(0, 10, 1.7, 0.4, 0.6), std::nullopt,
            model::BackgroundStyle::none },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SceneRenderSnapshot s = take();
        s.background = c.background;
        if (c.zoom)
            s.zoomRegions = { *c.zoom };
        s.cropRect = c.crop;
        const QImage scaled = compose(s, opaque, 5);
        const QImage painted = compose(s, withAlpha, 5);
        saveImage(scaled, QStringLiteral("export-frame-covered-%1").arg(QString::fromLatin1(c.name).replace(' ', '-')));
        int unpainted = 0;
        long long difference = 0;
        int worst = 0;
        for (int y = 0; y < kCanvas.height(); ++y) {
            for (int x = 0; x < kCanvas.width(); ++x) {
                unpainted += scaled.pixel(x, y) == QColor(Qt::magenta).rgb();
                const int d = colourDistance(scaled.pixel(x, y), painted.pixel(x, y));
                difference += d;
                worst = std::max(worst, d);
            }
        }
        EXPECT_EQ(unpainted, 0);
        // A missing strip of background or a recording a pixel off would differ by far
        // more at the frame's edges, where the recording meets the wallpaper.
        EXPECT_LT(double(difference) / (kCanvas.width() * kCanvas.height()), 1.0);
        EXPECT_LE(worst, 8);
    }
}

namespace {

// A canvas large enough for the shadow's slices, and a picture with no two
// neighbouring pixels alike.
constexpr QSize kExportCanvas(1280, 720);

QImage patternPicture()
{
    QImage pattern(QSize(960, 540), QImage::Format_RGB32);
    for (int y = 0; y < pattern.height(); ++y) {
        for (int x = 0; x < pattern.width(); ++x)
            pattern.setPixel(x, y, qRgb((x * 7 + y) % 256, (y * 3) % 256, (x ^ y) % 256));
    }
    return pattern;
}

// The take with a zoom (in at 1 s, out at 2.5 s) and the given chrome, crop and inset.
SceneRenderSnapshot zoomedTake(bool chrome, const std::optional<QRectF> &crop, double inset)
{
    SceneRenderSnapshot s = take();
    s.inset = inset;
    s.cornerRadius = 18;
    s.showWindowChrome = chrome;
    s.cropRect = crop;
    s.zoomRegions = { render::test::zoom(1, 2.5, 1.8, 0.8, 0.7) };
    return s;
}

// A caption layer: a bar moving along the canvas's foot, antialiased at fractional places.
QRectF movingCaptionBar(QPainter &p, double t, const QRectF &area)
{
    const QRectF bar(area.left() + t * 97.3, area.bottom() - 9.5, 140, 8);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(bar, QColor(250, 250, 20));
    p.restore();
    return bar;
}

} // namespace

// At export sizes the shadow is drawn in slices and leaves out what an opaque
// recording paints over: outside the recording's own pixels every frame equals the
// frame of a recording with alpha (under which everything is drawn), through a
// zoom's ease in and out and its hold, with the chrome bar, a crop and a wide inset.
TEST(FrameCompositor, TheShadowLeavesOutOnlyWhatTheRecordingCovers)
{
    const QSize canvas = kExportCanvas;
    const QImage pattern = patternPicture();
    const DecodedFramePtr opaque = decoded(pattern);
    const DecodedFramePtr withAlpha = decoded(pattern.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    struct Case {
        const char *name;
        bool chrome = false;
        std::optional<QRectF> crop;
        double inset = 0.08;
    };
    const Case cases[] = {
        { "chrome bar", true, std::nullopt },
        { "cropped", false, QRectF(0.13, 0.21, 0.6, 0.5) },
        { "wide inset", false, std::nullopt, 0.3 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SceneRenderSnapshot s = zoomedTake(c.chrome, c.crop, c.inset);
        const FrameCompositor compositor(s, canvas, 30, 0, 120, flatWallpaper());
        QImage a(canvas, QImage::Format_RGB32);
        QImage b(canvas, QImage::Format_RGB32);
        int differing = 0;
        for (int i = 0; i < 120; i += 3) {
            const double t = i / 30.0;
            a.fill(Qt::magenta);
            b.fill(Qt::magenta);
            compositor.render(a, opaque.get(), t);
            compositor.render(b, withAlpha.get(), t);
            const FrameLayout layout
                = frameLayout(s, cameraState(s, &compositor.frameStates(), t), QRectF(QPointF(), QSizeF(canvas)));
            const QRect recording = toTopDown(layout.contentRect, canvas.height())
                                        .intersected(toTopDown(layout.frameRect, canvas.height()))
                                        .toAlignedRect()
                                        .adjusted(-1, -1, 1, 1);
            int outside = 0;
            for (int y = 0; y < canvas.height(); ++y) {
                for (int x = 0; x < canvas.width(); ++x)
                    outside += !recording.contains(x, y) && a.pixel(x, y) != b.pixel(x, y);
            }
            if (outside > 0 && ++differing == 1) {
                saveImage(a, QStringLiteral("export-frame-shadow-opaque-%1").arg(i));
                saveImage(b, QStringLiteral("export-frame-shadow-alpha-%1").arg(i));
                ADD_FAILURE() << "frame " << i << ": " << outside << " pixels differ";
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

// While the camera is still, what the recording leaves visible under it is copied
// from an earlier frame of the layout: every frame equals the one drawn afresh,
// through a zoom's ease in and out and its hold, with the chrome bar, a crop and a
// recording with alpha, on a canvas that holds no frame before (so a pixel left
// unpainted shows).
TEST(FrameCompositor, AReusedLayoutGivesThePixelsOfAFrameDrawnAfresh)
{
    const QSize canvas = kExportCanvas;
    const QImage pattern = patternPicture();
    struct Case {
        const char *name;
        bool chrome = false;
        std::optional<QRectF> crop;
        QImage::Format format = QImage::Format_RGB32;
    };
    const Case cases[] = {
        { "chrome bar", true, std::nullopt },
        { "cropped", false, QRectF(0.13, 0.21, 0.6, 0.5) },
        { "with alpha", true, std::nullopt, QImage::Format_ARGB32_Premultiplied },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SceneRenderSnapshot s = zoomedTake(c.chrome, c.crop, 0.08);
        const DecodedFramePtr source = decoded(pattern.convertToFormat(c.format));
        const FrameCompositor reusing(s, canvas, 30, 0, 120, flatWallpaper());
        FrameCompositor fresh(s, canvas, 30, 0, 120, flatWallpaper());
        fresh.setReusesUnchangedLayouts(false);
        QImage a(canvas, QImage::Format_RGB32);
        QImage b(canvas, QImage::Format_RGB32);
        int differing = 0;
        for (int i = 0; i < 120; i += 2) {
            a.fill(Qt::magenta);
            b.fill(Qt::magenta);
            reusing.render(a, source.get(), i / 30.0);
            fresh.render(b, source.get(), i / 30.0);
            if (a != b && ++differing == 1) {
                saveImage(a, QStringLiteral("export-frame-reused-%1").arg(i));
                saveImage(b, QStringLiteral("export-frame-fresh-%1").arg(i));
                ADD_FAILURE() << "frame " << i << " differs";
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

// Two canvases, each with its history, take the frames in turn (as two compositing
// workers do) and are never cleared: every frame equals the frame drawn afresh, with a
// pointer that sweeps across the frame's edges and corners, the chrome bar, and
// captions that paint outside the frame.
TEST(FrameCompositor, ACanvasWithItsHistoryGivesThePixelsOfAFrameDrawnAfresh)
{
    const QSize canvas = kExportCanvas;
    const DecodedFramePtr source = decoded(patternPicture());
    for (const bool captions : { false, true }) {
        SCOPED_TRACE(captions ? "captions" : "no captions");
        CompositorLayers layers = flatWallpaper();
        layers.pointer = [](QPainter &p, double t, const QRectF &content, double) {
            // Around the content's outline, out past its edges and into its corners.
            const double a = t * 5.3;
            const QPointF at(content.center().x() + std::cos(a) * content.width() * 0.56,
                content.center().y() + std::sin(a * 1.7) * content.height() * 0.56);
            p.setRenderHint(QPainter::Antialiasing);
            p.setBrush(QColor(255, 40, 40));
            p.setPen(Qt::NoPen);
            p.drawEllipse(at, 23.5, 17.25);
        };
        if (captions)
            layers.captions = movingCaptionBar;
        const SceneRenderSnapshot s = zoomedTake(true, std::nullopt, 0.08);
        const FrameCompositor reusing(s, canvas, 30, 0, 120, layers);
        FrameCompositor fresh(s, canvas, 30, 0, 120, layers);
        fresh.setReusesUnchangedLayouts(false);
        QImage canvases[] = { QImage(canvas, QImage::Format_RGB32), QImage(canvas, QImage::Format_RGB32) };
        canvases[0].fill(Qt::magenta);
        canvases[1].fill(Qt::green);
        FrameCompositor::CanvasHistory histories[2];
        QImage b(canvas, QImage::Format_RGB32);
        int differing = 0;
        for (int i = 0; i < 120; ++i) {
            QImage &a = canvases[i % 2];
            reusing.render(a, source.get(), i / 30.0, nullptr, &histories[i % 2]);
            b.fill(Qt::magenta);
            fresh.render(b, source.get(), i / 30.0);
            if (a != b && ++differing == 1) {
                saveImage(a, QStringLiteral("export-frame-history-%1").arg(i));
                saveImage(b, QStringLiteral("export-frame-fresh-%1").arg(i));
                ADD_FAILURE() << "frame " << i << " differs";
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

// The recording's pictures change in part from one to the next (a box and a bar moving
// over a pattern), one repeats, one differs everywhere as after a keyframe, a few are
// of another size; the camera eases in, holds and eases out; a pointer sweeps across
// the frame's edges and corners and a caption appears and moves. Two canvases, each
// with its history, take the frames as two compositing workers do (in turns, the later
// frame of a pair sometimes drawn first, one canvas left idle for longer than the
// change log keeps), and every frame equals the one drawn afresh. Each canvas is
// converted to 4:2:0 into two pictures by turns, again only where it changed since the
// frame the picture holds, and every picture equals the fresh frame's conversion.
TEST(FrameCompositor, ACanvasRedrawingOnlyWhatChangedGivesThePixelsOfAFrameDrawnAfresh)
{
    const QSize canvas = kExportCanvas;
    const QImage pattern = patternPicture();
    QImage shifted = pattern.copy();
    for (int y = 0; y < shifted.height(); ++y) {
        uchar *line = shifted.scanLine(y);
        for (qsizetype x = 0; x < shifted.bytesPerLine(); ++x)
            line[x] ^= 1;
    }
    constexpr int kFrames = 120;
    // Frame i shows picture n(i): one picture a frame, then each twice.
    const auto pictureOf = [](int i) { return i < 90 ? i : 90 + (i - 90) / 2; };
    std::map<int, DecodedFramePtr> pictures;
    const auto picture = [&](int n) {
        DecodedFramePtr &made = pictures[n];
        if (made)
            return made;
        QImage image = n >= 40 ? shifted.copy() : pattern.copy();
        if (n >= 70 && n < 75)
            image = image.scaled(800, 450);
        QPainter p(&image);
        p.fillRect(QRectF(100 + n * 3.0, 80 + n * 1.3, 200, 120), QColor(60, 110, 220));
        p.fillRect(QRectF(300, 500 - n * 2.5, 400, 9), QColor(30, 30, 30));
        // Single pixels at a tile's first and last corner, in three colours by turns:
        // what reads them reaches into the unchanged tiles around.
        const QColor marks[] = { Qt::white, Qt::black, Qt::red };
        p.fillRect(QRect(384, 256, 1, 1), marks[n % 3]);
        p.fillRect(QRect(575, 383, 1, 1), marks[(n + 1) % 3]);
        p.end();
        made = decoded(image);
        return made;
    };
    // The pointer around the content's outline, out past its edges and into its corners.
    const auto pointerAt = [](double t, const QRectF &content) {
        const double a = t * 5.3;
        const QPointF at(content.center().x() + std::cos(a) * content.width() * 0.56,
            content.center().y() + std::sin(a * 1.7) * content.height() * 0.56);
        return QRectF(at - QPointF(23.5, 17.25), QSizeF(47, 34.5));
    };
    CompositorLayers layers = flatWallpaper();
    layers.pointer = [&](QPainter &p, double t, const QRectF &content, double) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(255, 40, 40, 200));
        p.setPen(QPen(QColor(20, 20, 20, 160), 2.5));
        p.drawEllipse(pointerAt(t, content).adjusted(1.25, 1.25, -1.25, -1.25));
    };
    layers.pointerBounds = [&](double t, const QRectF &content, double) { return pointerAt(t, content); };
    // Drawn over the chrome bar's fill, blended: painting it twice shows.
    layers.windowChrome = [](QPainter &p, const QRectF &bar, double) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(200, 30, 30, 120));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(bar.left() + 9.5, bar.top() + 3.25, bar.height() - 6.5, bar.height() - 6.5));
        p.fillRect(bar.adjusted(bar.width() / 3, 2.5, -bar.width() / 3, -2.5), QColor(0, 0, 0, 90));
        p.restore();
    };
    // From 0.7 s a caption bar.
    layers.captions
        = [](QPainter &p, double t, const QRectF &area) { return t < 0.7 ? QRectF() : movingCaptionBar(p, t, area); };
    struct Case {
        const char *name;
        bool chrome = false;
        std::optional<QRectF> crop;
        // The recording is drawn whole by the painter every frame: no frame may report
        // a change narrower than anywhere.
        bool drawnWhole = false;
    };
    const Case cases[] = {
        { "chrome bar", true, std::nullopt },
        { "cropped", false, QRectF(0.13, 0.21, 0.6, 0.5) },
        // Inside one source pixel, next to the corner mark: too narrow for the scaler.
        { "cropped to part of a pixel", false, QRectF(576.1 / 960, 384.1 / 540, 0.5 / 960, 0.28125 / 540), true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pictures.clear();
        const SceneRenderSnapshot s = zoomedTake(c.chrome, c.crop, 0.08);
        const FrameCompositor partial(s, canvas, 30, 0, kFrames, layers);
        FrameCompositor fresh(s, canvas, 30, 0, kFrames, layers);
        fresh.setReusesUnchangedLayouts(false);
        // Which canvas draws each frame: in turns, the first alone from 45 to 65.
        std::vector<std::pair<int, int>> order;
        for (int i = 0; i < kFrames; ++i)
            order.emplace_back(i, i >= 45 && i < 65 ? 0 : (i * 7) % 5 < 2);
        for (size_t k = 0; k + 1 < order.size(); k += 3) {
            if (order[k].second != order[k + 1].second)
                std::swap(order[k], order[k + 1]);
        }
        SourceChangeLog log;
        std::vector<std::uint64_t> serials;
        QImage canvases[] = { QImage(canvas, QImage::Format_RGB32), QImage(canvas, QImage::Format_RGB32) };
        canvases[0].fill(Qt::magenta);
        canvases[1].fill(Qt::green);
        FrameCompositor::CanvasHistory histories[2];
        struct Converted {
            media::Frame frame = media::Frame::video(kExportCanvas, media::PixelFormat::Yuv420p);
            std::uint64_t shows = 0; // the canvas's frame it holds, counted from 1
        };
        Converted converted[2][2];
        std::vector<std::optional<QRegion>> changes[2]; // the canvas's frames' changes
        QImage b(canvas, QImage::Format_RGB32);
        int differing = 0;
        int differing420 = 0;
        int narrowed = 0;
        for (const auto &[i, w] : order) {
            // The decode stage runs a few frames ahead of the workers.
            while (int(serials.size()) < std::min(kFrames, i + 4))
                serials.push_back(log.add(picture(pictureOf(int(serials.size())))));
            const DecodedFramePtr source = picture(pictureOf(i));
            QImage &a = canvases[w];
            partial.render(a, source.get(), i / 30.0, nullptr, &histories[w], { &log, serials[size_t(i)] });
            b.fill(Qt::magenta);
            fresh.render(b, source.get(), i / 30.0);
            if (a != b && ++differing == 1) {
                saveImage(a, QStringLiteral("export-frame-partial-%1").arg(i));
                saveImage(b, QStringLiteral("export-frame-fresh-%1").arg(i));
                ADD_FAILURE() << "frame " << i << " differs";
            }
            changes[w].push_back(histories[w].lastChange());
            if (c.drawnWhole && changes[w].back() && ++narrowed == 1)
                ADD_FAILURE() << "frame " << i << " drawn whole reports a part of the canvas changed";
            const std::uint64_t count = changes[w].size();
            Converted &held = converted[w][count % 2];
            std::optional<QRegion> since;
            if (held.shows > 0) {
                since = QRegion();
                for (std::uint64_t k = held.shows; k < count && since; ++k) {
                    if (changes[w][k])
                        *since += *changes[w][k];
                    else
                        since.reset();
                }
            }
            if (since) {
                for (const QRect &r : *since)
                    media::convertBgraToYuv420p(a.constBits(), int(a.bytesPerLine()), canvas, r, held.frame);
            } else {
                media::convertBgraToYuv420p(a.constBits(), int(a.bytesPerLine()), canvas, held.frame);
            }
            held.shows = count;
            media::Frame whole = media::Frame::video(canvas, media::PixelFormat::Yuv420p);
            media::convertBgraToYuv420p(b.constBits(), int(b.bytesPerLine()), canvas, whole);
            if (render::test::yuv420Hash(held.frame) != render::test::yuv420Hash(whole) && ++differing420 == 1)
                ADD_FAILURE() << "frame " << i << " differs in 4:2:0";
        }
        EXPECT_EQ(differing, 0);
        EXPECT_EQ(differing420, 0);
        EXPECT_EQ(narrowed, 0);
    }
}

// A pointer that says where it paints is clipped to the frame's rounded outline as one
// that does not: the same pixels wherever it lies, in the middle, along each straight
// edge, across an edge, in a corner or over the whole frame, with and without the
// chrome bar drawn under it. It paints as the real layers do: a blended shape and a
// picture smoothed at a fractional place, each between a save and a restore of the
// painter.
TEST(FrameCompositor, APointerWithItsBoundsIsClippedToTheRoundedFrameAsOneWithout)
{
    QImage mark(QSize(9, 7), QImage::Format_ARGB32_Premultiplied);
    mark.fill(QColor(0, 0, 0, 0));
    {
        QPainter p(&mark);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(30, 200, 60, 180));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(0.5, 0.5, 8, 6));
    }
    struct Case {
        const char *name;
        QPointF at; // the pointer's centre, as fractions of the frame
        QSizeF size;
    };
    const Case cases[] = {
        { "middle", { 0.5, 0.5 }, { 20.5, 14.25 } },
        { "along the left edge", { 0.05, 0.5 }, { 6.5, 9 } },
        { "along the top edge", { 0.5, 0.06 }, { 11, 5.5 } },
        { "along the bottom edge", { 0.4, 0.97 }, { 9, 4.5 } },
        { "across the right edge", { 1.0, 0.45 }, { 14, 10 } },
        { "in the top-left corner", { 0.02, 0.03 }, { 8, 8 } },
        { "in the bottom-right corner", { 0.99, 0.98 }, { 12.5, 9.5 } },
        // Inside the frame's rectangle, beyond its rounded outline (radius 12).
        { "inside the top-left corner's square", { 0.0233, 0.0491 }, { 7, 7 } },
        { "inside the bottom-right corner's square", { 0.9767, 0.9509 }, { 7, 7 } },
        { "over the whole frame", { 0.5, 0.5 }, { 230, 130 } },
        { "nowhere", { 0.5, 0.5 }, { 0, 0 } },
    };
    for (const auto &[c, chrome] : [&] {
             std::vector<std::pair<Case, bool>> all;
             for (const Case &c : cases)
                 all.insert(all.end(), { { c, false }, { c, true } });
             return all;
         }()) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(chrome ? "chrome bar" : "no chrome bar");
        SceneRenderSnapshot s = take();
        s.showWindowChrome = chrome;
        const QRectF frame
            = toTopDown(frameLayout(s, {}, QRectF(QPointF(), QSizeF(kCanvas))).frameRect, kCanvas.height());
        const QPointF centre(frame.left() + c.at.x() * frame.width(), frame.top() + c.at.y() * frame.height());
        const QRectF area(centre - QPointF(c.size.width(), c.size.height()) / 2, c.size);
        CompositorLayers layers = flatWallpaper();
        // Over the bar's fill, blended, into its rounded corners.
        layers.windowChrome = [](QPainter &p, const QRectF &bar, double) {
            p.save();
            p.fillRect(bar.adjusted(-2, 1.5, 2, -1.5), QColor(200, 30, 30, 120));
            p.restore();
        };
        layers.pointer = [&](QPainter &p, double, const QRectF &, double) {
            if (area.isEmpty())
                return;
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            p.setBrush(QColor(255, 40, 40, 200));
            p.setPen(QPen(QColor(20, 20, 20, 160), 1.5));
            p.drawEllipse(area.adjusted(0.75, 0.75, -0.75, -0.75));
            p.restore();
            p.save();
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(QRectF(area.center() - QPointF(3.3, 2.6), QSizeF(6.6, 5.2)), mark);
            p.restore();
        };
        const FrameCompositor without(s, kCanvas, 30, 0, 30, layers);
        layers.pointerBounds = [&](double, const QRectF &, double) { return area; };
        const FrameCompositor with(s, kCanvas, 30, 0, 30, layers);
        QImage a(kCanvas, QImage::Format_RGB32);
        QImage b(kCanvas, QImage::Format_RGB32);
        a.fill(Qt::magenta);
        b.fill(Qt::magenta);
        with.render(a, picture(kRecording).get(), 0.5);
        without.render(b, picture(kRecording).get(), 0.5);
        if (a != b) {
            saveImage(a, QStringLiteral("export-pointer-with-bounds"));
            saveImage(b, QStringLiteral("export-pointer-without-bounds"));
            ADD_FAILURE() << "the frames differ";
        }
    }
}
