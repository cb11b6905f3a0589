// One keystroke in the home screen's search field over a library of 2,000 takes: the
// results (a lower-cased title test per take, the titles kept between keystrokes) and
// the shown cards (up to 8 list rows or 16 artwork cards, those of takes still shown
// kept). The figure is ms_per_keystroke, the target 4 ms on two cores (`taskset -c
// 0,1`); rebuild_ms and layout_and_paint_ms split it. The reference, timed in the same
// run, is a plain lower-cased contains over the takes' titles: "ratio" is the
// keystroke's time over it.
#include "foundation/UserDefaults.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "library/RecordingThumbnailCache.h"
#include "mainwindow/ContentView.h"
#include "mainwindow/home/HomeScreen.h"
#include "mainwindow/MainWindowState.h"

#include "../common/BenchMain.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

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
        meta.createdAt = start.addSecs(-qint64(i) * 5417);
        meta.durationMs = 30000 + i;
        meta.sourceKind = QStringLiteral("window");
        if (i % 7 != 0)
            meta.sourceTitle = QStringLiteral("%1 walkthrough %2").arg(words[i % words.size()]).arg(i);
        list.append(meta);
    }
    return list;
}

// What the event loop does after a keystroke: the layout of the new cards, as the next
// frame would do it, and the deletion of the cards that went.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

double secondsOf(const std::function<void()> &work, int rounds)
{
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() / rounds;
}

// Typing a word and taking it back: many matches, few, none, a date, and the empty field.
const QStringList kQueries { QStringLiteral("o"), QStringLiteral("on"), QStringLiteral("onb"),
    QStringLiteral("onboarding walkthrough 1"), QStringLiteral("zzq"), QStringLiteral("mar"), QString() };

void keystrokes(benchmark::State &state, const QString &layout)
{
    QTemporaryDir home;
    library::RecordingLibrary::Options options;
    options.root = home.path() + QStringLiteral("/Recordings");
    library::RecordingLibrary library(options);
    const QList<library::RecordingMeta> list = takes(int(state.range(0)));
    library.setRecordings(list);
    library::RecordingSelectionStore selection;
    UserDefaults defaults(home.path() + QStringLiteral("/bench.conf"));
    mainwindow::MainWindowState windowState(&defaults);
    windowState.setWelcomeRecentLayoutRaw(layout);
    // Posters are not what is timed here: each is a plain picture, made once.
    library::RecordingThumbnailCache thumbnails({ [](const QString &) {
                                                     QImage poster(320, 200, QImage::Format_RGB32);
                                                     poster.fill(Qt::darkCyan);
                                                     return poster;
                                                 },
        nullptr });
    mainwindow::HomeScreen::Environment env;
    env.library = &library;
    env.selection = &selection;
    env.thumbnails = &thumbnails;
    std::unique_ptr<mainwindow::HomeScreen> owned(mainwindow::makeHomeScreen(windowState, env, nullptr));
    mainwindow::HomeScreen &screen = *owned;
    screen.resize(900, 760);
    screen.show();
    settle();

    qsizetype n = 0;
    for (auto _ : state) {
        screen.searchField()->setText(kQueries[n++ % kQueries.size()]);
        settle();
    }
    const auto typing = [&] {
        for (const QString &query : kQueries) {
            screen.searchField()->setText(query);
            settle();
        }
    };
    const auto plain = [&] {
        for (const QString &query : kQueries) {
            const QString needle = query.trimmed().toLower();
            QList<library::RecordingMeta> hits;
            for (const library::RecordingMeta &meta : list)
                if (meta.sourceTitle && meta.sourceTitle->toLower().contains(needle))
                    hits.append(meta);
            benchmark::DoNotOptimize(hits);
        }
    };
    {
        double set = 0, events = 0;
        for (int r = 0; r < 20; ++r)
            for (const QString &query : kQueries) {
                auto a = std::chrono::steady_clock::now();
                screen.searchField()->setText(query);
                auto b = std::chrono::steady_clock::now();
                settle();
                auto c = std::chrono::steady_clock::now();
                set += std::chrono::duration<double>(b - a).count();
                events += std::chrono::duration<double>(c - b).count();
            }
        state.counters["rebuild_ms"] = set * 1000 / (20 * kQueries.size());
        state.counters["layout_and_paint_ms"] = events * 1000 / (20 * kQueries.size());
    }
    const double ours = secondsOf(typing, 20) / kQueries.size();
    const double reference = secondsOf(plain, 20) / kQueries.size();
    state.counters["ms_per_keystroke"] = ours * 1000;
    state.counters["plain_contains_ms"] = reference * 1000;
    state.counters["ratio"] = ours / reference;
}

void BM_HomeSearchKeystrokeList(benchmark::State &state)
{
    keystrokes(state, QStringLiteral("list"));
}
BENCHMARK(BM_HomeSearchKeystrokeList)->Arg(2'000)->Unit(benchmark::kMillisecond);

void BM_HomeSearchKeystrokeStrip(benchmark::State &state)
{
    keystrokes(state, QStringLiteral("grid"));
}
BENCHMARK(BM_HomeSearchKeystrokeStrip)->Arg(2'000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return ombrix::bench::runBenchmarks<QApplication>(argc, argv);
}
