// Building and writing the plan's pointer track of a virtually controlled take: a plan
// of 3600 s with 2,000 steps (clicks, drags and scrolls) sampled at 60 Hz into 216,001
// points, then encoded and written as "cursor.json"; the reference is writing the same
// track through the library's general JSON coding, timed in the same run.
#include "agent/AgentTimeline.h"
#include "foundation/FileUtil.h"
#include "library/CursorTelemetry.h"
#include "library/LibraryJson.h"

#include "../common/BenchMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

namespace {

using namespace ombrix;

agent::AgentActionPlan longPlan()
{
    agent::AgentActionPlan plan;
    for (int i = 0; i < 2000; ++i) {
        agent::AgentActionStep step;
        step.time = 1.8 * i;
        step.x = (i % 17) / 17.0;
        step.y = (i % 11) / 11.0;
        if (i % 5 == 0) {
            step.action = QStringLiteral("drag");
            step.endX = 1 - *step.x;
            step.endY = *step.y;
        } else if (i % 7 == 0) {
            step.action = QStringLiteral("scroll");
        } else {
            step.action = i % 3 ? QStringLiteral("click") : QStringLiteral("double_click");
        }
        plan.steps.append(step);
    }
    return plan;
}

void BM_SyntheticTrackBuildAndWrite(benchmark::State &state)
{
    const agent::AgentActionPlan plan = longPlan();
    agent::AgentRequest request;
    request.duration = 3600;
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("cursor.json"));
    qsizetype samples = 0;
    QElapsedTimer loop;
    loop.start();
    for (auto _ : state) {
        const std::optional<library::CursorTelemetry> track
            = agent::agentCursorTrack(3600, plan, request, std::nullopt);
        if (!track || !library::writeCursorTelemetry(*track, path)) {
            state.SkipWithError("no track written");
            return;
        }
        samples = track->points.size();
    }
    const double oursMs = loop.nsecsElapsed() / 1e6 / double(state.iterations());
    state.counters["samples"] = double(samples);

    // The reference, timed in the same run: the same track (built once, untimed)
    // encoded through the library's general JSON coding and written the same way.
    const std::optional<library::CursorTelemetry> track = agent::agentCursorTrack(3600, plan, request, std::nullopt);
    const QString referencePath = QDir(dir.path()).filePath(QStringLiteral("reference.json"));
    QElapsedTimer timer;
    timer.start();
    const QByteArray general = library::LibraryJson::encode(*track);
    if (!files::writeAtomically(referencePath, general, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        state.SkipWithError("no reference written");
        return;
    }
    const double referenceMs = timer.nsecsElapsed() / 1e6;
    state.counters["reference_write_ms"] = referenceMs;
    // Building and writing the track, against writing it alone the general way.
    state.counters["ratio_to_reference"] = oursMs / referenceMs;
}
BENCHMARK(BM_SyntheticTrackBuildAndWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return ombrix::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
