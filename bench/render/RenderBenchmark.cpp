// Export rendering against the ffmpeg program doing comparable work in the same run,
// on a generated 60 s 1080p30 screen recording (fragmented, as our capture writes it):
//   source pictures: every frame through the clip frame provider as upright 32-bit
//   pictures, against `ffmpeg -i screen.mp4 -pix_fmt bgra -f null -`.
//   a whole export attempt: the take with a click and a 2x zoom every 6 s over a
//   wallpaper, inset, rounded corners, shadow and the pointer, with the export preset
//   and bit rate, against `ffmpeg -i screen.mp4 -an -c:v libx264 -preset P -b:v B -g G`;
//   with the render's own peak RSS and longest gap between progress calls, and the
//   latency of a cancel.
// Each benchmark reports both times and "ours_over_ffmpeg" (below 1 means we are
// faster). The program's time is its own "-benchmark" real time. Run alone, once on
// all cores and once pinned: `build/bench/bench_render`,
// `taskset -c 0,1 build/bench/bench_render` (the program inherits the pinning).
#include "../common/BenchMain.h"
#include "../common/BenchSupport.h"
#include "media/GifConversion.h"
#include "media/MediaTypes.h"
#include "media/RecordingWriter.h"
#include "render/compose/BilinearScaling.h"
#include "render/compose/ExportLayers.h"
#include "render/compose/FrameCompositor.h"
#include "render/compose/ImageBlocks.h"
#include "render/compose/OverlayMarkPainter.h"
#include "render/DecodedFrameImage.h"
#include "render/ExportError.h"
#include "render/ExportPresets.h"
#include "render/frames/ClipFrameProvider.h"
#include "render/frames/FrameWriter.h"
#include "render/SceneRenderSnapshot.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <malloc.h>
#include <optional>
#include <sys/resource.h>
#include <vector>

using namespace ombrix;

namespace {

constexpr QSize kSize(1920, 1080);
constexpr int kFps = 30;
constexpr int kSeconds = 60;
constexpr int kFrames = kFps * kSeconds;
constexpr int kDistinctFrames = 30;

struct Take {
    QTemporaryDir dir;
    QString screen; // the recording

    Take()
    {
        screen = dir.filePath(QStringLiteral("screen.mp4"));
        std::vector<QImage> frames;
        for (int i = 0; i < kDistinctFrames; ++i)
            frames.push_back(bench::screenFrame(i, false));
        media::RecordingWriterSettings settings;
        settings.path = screen;
        settings.fragmented = true;
        media::RecordingWriterSettings::Video video;
        video.encoder.size = kSize;
        video.encoder.frameRate = { kFps, 1 };
        video.encoder.bitRate = 12000000;
        video.encoder.preset = QStringLiteral("veryfast");
        settings.video = video;
        media::RecordingWriter writer(settings);
        for (int i = 0; i < kFrames; ++i)
            writer.pushVideo(frames[size_t(i % kDistinctFrames)], media::MediaTime::ofFrame(i, { kFps, 1 }));
        writer.finish();
    }

    render::SceneRenderSnapshot snapshot() const
    {
        render::SceneRenderSnapshot s;
        s.videoURL = QUrl::fromLocalFile(screen);
        s.clipBaseDirectory = QUrl::fromLocalFile(dir.path());
        s.trimStart = 0;
        s.trimEnd = kSeconds;
        s.videoSize = kSize;
        return s;
    }
};

Take &take()
{
    static Take t;
    return t;
}

void report(benchmark::State &state, double ours, std::optional<double> theirs)
{
    state.SetIterationTime(ours);
    state.counters["ours_s"] = ours;
    if (theirs) {
        state.counters["ffmpeg_s"] = *theirs;
        state.counters["ours_over_ffmpeg"] = ours / *theirs;
    }
}

// Arg: 0 software decoding, 1 hardware decoding when the machine has a device.
void BM_SourcePictures1080p30(benchmark::State &state)
{
    const render::SceneRenderSnapshot s = take().snapshot();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        render::ClipFrameProvider::Options options;
        options.unifiedLayerModel = false;
        options.hardware.enabled = state.range(0) == 1;
        render::ClipFrameProvider provider(s, kSize, kFps, 0, kFrames, {}, options);
        qint64 checksum = 0;
        for (int i = 0; i < kFrames; ++i) {
            const render::DecodedFramePtr picture = provider.frame(double(i) / kFps);
            if (picture)
                checksum += picture->image.constScanLine(540)[960 * 4];
        }
        benchmark::DoNotOptimize(checksum);
        const double ours = double(timer.nsecsElapsed()) / 1e9;
        state.counters["pictures_per_s"] = kFrames / ours;
        report(state, ours,
            bench::ffmpegSeconds({ QStringLiteral("-i"), take().screen, QStringLiteral("-pix_fmt"),
                QStringLiteral("bgra"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-") }));
    }
}

// ---- whole export attempts -------------------------------------------------------

// Peak resident memory since the last reset, in MB (VmHWM), and its reset.
double peakRssMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    }
    return 0;
}

// User and system time of every thread of this process so far, in seconds.
double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void resetPeakRss()
{
    // What earlier benchmarks freed goes back to the system first, so that the peak
    // is the render's own.
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The take as automatic zooms make it: a click every 6 s, each with a 2x zoom on it.
render::SceneRenderSnapshot zoomingTake()
{
    render::SceneRenderSnapshot s = take().snapshot();
    s.background = model::BackgroundStyle::sonomaPurple;
    s.inset = 0.04;
    s.cornerRadius = 12;
    for (int k = 0; k < kSeconds / 6; ++k) {
        const double at = 1.0 + 6.0 * k;
        const double x = 0.2 + 0.06 * k;
        const double y = 0.3 + 0.04 * (k % 5);
        s.zoomRegions.append({ QUuid::createUuid(), at - 0.5, at + 2.0, 2, x, y, false, 0.5 });
        model::ClickAnnotation click;
        click.id = QUuid::createUuid();
        click.time = at;
        click.cx = x;
        click.cy = y;
        s.annotations.append(click);
    }
    // The camera track from the regions alone (once samples exist, the snapshot reads them).
    QList<render::CameraSample> camera;
    for (int i = 0; i <= kSeconds * render::kSnapshotSampleRate; ++i) {
        const double t = double(i) / render::kSnapshotSampleRate;
        const editor::ZoomCamera c = s.zoomCamera(t);
        camera.append({ t, c.scale, c.focusX, c.focusY });
        s.cursorSamples.append({ t, 0.3 + 0.2 * std::sin(t), 0.4 + 0.2 * std::cos(t * 0.7) });
    }
    s.cameraSamples = camera;
    return s;
}

constexpr std::int64_t kExportBitrate = 8000000;

// One attempt over the whole take with the export preset and bit rate, against
// `ffmpeg -i screen.mp4 -an -c:v libx264 -preset P -b:v B -g G`. The export's frames
// are zoomed and framed, which costs the encoder more than the plain recording does,
// so the same command is also timed on the export's own output ("same_content"):
// that ratio is what the pipeline adds around the encoder, and that time over the
// recording's re-encode is the floor no exporter of these frames goes below: the inset
// and the zoom scale the recording, so its whole-pixel scrolling reaches the encoder as
// motion by fractions of a pixel, and each zoom's ease moves every pixel. The first
// progress call comes after the decoder, the encoder and the first frames are set up;
// its latency is reported apart from the longest gap between two calls.
void BM_Export1080p30(benchmark::State &state)
{
    const render::SceneRenderSnapshot s = zoomingTake();
    const exporting::ExportProfile profile { QSizeF(kSize), kFps, kExportBitrate, exporting::ExportQuality::automatic };
    const QString out = take().dir.filePath(QStringLiteral("export.mp4"));
    const auto reencode = [](const QString &input, const QString &output) {
        return bench::ffmpegTimes(
            { QStringLiteral("-i"), input, QStringLiteral("-an"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                QStringLiteral("-preset"), QString::fromLatin1(render::kExportX264Preset), QStringLiteral("-b:v"),
                QString::number(kExportBitrate), QStringLiteral("-g"), QString::number(2 * kFps), output });
    };
    const auto decodeOnly = [](const QString &input) {
        return bench::ffmpegTimes({ QStringLiteral("-i"), input, QStringLiteral("-an"), QStringLiteral("-f"),
            QStringLiteral("null"), QStringLiteral("-") });
    };
    for (auto _ : state) {
        resetPeakRss();
        const double cpuBefore = processCpuSeconds();
        double firstProgress = -1;
        double longestGap = 0;
        QElapsedTimer timer;
        timer.start();
        qint64 last = 0;
        render::FrameWriterOptions options;
        options.layers = render::exportLayers(s, kSize);
        render::renderVideoFramesAttempt(
            s, profile, out, 0, kFrames, false,
            [&](qint64) {
                const qint64 now = timer.nsecsElapsed();
                if (firstProgress < 0)
                    firstProgress = double(now) / 1e9;
                else
                    longestGap = std::max(longestGap, double(now - last) / 1e9);
                last = now;
            },
            {}, options);
        const double ours = double(timer.nsecsElapsed()) / 1e9;
        const double oursCpu = processCpuSeconds() - cpuBefore;
        state.counters["peak_rss_mb"] = peakRssMb();
        state.counters["first_progress_s"] = firstProgress;
        state.counters["longest_progress_gap_s"] = longestGap;
        state.counters["frames_per_s"] = kFrames / ours;
        // Processor time, all threads: on a shared machine it moves far less from run
        // to run than the wall time does.
        state.counters["ours_cpu_s"] = oursCpu;
        const std::optional<bench::FfmpegTimes> reference
            = reencode(take().screen, take().dir.filePath(QStringLiteral("ffmpeg.mp4")));
        report(state, ours, reference ? std::optional<double>(reference->real) : std::nullopt);
        if (reference) {
            state.counters["ffmpeg_cpu_s"] = reference->cpu;
            state.counters["cpu_ours_over_ffmpeg"] = oursCpu / reference->cpu;
        }
        const std::optional<bench::FfmpegTimes> same
            = reencode(out, take().dir.filePath(QStringLiteral("ffmpeg-export.mp4")));
        if (same) {
            state.counters["ffmpeg_same_content_s"] = same->real;
            state.counters["ours_over_ffmpeg_same_content"] = ours / same->real;
            state.counters["cpu_ours_over_ffmpeg_same_content"] = oursCpu / same->cpu;
        }
        // The least any exporter of these frames can reach with these encoder settings:
        // the reference program encoding the export's finished frames, as a share of its
        // re-encode of the recording. In processor time its decoding of the export (a
        // fuller stream) is swapped for its decoding of the recording, which an exporter
        // does too.
        if (reference && same) {
            state.counters["floor_over_ffmpeg"] = same->real / reference->real;
            const std::optional<bench::FfmpegTimes> decodeRecording = decodeOnly(take().screen);
            const std::optional<bench::FfmpegTimes> decodeExport = decodeOnly(out);
            if (decodeRecording && decodeExport)
                state.counters["cpu_floor_over_ffmpeg"]
                    = (same->cpu - decodeExport->cpu + decodeRecording->cpu) / reference->cpu;
        }
    }
}

// How long a running export takes to end after its stop is requested.
void BM_ExportCancelLatency(benchmark::State &state)
{
    const render::SceneRenderSnapshot s = zoomingTake();
    const exporting::ExportProfile profile { QSizeF(kSize), kFps, kExportBitrate, exporting::ExportQuality::automatic };
    const QString out = take().dir.filePath(QStringLiteral("cancelled.mp4"));
    render::FrameWriterOptions options;
    options.layers = render::exportLayers(s, kSize);
    for (auto _ : state) {
        std::stop_source stop;
        std::atomic<qint64> stoppedAt = 0;
        QElapsedTimer timer;
        timer.start();
        try {
            render::renderVideoFramesAttempt(
                s, profile, out, 0, kFrames, false,
                [&](qint64 i) {
                    if (i == 150 && !stop.stop_requested()) {
                        stoppedAt = timer.nsecsElapsed();
                        stop.request_stop();
                    }
                },
                stop.get_token(), options);
        } catch (const exporting::ExportError &) {
        }
        const double latency = double(timer.nsecsElapsed() - stoppedAt) / 1e9;
        state.SetIterationTime(latency);
        state.counters["cancel_latency_s"] = latency;
    }
}

// One compositing worker: 6 s of the zooming take (a zoom in, its hold and the zoom
// out, the camera still between) composited at 1080p from one decoded picture as an
// export draws it and, the reference in the same run, with what lies under the
// recording drawn afresh for every frame; then the same with the camera still
// throughout (the zooms left out). Wall and processor milliseconds per frame (the
// processor time counts the helper threads Qt's painter hands large fills to).
void BM_Composite1080p(benchmark::State &state)
{
    QImage picture = bench::screenFrame(0, false);
    const render::DecodedFramePtr source
        = std::make_shared<const render::DecodedFrameImage>(render::DecodedFrameImage { 0, picture });
    QImage canvas(kSize, QImage::Format_RGB32);
    constexpr int kComposited = 180; // 6 s: one zoom in and out
    // Seconds of wall and processor time for the frames through `c`.
    const auto timed = [&](const render::FrameCompositor &c) {
        QElapsedTimer timer;
        timer.start();
        const double cpu = processCpuSeconds();
        for (int i = 0; i < kComposited; ++i)
            c.render(canvas, source.get(), double(i) / kFps);
        return std::make_pair(double(timer.nsecsElapsed()) / 1e9, processCpuSeconds() - cpu);
    };
    render::SceneRenderSnapshot still = zoomingTake();
    still.zoomRegions.clear();
    for (render::CameraSample &sample : still.cameraSamples)
        sample = { sample.t, 1, 0.5, 0.5 };
    for (auto _ : state) {
        double seconds = 0;
        for (const auto &[name, s] : { std::pair { "", zoomingTake() }, std::pair { "still_", still } }) {
            const render::FrameCompositor compositor(s, kSize, kFps, 0, kFrames, render::exportLayers(s, kSize));
            render::FrameCompositor fresh(s, kSize, kFps, 0, kFrames, render::exportLayers(s, kSize));
            fresh.setReusesUnchangedLayouts(false);
            timed(fresh); // warms the shadow pictures both use
            const auto [wall, cpu] = timed(compositor);
            const auto [freshWall, freshCpu] = timed(fresh);
            const std::string prefix = name;
            state.counters[prefix + "ms_per_frame"] = wall * 1000 / kComposited;
            state.counters[prefix + "cpu_ms_per_frame"] = cpu * 1000 / kComposited;
            state.counters[prefix + "cpu_ours_over_fresh"] = cpu / freshCpu;
            state.counters[prefix + "ours_over_fresh"] = wall / freshWall;
            if (prefix.empty()) {
                seconds = wall;
                // A still and a zoomed frame to look at.
                if (const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR"); !dir.isEmpty()) {
                    for (const double t : { 5.0, 1.0 }) {
                        compositor.render(canvas, source.get(), t);
                        canvas.save(QStringLiteral("%1/export-1080p-%2s.png").arg(dir).arg(t));
                    }
                }
            }
        }
        state.SetIterationTime(seconds);
    }
}

// The drawing caches of one compositing worker: 6 s of the zooming take (a zoom in
// with a click mark, its hold and the zoom out) composited at 1080p with what lies
// under the recording drawn afresh (so that every frame draws its shadow) from warm
// caches of the blurred frame shadows and mark layers and, the reference in the same
// run, with both caches off (every shadow and mark layer blurred anew); the two
// alternate, three rounds each. Processor milliseconds per frame and ours over
// uncached, and the caches' bytes afterwards.
void BM_DrawingCaches1080p(benchmark::State &state)
{
    QImage picture = bench::screenFrame(0, false);
    const render::DecodedFramePtr source
        = std::make_shared<const render::DecodedFrameImage>(render::DecodedFrameImage { 0, picture });
    QImage canvas(kSize, QImage::Format_RGB32);
    constexpr int kComposited = 180;
    const render::SceneRenderSnapshot s = zoomingTake();
    render::FrameCompositor compositor(s, kSize, kFps, 0, kFrames, render::exportLayers(s, kSize));
    compositor.setReusesUnchangedLayouts(false);
    const auto budgets = [](bool on) {
        render::frameShadowCache().setBudget(on ? render::kFrameShadowCacheBytes : 0);
        render::markLayerCache().setBudget(on ? render::kMarkLayerCacheBytes : 0);
    };
    const auto timed = [&] {
        const double cpu = processCpuSeconds();
        for (int i = 0; i < kComposited; ++i)
            compositor.render(canvas, source.get(), double(i) / kFps);
        return processCpuSeconds() - cpu;
    };
    for (auto _ : state) {
        budgets(true);
        timed(); // fills the caches
        double cached = 0;
        double uncached = 0;
        for (int round = 0; round < 3; ++round) {
            budgets(true);
            cached += timed();
            budgets(false);
            uncached += timed();
        }
        budgets(true);
        timed();
        state.counters["cpu_ms_per_frame"] = cached * 1000 / (3 * kComposited);
        state.counters["uncached_cpu_ms_per_frame"] = uncached * 1000 / (3 * kComposited);
        state.counters["cpu_ours_over_uncached"] = cached / uncached;
        state.counters["shadow_cache_mb"] = double(render::frameShadowCache().bytes()) / (1 << 20);
        state.counters["mark_cache_mb"] = double(render::markLayerCache().bytes()) / (1 << 20);
        state.SetIterationTime(cached / 3);
    }
}

// The recording's scale of one compositing worker: a 1080p picture drawn into a 1080p
// canvas by the export's bilinear scaler and, the reference in the same run, by Qt's
// smooth drawImage in row bands (how the compositor drew it before), at an inset
// downscale with fractional edges and at a 2x zoom's hold (an upscale clipped to the
// canvas). Milliseconds per picture and ours over Qt's.
void BM_RecordingScale1080p(benchmark::State &state)
{
    const QImage picture = bench::screenFrame(0, false).convertToFormat(QImage::Format_RGB32);
    QImage canvas(kSize, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    constexpr int kPictures = 120;
    struct Case {
        const char *name;
        QRectF target;
    };
    const Case cases[] = {
        { "inset_", QRectF(110.4, 62.1, 1699.2, 955.8) },
        { "zoomed_", QRectF(-700.3, -400.6, 3840.5, 2160.3) },
    };
    const QRectF source(QPointF(0, 0), QSizeF(picture.size()));
    for (auto _ : state) {
        double seconds = 0;
        for (const Case &c : cases) {
            // Qt's reference draws only what lands on the canvas, as the compositor did.
            const QRectF shown = c.target.intersected(QRectF(canvas.rect()));
            const double sx = source.width() / c.target.width();
            const double sy = source.height() / c.target.height();
            const QRectF from((shown.x() - c.target.x()) * sx, (shown.y() - c.target.y()) * sy, shown.width() * sx,
                shown.height() * sy);
            const auto timed = [&](bool ours) {
                QElapsedTimer timer;
                timer.start();
                for (int i = 0; i < kPictures; ++i) {
                    if (ours) {
                        render::drawOpaqueImageBilinear(canvas, c.target, picture, source, canvas.rect());
                    } else {
                        QPainter p(&canvas);
                        p.setRenderHint(QPainter::SmoothPixmapTransform);
                        render::drawImageInRowBands(p, shown, picture, from);
                    }
                }
                return double(timer.nsecsElapsed()) / 1e9;
            };
            timed(false);
            const double ours = timed(true);
            const double qt = timed(false);
            const std::string prefix = c.name;
            state.counters[prefix + "ms_per_picture"] = ours * 1000 / kPictures;
            state.counters[prefix + "qt_ms_per_picture"] = qt * 1000 / kPictures;
            state.counters[prefix + "ours_over_qt"] = ours / qt;
            seconds += ours;
        }
        state.SetIterationTime(seconds);
    }
}

} // namespace

// ---- GIF conversion ----------------------------------------------------------------

// A GIF export's conversion of its rendered 20 s 1280x720 24 fps video-only MP4,
// in-process (two passes through libavfilter) and with the ffmpeg program and the
// same filter text. Also the conversion's own peak memory.
void BM_GifConversion720p24(benchmark::State &state)
{
    static const struct Movie {
        QTemporaryDir dir;
        QString path;
        Movie()
        {
            path = dir.filePath(QStringLiteral("video-only.mp4"));
            std::vector<QImage> frames;
            for (int i = 0; i < kDistinctFrames; ++i)
                frames.push_back(bench::screenFrame(i, false).scaled(1280, 720));
            media::RecordingWriterSettings settings;
            settings.path = path;
            media::RecordingWriterSettings::Video video;
            video.encoder.size = QSize(1280, 720);
            video.encoder.frameRate = { 24, 1 };
            video.encoder.bitRate = 5000000;
            video.encoder.preset = QStringLiteral("veryfast");
            settings.video = video;
            media::RecordingWriter writer(settings);
            for (int i = 0; i < 20 * 24; ++i)
                writer.pushVideo(frames[size_t(i % kDistinctFrames)], media::MediaTime::ofFrame(i, { 24, 1 }));
            writer.finish();
        }
    } movie;
    const QString gif = movie.dir.filePath(QStringLiteral("ours.gif"));
    for (auto _ : state) {
        resetPeakRss();
        QElapsedTimer timer;
        timer.start();
        media::convertVideoToGif(movie.path, gif, 24, 1280);
        const double ours = double(timer.nsecsElapsed()) / 1e9;
        state.counters["peak_rss_mb"] = peakRssMb();
        report(state, ours,
            bench::ffmpegSeconds(
                media::gifProgramArguments(movie.path, movie.dir.filePath(QStringLiteral("theirs.gif")), 24, 1280)));
    }
}

BENCHMARK(BM_Composite1080p)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_DrawingCaches1080p)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_RecordingScale1080p)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Export1080p30)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_ExportCancelLatency)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_GifConversion720p24)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_SourcePictures1080p30)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return ombrix::bench::runBenchmarks<QGuiApplication>(argc, argv);
}
