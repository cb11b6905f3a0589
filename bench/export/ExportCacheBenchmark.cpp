// A re-export of an unchanged take against its first, full render, in one run: a
// generated 60 s 1080p30 take is exported once (rendered and stored in the export
// cache), then again (copied from the cache). Reports both times and their ratio
// ("hit_vs_render", the target is 0.02 or less). Run alone, on all cores and pinned
// to two: `build/bench/bench_export_cache`, `taskset -c 0,1 build/bench/bench_export_cache`.
#include "../common/BenchMain.h"
#include "../common/BenchSupport.h"
#include "foundation/Paths.h"
#include "media/EncoderFactory.h"
#include "media/RecordingWriter.h"
#include "render/ExportRenderCache.h"
#include "render/ExportSidecarWriter.h"
#include "render/pipeline/SceneVideoExporter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace ombrix;

namespace {

constexpr QSize kSize(1920, 1080);
constexpr int kFps = 30;
constexpr int kSeconds = 60;

// The take: a screen recording of someone at work.
void writeTake(const QString &path)
{
    media::RecordingWriterSettings settings;
    settings.path = path;
    settings.fragmented = false;
    settings.faststart = true;
    media::VideoEncoderSettings encoder;
    encoder.size = kSize;
    encoder.frameRate = { kFps, 1 };
    encoder.preset = QStringLiteral("ultrafast");
    settings.video = media::RecordingWriterSettings::Video { encoder, {} };
    settings.sessionStart = media::MediaTime::fromMicroseconds(0);
    media::RecordingWriter writer(settings);
    // A few distinct pictures repeated keep the generation short.
    QList<QImage> pictures;
    for (int i = 0; i < 30; ++i)
        pictures << bench::screenFrame(i);
    for (int i = 0; i < kFps * kSeconds; ++i)
        writer.pushVideo(pictures[i % pictures.size()], media::MediaTime::ofFrame(i, { kFps, 1 }));
    writer.finish();
}

void BM_CacheHitVersusFullRender(benchmark::State &state)
{
    QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
    const QString take = home.path() + QStringLiteral("/screen.mp4");
    writeTake(take);

    exporting::ExportRenderCache cache(home.path() + QStringLiteral("/cache/Ombrix/ExportCache"));
    render::SceneVideoExporter::Options options;
    options.cache = &cache;
    options.encoders = media::EncoderFactory().softwareOnly();
    render::SceneVideoExporter exporter(options);

    render::SceneRenderSnapshot snapshot;
    snapshot.videoURL = QUrl::fromLocalFile(take);
    snapshot.clipBaseDirectory = QUrl::fromLocalFile(home.path());
    snapshot.trimEnd = kSeconds;
    snapshot.videoSize = QSizeF(kSize);
    const exporting::ExportSettings settings { exporting::ExportAspectRatio::automatic,
        exporting::ExportFPSOption::fps30, exporting::ExportQuality::automatic };

    double renderSeconds = 0;
    double hitSeconds = 0;
    int hits = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QString rendered = exporter.exportFile(snapshot, exporting::ExportKind::web1080, settings, {}, {});
        renderSeconds = timer.nsecsElapsed() / 1e9;
        QFile::remove(rendered);
        for (int i = 0; i < 5; ++i) {
            timer.restart();
            const QString cached = exporter.exportFile(snapshot, exporting::ExportKind::web1080, settings, {}, {});
            hitSeconds += timer.nsecsElapsed() / 1e9;
            ++hits;
            QFile::remove(cached);
            QFile::remove(render::exportSidecarPath(cached));
        }
    }
    hitSeconds /= std::max(hits, 1);
    state.counters["render_s"] = renderSeconds;
    state.counters["hit_s"] = hitSeconds;
    state.counters["hit_vs_render"] = hitSeconds / renderSeconds;
}
BENCHMARK(BM_CacheHitVersusFullRender)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    return ombrix::bench::runBenchmarks<QGuiApplication>(argc, argv);
}
