// Per-frame cost of the zoom camera and the cursor look-ups over a long take: the
// preview evaluates them on every displayed frame and the exporter 60 times per
// second of output.
#include "editor/model/CursorLookTimeline.h"
#include "editor/model/CursorTrackLookup.h"
#include "editor/model/ZoomCamera.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace ombrix;
using namespace ombrix::editor;

namespace {

constexpr double kTakeSeconds = 600;

// 36,000 points in time order, with coordinates between 0.1 and 0.9 and the button down for 6
// samples out of every 180. Times are cut to whole milliseconds: sample 1, at 16.67 ms, is stamped
// 16.
QList<library::CursorTelemetryPoint> wanderingTrack()
{
    QList<library::CursorTelemetryPoint> points;
    const auto count = static_cast<qint64>(kTakeSeconds * 60);
    points.reserve(count);
    for (qint64 i = 0; i < count; ++i) {
        const double s = i / 60.0;
        points.append(
            { static_cast<qint64>(s * 1000), 0.5 + 0.4 * std::sin(s), 0.5 + 0.4 * std::cos(s * 0.7), i % 180 < 6 });
    }
    return points;
}

ZoomCameraInputs cameraInputs(double smoothing)
{
    ZoomCameraInputs inputs;
    for (int i = 0; i < 40; ++i) {
        const double start = i * 15.0;
        // The last field cycles through 0, 0.25, 0.5, 0.75 and 1. The divisor has to be 4.0, as
        // integer division would turn all but the last into 0.
        inputs.zoomRegions.append({ QUuid::createUuid(), start, start + 4, 2, 0.3, 0.6, i % 2 == 0, (i % 5) / 4.0 });
    }
    for (int i = 0; i < 10; ++i)
        inputs.clips.append({ QUuid::createUuid(), QStringLiteral("screen.mp4"), i * 60.0, i * 60.0 + 55, 0.5 });
    inputs.cursorPoints = wanderingTrack();
    inputs.cameraSmoothing = smoothing;
    return inputs;
}

void BM_ZoomCameraPerFrame(benchmark::State &state)
{
    // Benchmark arguments are integers, so smoothing is passed in hundredths: 60 means 0.6. The
    // inputs are built once, outside the timed loop.
    const ZoomCameraInputs inputs = cameraInputs(static_cast<double>(state.range(0)) / 100.0);
    double t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(zoomCamera(inputs, t));
        t += 1.0 / 60.0;
        // Starting over at the end keeps every evaluation inside the take, however many iterations
        // the library chooses.
        if (t > kTakeSeconds)
            t = 0;
    }
}
BENCHMARK(BM_ZoomCameraPerFrame)->Arg(0)->Arg(60)->Arg(100);

void BM_CursorPosition(benchmark::State &state)
{
    const QList<library::CursorTelemetryPoint> points = wanderingTrack();
    double s = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cursorPosition(points, s));
        // About 1.04 sample intervals, so successive look-ups drift through the gaps between
        // samples instead of landing at the same phase each time.
        s += 0.0173;
        if (s > kTakeSeconds)
            s = 0;
    }
}
BENCHMARK(BM_CursorPosition);

void BM_CursorMotionBlur(benchmark::State &state)
{
    CursorMotionInputs inputs;
    inputs.cursorMotionBlur = true;
    inputs.takeLook = { model::CursorVisualStyle::ring, QStringLiteral("sparkle"), model::CursorRingStyle::amber() };
    // Only the clips are used here, so the smoothing value passed has no effect.
    inputs.clips = cameraInputs(0.6).clips;
    inputs.cursorPoints = wanderingTrack();
    double t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cursorMotionBlurAmount(inputs, t));
        t += 1.0 / 60.0;
        if (t > kTakeSeconds)
            t = 0;
    }
}
BENCHMARK(BM_CursorMotionBlur);

} // namespace

BENCHMARK_MAIN();
