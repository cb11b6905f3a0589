// Reading a take's pointer track: a 60-minute take at 60 samples per second is
// 216,000 points in "cursor.json", read whenever the take opens in the editor. The
// reference is Qt's own parse of the same bytes into a QJsonDocument, timed in the
// same run: "ratio" is the read's time over it.
#include "library/CursorTelemetry.h"

#include <QJsonDocument>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

using namespace ombrix;

namespace {

// A track as the recorder writes it: positions with all their digits, a press now and then.
QByteArray trackBytes(qint64 count)
{
    library::CursorTelemetry track;
    track.sampleHz = 60;
    track.points.reserve(count);
    for (qint64 i = 0; i < count; ++i) {
        const double s = double(i) / 60.0;
        track.points.append(
            { i * 1000 / 60, 0.5 + 0.4 * std::sin(s * 1.3), 0.5 + 0.4 * std::cos(s * 0.7), i % 180 < 6 });
    }
    return library::encodeCursorTelemetry(track);
}

double secondsOf(const std::function<void()> &work, int rounds)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void BM_CursorTrackRead(benchmark::State &state)
{
    const QByteArray bytes = trackBytes(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(library::decodeCursorTelemetry(bytes));
    const double read = secondsOf([&] { benchmark::DoNotOptimize(library::decodeCursorTelemetry(bytes)); }, 3);
    const double parse = secondsOf([&] { benchmark::DoNotOptimize(QJsonDocument::fromJson(bytes)); }, 3);
    state.counters["seconds"] = read;
    state.counters["qt_parse_seconds"] = parse;
    state.counters["ratio"] = read / parse;
    state.counters["MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(BM_CursorTrackRead)->Arg(216'000)->Arg(500'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
