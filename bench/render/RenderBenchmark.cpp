// Export rendering against the ffmpeg program doing comparable work in the same run,
// on a generated 60 s 1080p30 screen recording (fragmented, as our capture writes it):
//   source pictures: every frame through the clip frame provider as upright 32-bit
//   pictures, against `ffmpeg -i screen.mp4 -pix_fmt bgra -f null -`.
// Each benchmark reports both times and "ours_over_ffmpeg" (below 1 means we are
// faster). The program's time is its own "-benchmark" real time. Run alone, once on
// all cores and once pinned: `build/bench/bench_render`,
// `taskset -c 0,1 build/bench/bench_render` (the program inherits the pinning).
#include "../common/BenchSupport.h"
#include "media/MediaTypes.h"
#include "media/RecordingWriter.h"
#include "render/frames/ClipFrameProvider.h"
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

#include <cstdio>
#include <optional>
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

} // namespace

BENCHMARK(BM_SourcePictures1080p30)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
