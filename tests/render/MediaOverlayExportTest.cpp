/*
 * Draws overlays over a recording as an export does and judges the pixels. The first test takes
 * the whole path: snapshot, layers and renderVideoFramesAttempt, then it decodes the written file
 * and compares the counter in each picture with the time map. The second stops before encoding: it
 * composes a single frame in memory from the recording's picture and the overlay pictures and
 * samples a few points. In both, ExportTimeMap turns an output frame into its source time.
 */
#include "media/SequentialVideoReader.h"
#include "render/compose/ExportLayers.h"
#include "render/compose/FrameCompositor.h"
#include "render/ExportPresets.h"
#include "render/ExportTimeMap.h"
#include "render/frames/FrameWriter.h"
#include "render/frames/OverlayFrameSources.h"
#include "render/SceneRenderSnapshot.h"

#include "MediaFixtures.h"
#include "RenderTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::render;
using model::VideoOverlayClip;

namespace {

const ombrix::test::CounterMovieFile &movie()
{
    return ombrix::test::sharedSilentCounterMovie(QSize(320, 240), 600, 30); // 20 s
}

VideoOverlayClip videoOverlay(const QRectF &frame, double sourceStart)
{
    VideoOverlayClip clip;
    clip.id = QUuid::createUuid();
    clip.url = QUrl::fromLocalFile(movie().movie);
    clip.mediaKind = VideoOverlayClip::MediaKind::video;
    clip.startTime = 0;
    clip.duration = 20;
    clip.sourceStart = sourceStart;
    clip.normalizedFrame = frame;
    return clip;
}

} // namespace

TEST(MediaOverlayExport, ACounterOverlayUnderADoubleSpeedRampShowsTheRampedFrameOnEveryOutputFrame)
{
    SceneRenderSnapshot s = render::test::movieTake(movie().movie, movie().dir.path(), QSizeF(320, 240), 8);
    s.background = model::BackgroundStyle::none;
    // The overlay covers the canvas and runs 5 s ahead of the recording.
    s.videoOverlays = { videoOverlay(QRectF(0, 0, 1, 1), 5) };
    s.speedRamps = { model::SpeedRamp { QUuid::createUuid(), 1, 7, 2 } };
    const ExportTimeMap map(s);
    const exporting::ExportProfile profile { QSizeF(320, 240), 30, 1500000, exporting::ExportQuality::automatic };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.mp4"));
    FrameWriterOptions options;
    options.layers = exportLayers(s, QSize(320, 240));
    // With three workers the counters also show up pictures that were written out of order.
    options.workers = 3;
    // The second half alone, as a segment renders it.
    const int count = map.frameCount(30);
    const int lower = 60;
    // lower is included and count is not: the file starts with output frame 60, so the reader's
    // first picture is checked as n = 60.
    renderVideoFramesAttempt(s, profile, path, lower, count, false, {}, {}, options);
    media::SequentialVideoReader reader(path, 0, 1000);
    std::vector<int> wrong;
    int n = lower;
    while (const auto picture = reader.next()) {
        // Frame 60 is 2 s out: one second at normal speed and one at double make 3 s of the
        // recording, and 5 s more make 8 s, so the overlay shows picture 240. Rounding is needed
        // as the product can fall just below a whole number.
        const int expected = int(std::lround((map.frameTime(n, 30) + 5) * 30));
        if (ombrix::test::readCounter(picture->image) != expected)
            wrong.push_back(n);
        ++n;
    }
    // Catches a file cut short, which has no wrong counter in the pictures it does hold.
    EXPECT_EQ(n, count);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong frames, first " << (wrong.empty() ? -1 : wrong.front());
}

TEST(MediaOverlayExport, AFramedTakeWithACircleCameraAndALogoLooksRight)
{
    // For the eye: a framed recording over the wallpaper, a circular face camera with a
    // thick border at the bottom right, a rounded logo at the top left.
    SceneRenderSnapshot s = render::test::movieTake(movie().movie, movie().dir.path(), QSizeF(320, 240), 8);
    VideoOverlayClip camera = videoOverlay(QRectF(0.72, 0.62, 0.22, 0.33), 3);
    // Far above half the camera's height of 118.8 pixels; the corner check below relies on the
    // result being round.
    camera.cornerRadius = 999;
    camera.borderStyle = VideoOverlayClip::BorderStyle::thickWhite();
    QTemporaryDir dir;
    QImage logoPicture(200, 80, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the corners outside the rounded rectangle have to
    // stay clear.
    logoPicture.fill(Qt::transparent);
    {
        QPainter p(&logoPicture);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(255, 140, 0));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(0, 0, 200, 80), 20, 20);
    }
    const QString logoPath = dir.filePath(QStringLiteral("logo.png"));
    ASSERT_TRUE(logoPicture.save(logoPath));
    VideoOverlayClip logo = videoOverlay(QRectF(0.04, 0.05, 0.25, 0.2), 0);
    logo.url = QUrl::fromLocalFile(logoPath);
    logo.mediaKind = VideoOverlayClip::MediaKind::logo;
    logo.cornerRadius = 10;
    logo.borderStyle = VideoOverlayClip::BorderStyle::glowRing();
    s.videoOverlays = { logo, camera };

    const QSize canvas(640, 360);
    const CompositorLayers layers = exportLayers(s, canvas);
    const FrameCompositor compositor(s, canvas, 30, 0, 60, layers);
    const ExportTimeMap map(s);
    const auto times = [&](std::int64_t i) { return map.frameTime(i, 30); };
    // Opened for frame 30 alone, which is 1 s; the recording's picture and the render call use the
    // same second.
    OverlayFrameSources sources(s, canvas, 30, 30, 31, times);
    const OverlayFrames shown = sources.frames(30, times(30));
    ASSERT_EQ(shown.size(), 2u);
    QImage frame(canvas, QImage::Format_RGB32);
    media::SequentialVideoReader recording(movie().movie, 1, 2);
    const auto picture = recording.next();
    ASSERT_TRUE(picture);
    const DecodedFrameImage source { 1, picture->image };
    compositor.render(frame, &source, 1, &shown);
    render::test::saveImage(frame, QStringLiteral("export-frame-overlays"));
    // The camera's centre shows its counter movie; outside its circle, in its
    // rectangle's corner, the wallpaper (no square picture corner).
    const QRectF cam = QRectF(0.72 * 640, 0.62 * 360, 0.22 * 640, 0.33 * 360);
    // Three pixels inside the rectangle's top right corner, at (598, 226), against the camera's
    // centre, at (531, 283).
    const QRgb corner = frame.pixel(int(cam.right()) - 3, int(cam.top()) + 3);
    const QRgb inside = frame.pixel(cam.center().toPoint());
    EXPECT_NE(corner, inside);
    // The logo is drawn in orange.
    const QRgb orange = frame.pixel(int(0.04 * 640 + 0.125 * 640), int(0.05 * 360 + 0.1 * 360));
    // Sampled at the logo's centre, (105, 54). White has a high red too, so the low blue is what
    // tells orange from it.
    EXPECT_GT(qRed(orange), 200);
    EXPECT_LT(qBlue(orange), 80);
}
