// One keystroke in the sidebar's search field over a library of 5,000 takes: the
// cached index filters by title, id, hosted id and spelled date. The reference is a
// plain lower-cased contains over the takes' titles, timed in the same run: "ratio"
// is the keystroke's time over it (target: 2 ms a keystroke on two cores).
#include "library/RecordingSearch.h"

#include <benchmark/benchmark.h>

#include <QTimeZone>

#include <chrono>

using namespace ombrix;

namespace {

QList<library::RecordingMeta> takes(int count)
{
    QList<library::RecordingMeta> list;
    const QDateTime start(QDate(2025, 1, 1), QTime(9, 0), Qt::UTC);
    const QStringList words { QStringLiteral("Onboarding"), QStringLiteral("Checkout"), QStringLiteral("Settings"),
        QStringLiteral("Pricing"), QStringLiteral("Dashboard"), QStringLiteral("Invite") };
    for (int i = 0; i < count; ++i) {
        library::RecordingMeta meta;
        meta.id = QUuid::createUuid();
        meta.createdAt = start.addSecs(qint64(i) * 5417);
        if (i % 7 != 0)
            meta.sourceTitle = QStringLiteral("%1 walkthrough %2").arg(words[i % words.size()]).arg(i);
        if (i % 3 == 0)
            meta.remoteVideoID = QUuid::createUuid().toString(QUuid::WithoutBraces).left(12);
        list.append(meta);
    }
    return list;
}

double secondsOf(const std::function<void()> &work, int rounds)
{
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() / rounds;
}

// Keystrokes that reach the date test for most takes (no title hit) and ones that end early.
const QStringList kQueries { QStringLiteral("o"), QStringLiteral("on"), QStringLiteral("onb"), QStringLiteral("mar 1"),
    QStringLiteral("zzq"), QStringLiteral("7b4") };

void BM_SearchKeystroke(benchmark::State &state)
{
    const QList<library::RecordingMeta> list = takes(int(state.range(0)));
    library::RecordingSearchIndex index;
    index.setRecordings(list);
    index.filter(QStringLiteral("zzq")); // the dates are spelled once, as after the first keystroke
    qsizetype n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(index.filter(kQueries[n++ % kQueries.size()]));
    const auto keystroke = [&] {
        for (const QString &query : kQueries)
            benchmark::DoNotOptimize(index.filter(query));
    };
    const auto plain = [&] {
        for (const QString &query : kQueries) {
            const QString needle = query.toLower();
            QList<library::RecordingMeta> hits;
            for (const library::RecordingMeta &meta : list)
                if (meta.sourceTitle && meta.sourceTitle->toLower().contains(needle))
                    hits.append(meta);
            benchmark::DoNotOptimize(hits);
        }
    };
    const double ours = secondsOf(keystroke, 20) / kQueries.size();
    const double reference = secondsOf(plain, 20) / kQueries.size();
    state.counters["ms_per_keystroke"] = ours * 1000;
    state.counters["plain_contains_ms"] = reference * 1000;
    state.counters["ratio"] = ours / reference;
}
BENCHMARK(BM_SearchKeystroke)->Arg(5'000)->Unit(benchmark::kMillisecond);

// The first keystroke after a reload: every key made and, for misses, the date spelled.
void BM_SearchFirstKeystroke(benchmark::State &state)
{
    const QList<library::RecordingMeta> list = takes(int(state.range(0)));
    for (auto _ : state) {
        library::RecordingSearchIndex index;
        index.setRecordings(list);
        benchmark::DoNotOptimize(index.filter(QStringLiteral("zzq")));
    }
}
BENCHMARK(BM_SearchFirstKeystroke)->Arg(5'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
