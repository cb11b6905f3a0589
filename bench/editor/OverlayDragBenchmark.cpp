// Recomposing a paused 1080p preview frame while an overlay is dragged, on one core:
// a framed 1080p recording on a wallpaper with two overlays (a 640x480 face-camera
// movie as a circle with a thick border, a logo image with a coloured border), the
// camera moved by a few whole pixels on every frame through the canvas's override,
// as a pointer drag moves it on a canvas composed at its on-screen pixels.
// - "drag_ms_per_frame": the overlay pictures asked for plus the frame composed;
// - "still_ms_per_frame": the same frame with the overlays at rest (the reference,
//   timed in the same run), and "drag_over_still", their ratio;
// - "target_ms": 10.
// Run on all cores and pinned: `taskset -c 0,1 build/bench/bench_editor_overlay_drag`.

#include "../common/BenchMain.h"
#include "../common/BenchSupport.h"
#include "editor/preview/PreviewOverlayPictures.h"
#include "media/RecordingWriter.h"
#include "render/compose/ExportLayers.h"
#include "render/compose/FrameCompositor.h"
#include "render/SceneRenderSnapshot.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <benchmark/benchmark.h>

using namespace ombrix;
using namespace ombrix::editor;

namespace {

constexpr QSize kCanvas(1920, 1080);
constexpr QSize kCamera(640, 480);
constexpr int kFrames = 120;

struct Media {
    QTemporaryDir dir;
    QString camera = dir.filePath(QStringLiteral("camera.mp4"));
    QString logo = dir.filePath(QStringLiteral("logo.png"));

    Media()
    {
        media::RecordingWriterSettings settings;
        settings.path = camera;
        media::RecordingWriterSettings::Video video;
        video.encoder.size = kCamera;
        video.encoder.frameRate = { 30, 1 };
        video.encoder.bitRate = 2000000;
        video.encoder.preset = QStringLiteral("veryfast");
        settings.video = video;
        media::RecordingWriter writer(settings);
        for (int i = 0; i < 60; ++i) {
            QImage frame(kCamera, QImage::Format_RGB32);
            frame.fill(QColor(90 + i, 110, 130));
            QPainter p(&frame);
            p.setBrush(QColor(225, 185, 160));
            p.drawEllipse(QPointF(320 + i, 220), 95, 120);
            p.end();
            writer.pushVideo(frame, media::MediaTime::ofFrame(i, { 30, 1 }));
        }
        writer.finish();
        QImage mark(400, 200, QImage::Format_ARGB32_Premultiplied);
        mark.fill(Qt::transparent);
        QPainter p(&mark);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(245, 78, 0, 230));
        p.drawRoundedRect(QRectF(10, 10, 380, 180), 40, 40);
        p.end();
        mark.save(logo);
    }
};

render::SceneRenderSnapshot take(const Media &m)
{
    render::SceneRenderSnapshot s;
    s.trimEnd = 2;
    s.videoSize = kCanvas;
    s.background = model::BackgroundStyle::sonomaPurple;
    model::VideoOverlayClip camera;
    camera.id = QUuid::createUuid();
    camera.url = QUrl::fromLocalFile(m.camera);
    camera.duration = 2;
    camera.normalizedFrame = QRectF(0.7, 0.6, 0.22, 0.3);
    camera.cornerRadius = 999;
    camera.borderStyle = model::VideoOverlayClip::BorderStyle::thickWhite();
    model::VideoOverlayClip logo;
    logo.id = QUuid::createUuid();
    logo.url = QUrl::fromLocalFile(m.logo);
    logo.mediaKind = model::VideoOverlayClip::MediaKind::logo;
    logo.duration = 2;
    logo.normalizedFrame = QRectF(0.05, 0.05, 0.2, 0.15);
    logo.cornerRadius = 24;
    logo.borderStyle = model::VideoOverlayClip::BorderStyle::colored(1, 1, 1, 0.8);
    s.videoOverlays = { camera, logo };
    return s;
}

void BM_OverlayDragRecompose(benchmark::State &state)
{
    static Media media;
    const render::SceneRenderSnapshot s = take(media);
    const render::FrameCompositor compositor(s, kCanvas, 30, 0, 60, render::exportLayers(s, kCanvas));
    const auto recording = std::make_shared<const render::DecodedFrameImage>(
        render::DecodedFrameImage { 0, bench::screenFrame(0, false) });
    PreviewOverlayPictures pictures;
    pictures.setCanvasSize(kCanvas);
    pictures.setOverlays({ s.videoOverlays.begin(), s.videoOverlays.end() });
    const double t = 1.0;
    QDeadlineTimer deadline(10000);
    while (pictures.frames(t, false).size() < 2 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    QImage canvas(kCanvas, QImage::Format_RGB32);
    const QUuid dragged = s.videoOverlays.front().id;
    const QRectF start = s.videoOverlays.front().normalizedFrame;

    const auto compose = [&](int i, bool moving) {
        OverlayOverrides overrides;
        if (moving)
            // The pointer moves by whole pixels: 3 right and 2 up per frame.
            overrides.push_back({ dragged, start.translated(-3.0 * (i % 100) / 1920, -2.0 * (i % 100) / 1080), true });
        const render::OverlayFrames frames = pictures.frames(t, false, overrides);
        compositor.render(canvas, recording.get(), t, &frames);
    };
    for (auto _ : state) {
        QElapsedTimer timer;
        compose(0, false);
        timer.start();
        for (int i = 0; i < kFrames; ++i)
            compose(i, false);
        const double stillMs = double(timer.nsecsElapsed()) / 1e6 / kFrames;
        timer.start();
        for (int i = 0; i < kFrames; ++i)
            compose(i + 1, true);
        const double dragMs = double(timer.nsecsElapsed()) / 1e6 / kFrames;
        state.SetIterationTime(dragMs * kFrames / 1000);
        state.counters["drag_ms_per_frame"] = dragMs;
        state.counters["still_ms_per_frame"] = stillMs;
        state.counters["drag_over_still"] = dragMs / stillMs;
        state.counters["target_ms"] = 10;
    }
    if (const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR"); !dir.isEmpty())
        canvas.save(dir + QStringLiteral("/preview-overlay-drag-1080p.png"));
}
BENCHMARK(BM_OverlayDragRecompose)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return bench::runBenchmarks<QGuiApplication>(argc, argv);
}
