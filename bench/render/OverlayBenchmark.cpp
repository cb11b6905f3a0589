// What one picture-in-picture video overlay adds to a 1080p export frame on one core:
// a 640x480 30 fps camera movie, drawn as a circle with its shadow and a thick
// border over a framed recording; read, searched for faces when auto-framing is on,
// and drawn. Reported as milliseconds per frame (reading and drawing timed apart),
// and against `ffmpeg -threads 1 -i camera.mp4 -pix_fmt bgra
// -f null -` decoding the same movie in the same run ("ours_over_ffmpeg_decode").
// An auto-framed camera is read and searched on a thread of its own a few frames
// ahead, so the frame loop's own time (read + draw) hides the search behind the rest
// of the frame; "overlay_cpu_ms_per_frame" is what the overlay costs all threads
// together (the process's CPU time over the loop minus that of the same loop without
// the overlay), and "cpu_over_ffmpeg_decode" its ratio.
//
// Run on all cores and pinned: `taskset -c 0,1 build/bench/bench_render_overlays`.

#include "../common/BenchMain.h"
#include "../common/BenchSupport.h"
#include "media/RecordingWriter.h"
#include "render/compose/ExportLayers.h"
#include "render/compose/FrameCompositor.h"
#include "render/ExportTimeMap.h"
#include "render/frames/OverlayFrameSources.h"
#include "render/SceneRenderSnapshot.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>

using namespace ombrix;

namespace {

constexpr QSize kCanvas(1920, 1080);
constexpr QSize kCamera(640, 480);
constexpr int kFps = 30;
constexpr int kFrames = 300;

// A camera-like picture: a soft backdrop and a head-and-shoulders shape that sways.
QImage cameraFrame(int i)
{
    QImage image(kCamera, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient wall(0, 0, kCamera.width(), kCamera.height());
    wall.setColorAt(0, QColor(90, 110, 130));
    wall.setColorAt(1, QColor(160, 140, 120));
    p.fillRect(image.rect(), wall);
    p.setRenderHint(QPainter::Antialiasing);
    const double sway = 30 * std::sin(i / 15.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 50, 70));
    p.drawEllipse(QPointF(320 + sway, 520), 220, 160);
    p.setBrush(QColor(225, 185, 160));
    p.drawEllipse(QPointF(320 + sway, 220), 95, 120);
    p.setBrush(QColor(50, 35, 30));
    p.drawEllipse(QPointF(285 + sway, 200), 12, 8);
    p.drawEllipse(QPointF(355 + sway, 200), 12, 8);
    p.drawRect(QRectF(290 + sway, 280, 60, 8));
    return image;
}

struct Movies {
    QTemporaryDir dir;
    QString screen;
    QString camera;

    static void write(const QString &path, QSize size, const std::function<QImage(int)> &frame, int distinct)
    {
        std::vector<QImage> frames;
        for (int i = 0; i < distinct; ++i)
            frames.push_back(frame(i));
        media::RecordingWriterSettings settings;
        settings.path = path;
        media::RecordingWriterSettings::Video video;
        video.encoder.size = size;
        video.encoder.frameRate = { kFps, 1 };
        video.encoder.bitRate = size.width() > 1000 ? 12000000 : 2000000;
        video.encoder.preset = QStringLiteral("veryfast");
        settings.video = video;
        media::RecordingWriter writer(settings);
        for (int i = 0; i < kFrames; ++i)
            writer.pushVideo(frames[size_t(i % distinct)], media::MediaTime::ofFrame(i, { kFps, 1 }));
        writer.finish();
    }

    Movies()
    {
        screen = dir.filePath(QStringLiteral("screen.mp4"));
        camera = dir.filePath(QStringLiteral("camera.mp4"));
        write(
            screen, kCanvas, [](int i) { return bench::screenFrame(i, false); }, 30);
        write(camera, kCamera, cameraFrame, 90);
    }
};

Movies &movies()
{
    static Movies shared;
    return shared;
}

render::SceneRenderSnapshot take(bool autoFrame)
{
    render::SceneRenderSnapshot s;
    s.videoURL = QUrl::fromLocalFile(movies().screen);
    s.clipBaseDirectory = QUrl::fromLocalFile(movies().dir.path());
    s.trimEnd = double(kFrames) / kFps;
    s.videoSize = kCanvas;
    model::VideoOverlayClip camera;
    camera.id = QUuid::createUuid();
    camera.url = QUrl::fromLocalFile(movies().camera);
    camera.mediaKind = model::VideoOverlayClip::MediaKind::video;
    camera.duration = s.trimEnd;
    camera.normalizedFrame = QRectF(0.76, 0.64, 0.2, 0.3);
    camera.cornerRadius = 999;
    camera.borderStyle = model::VideoOverlayClip::BorderStyle::thickWhite();
    camera.autoFrameFaceCam = autoFrame;
    s.videoOverlays = { camera };
    return s;
}

// CPU time of every thread of this process so far, in nanoseconds.
qint64 processCpuNs()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void BM_VideoOverlay1080p(benchmark::State &state)
{
    const bool autoFrame = state.range(0) != 0;
    const render::SceneRenderSnapshot s = take(autoFrame);
    const render::CompositorLayers layers = render::exportLayers(s, kCanvas);
    const render::FrameCompositor compositor(s, kCanvas, kFps, 0, kFrames, layers);
    const auto recording = std::make_shared<const render::DecodedFrameImage>(
        render::DecodedFrameImage { 0, bench::screenFrame(0, false) });
    const render::ExportTimeMap map(s);
    const auto times = [&](std::int64_t i) { return map.frameTime(i, kFps); };
    const QRectF canvasRect(QPointF(0, 0), QSizeF(kCanvas));
    QImage canvas(kCanvas, QImage::Format_RGB32);

    // The same loop without the overlay: its CPU time is the frame's own.
    const qint64 baseCpuStart = processCpuNs();
    for (int i = 0; i < kFrames; ++i) {
        compositor.render(canvas, recording.get(), times(i));
        QPainter p(&canvas);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
    }
    const qint64 baseCpuNs = processCpuNs() - baseCpuStart;

    for (auto _ : state) {
        render::OverlayFrameSources::Options options;
        options.maxSize = kCanvas;
        options.decoderThreads = 1;
        render::OverlayFrameSources sources(s, kCanvas, kFps, 0, kFrames, times, options);
        qint64 readNs = 0;
        qint64 drawNs = 0;
        qint64 borderNs = 0;
        QElapsedTimer timer;
        const qint64 cpuStart = processCpuNs();
        for (int i = 0; i < kFrames; ++i) {
            const double t = times(i);
            timer.start();
            const render::OverlayFrames overlays = sources.frames(i, t);
            readNs += timer.nsecsElapsed();
            // The frame under the overlay, untimed; then the overlay's two layers.
            compositor.render(canvas, recording.get(), t);
            QPainter p(&canvas);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            timer.start();
            layers.overlays(p, overlays, canvasRect, 1);
            const qint64 pictureNs = timer.nsecsElapsed();
            layers.overlayBorders(p, overlays, canvasRect, 1);
            drawNs += timer.nsecsElapsed();
            borderNs += timer.nsecsElapsed() - pictureNs;
        }
        const double cpuMs = double(processCpuNs() - cpuStart - baseCpuNs) / 1e6 / kFrames;
        if (const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR"); !dir.isEmpty())
            canvas.save(QStringLiteral("%1/export-1080p-camera-overlay-%2.png").arg(dir).arg(autoFrame));
        const double overlayMs = double(readNs + drawNs) / 1e6 / kFrames;
        state.SetIterationTime(double(readNs + drawNs) / 1e9);
        state.counters["overlay_ms_per_frame"] = overlayMs;
        state.counters["read_ms_per_frame"] = double(readNs) / 1e6 / kFrames;
        state.counters["draw_ms_per_frame"] = double(drawNs) / 1e6 / kFrames;
        state.counters["border_ms_per_frame"] = double(borderNs) / 1e6 / kFrames;
        state.counters["overlay_cpu_ms_per_frame"] = cpuMs;
        state.counters["target_ms"] = autoFrame ? 8 : 3;
        state.counters["face_searches"] = sources.faceSearches();
        if (const auto ffmpeg = bench::ffmpegSeconds({ QStringLiteral("-threads"), QStringLiteral("1"),
                QStringLiteral("-i"), movies().camera, QStringLiteral("-pix_fmt"), QStringLiteral("bgra"),
                QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-") })) {
            const double ffmpegMs = *ffmpeg * 1000 / kFrames;
            state.counters["ffmpeg_decode_ms_per_frame"] = ffmpegMs;
            state.counters["ours_over_ffmpeg_decode"] = overlayMs / ffmpegMs;
            state.counters["cpu_over_ffmpeg_decode"] = cpuMs / ffmpegMs;
        }
    }
}

} // namespace

BENCHMARK(BM_VideoOverlay1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return ombrix::bench::runBenchmarks<QGuiApplication>(argc, argv);
}
