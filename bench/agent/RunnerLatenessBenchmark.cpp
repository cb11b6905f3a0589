// How late the action plan runner sends a step's events after their moment, on the real
// clock: p50 and p95 over a plan of 60 clicks 50 ms apart (and the moves between them),
// into a recording fake (Arg 0) or the X server's XTEST (Arg 1, skipped without a display).
#include "agent/ActionPlanRunner.h"
#include "platform/fake/FakeInputSynthesizer.h"
#include "platform/InputSynthesizer.h"

#include "../common/BenchMain.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

namespace {

using namespace ombrix;

// Picks the value at index p * (n - 1), rounded to the nearest. With 10 values, 0.5 gives 4.5 +
// 0.5 = 5, the sixth smallest, and 0.95 gives 9.05, so index 9, the largest. The list is a copy
// because it gets sorted.
double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(std::min<qsizetype>(values.size() - 1, qsizetype(p * double(values.size() - 1) + 0.5)));
}

void BM_RunnerStepLateness(benchmark::State &state)
{
    std::unique_ptr<platform::InputSynthesizer> input;
    if (state.range(0) == 1) {
        try {
            input = platform::InputSynthesizer::createX11();
        } catch (const platform::InputError &error) {
            state.SkipWithError(error.what());
            return;
        }
    } else {
        input = std::make_unique<platform::FakeInputSynthesizer>();
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("plan.json"));
    QList<double> lateness;
    for (auto _ : state) {
        // Step i is due at 0.05 * i seconds, the last at 2.95. x changes from each step to the
        // next, so no two neighbours share a point.
        QByteArray steps = "[";
        for (int i = 0; i < 60; ++i)
            steps += (i ? "," : "") + QByteArray("{\"time\": ") + QByteArray::number(0.05 * i) + ", \"x\": "
                + QByteArray::number((i % 10) / 10.0) + ", \"y\": " + QByteArray::number((i % 7) / 7.0) + "}";
        steps += "]";
        // Starts 200 ms ahead, so that writing the plan and starting the runner do not count as
        // lateness of the first step.
        const double start = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 + 0.2;
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // Fixed notation with three decimals keeps the milliseconds; the default six significant
        // digits would round the epoch time far too coarsely.
        file.write("{\"recording_started_at\": " + QByteArray::number(start, 'f', 3) + ", \"steps\": " + steps + "}");
        file.close();
        agent::RunnerOptions options;
        options.planPath = path;
        agent::RunnerWindow window;
        // A fixed rectangle and a raise that succeeds stand in for a real window.
        window.geometry = []() -> std::optional<QRect> { return QRect(0, 0, 800, 600); };
        window.raise = [] { return true; };
        options.window = window;
        options.input = input.get();
        const agent::RunnerResult result = agent::runActionPlan(options);
        if (!result.error.isEmpty()) {
            state.SkipWithError(result.error.toStdString().c_str());
            return;
        }
        // Samples from all iterations are pooled, so the percentiles cover the whole run.
        lateness += result.lateness;
    }
    state.counters["p50_ms"] = percentile(lateness, 0.5) * 1000;
    state.counters["p95_ms"] = percentile(lateness, 0.95) * 1000;
    state.counters["events"] = double(lateness.size());
}
// One iteration lasts about three seconds, mostly spent waiting, so the count is fixed and wall
// time is reported rather than CPU time.
BENCHMARK(BM_RunnerStepLateness)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("xtest")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    return ombrix::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
