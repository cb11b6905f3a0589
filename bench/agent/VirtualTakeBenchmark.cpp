// Writing the video of a 60 s virtual take at 30 fps (1,801 frames of 1336 × 858, the
// framed demo at 1×): the scripted demo, whose drawn screen changes every frame, and the
// still take of one picture. Each reports how many times faster than real time it ran
// ("realTime"). The reference, timed in the same run, is the writer alone on a plain
// picture (what encoding and muxing cost), so the ratios to it tell the drawing's share
// apart from the machine's load.
#include "agent/StillFrameVideoWriter.h"
#include "agent/VirtualAgentRecording.h"
#include "agent/VirtualDemoScreens.h"
#include "foundation/Async.h"
#include "library/RecordingLibrary.h"

#include "../common/BenchMain.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>

namespace {

using namespace ombrix;
using namespace ombrix::agent;

constexpr double kSeconds = 60;

void report(benchmark::State &state)
{
    state.counters["realTime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void write(benchmark::State &state, const QImage &first, const FrameProvider &provider)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("screen.mp4"));
    for (auto _ : state) {
        try {
            StillFrameVideoWriter::writeFrames(first, kSeconds, 30, path, provider);
        } catch (const Error &error) {
            state.SkipWithError(error.what());
            return;
        }
    }
    report(state);
}

void BM_ReferencePlainPicture(benchmark::State &state)
{
    QImage plain(1336, 858, QImage::Format_RGB32);
    plain.fill(QColor(235, 225, 200));
    write(state, plain, {});
}
BENCHMARK(BM_ReferencePlainPicture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The takes as the application makes them, into a library of their own.
template <typename Make> void makeTakes(benchmark::State &state, Make make)
{
    QTemporaryDir dir;
    library::RecordingLibrary::Options options;
    options.root = QDir(dir.path()).filePath(QStringLiteral("Recordings"));
    library::RecordingLibrary takes(options);
    for (auto _ : state) {
        try {
            ombrix::waitFor(make(takes));
        } catch (const Error &error) {
            state.SkipWithError(error.what());
            return;
        }
    }
    report(state);
}

void BM_ScriptedDemo60s(benchmark::State &state)
{
    KovaDeepLink::AgentRecordingRequest request;
    request.duration = kSeconds;
    makeTakes(state, [&](library::RecordingLibrary &takes) {
        return recordScriptedVirtualDemo(takes, request, std::nullopt, QStringLiteral("Ombrix agent demo"));
    });
}
BENCHMARK(BM_ScriptedDemo60s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_StillTake60s(benchmark::State &state)
{
    const QImage still = renderSyntheticEditorFrame(QStringLiteral("Ombrix agent demo"), 1);
    makeTakes(state, [&](library::RecordingLibrary &takes) {
        return recordStillFrameVirtualTake(takes, still, QStringLiteral("Ombrix agent demo"), kSeconds);
    });
}
BENCHMARK(BM_StillTake60s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// One frame of the demo: drawn, framed and fitted.
void BM_DrawDemoFrame(benchmark::State &state)
{
    VirtualDemoFrames frames(QStringLiteral("Ombrix agent demo"), DemoPhases {}, kSeconds, 1);
    double t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(frames.frame(t));
        t = std::fmod(t + 1.0 / 30, 10);
    }
}
BENCHMARK(BM_DrawDemoFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return ombrix::bench::runBenchmarks<QGuiApplication>(argc, argv);
}
