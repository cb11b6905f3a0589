// The main window over a library of 2,000 takes whose screen files are real movies,
// shown while none of their posters is known yet: the longest time the GUI thread is
// busy in one go until the posters of the sidebar's rows and the home screen's cards
// have come in from the workers. The counter longest_stall_ms is the figure; the
// target is 16 ms (one frame) on two cores (`taskset -c 0,1`). The reference, timed in
// the same run the same way, is a plain window with a QListWidget of 2,000 text rows
// being shown: "ratio" is our longest stall over its longest. library_start_ms,
// content_build_ms and first_show_ms time what comes before (the launch's part).
#include "MediaFixtures.h"

#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "library/RecordingThumbnailCache.h"
#include "mainwindow/ContentView.h"
#include "services/ToastCenter.h"

#include "../common/BenchMain.h"
#include "../common/StallMeter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace ombrix;

namespace {

using bench::StallMeter;

// Runs the loop until `quiet` milliseconds pass with no new poster (or 30 s).
void runUntilQuiet(const int &posters, int quiet)
{
    QElapsedTimer deadline;
    deadline.start();
    QElapsedTimer sinceLast;
    sinceLast.start();
    int seen = posters;
    while (deadline.elapsed() < 30000 && (posters == 0 || sinceLast.elapsed() < quiet)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        if (posters != seen) {
            seen = posters;
            sinceLast.restart();
        }
    }
}

// A library of `count` takes in `root`, each screen file a link to `movie`.
void writeLibrary(const QString &root, const QString &movie, int count)
{
    QDir().mkpath(root);
    library::RecordingLibrary::Options options;
    options.root = root;
    app::ToastCenter toasts;
    options.toasts = &toasts;
    library::RecordingLibrary library(options);
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < count; ++i) {
        library::RecordingMeta meta;
        meta.id = QUuid::createUuid();
        meta.createdAt = start.addSecs(-qint64(i) * 600);
        meta.durationMs = 1000;
        meta.displayWidth = 320;
        meta.displayHeight = 240;
        meta.fps = 30;
        meta.sourceKind = QStringLiteral("window");
        meta.sourceTitle = QStringLiteral("Walkthrough %1").arg(i);
        library.saveMeta(meta);
        QFile::link(movie, library.screenMoviePath(meta));
    }
}

void BM_LongestStallWhilePostersLoad(benchmark::State &state)
{
    QTemporaryDir home;
    const QString movie = home.filePath(QStringLiteral("screen.mp4"));
    test::MovieSpec spec;
    spec.frames = 30;
    test::writeCounterMovie(movie, spec);
    double longest = 0;
    int iteration = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new folder each time: no poster of it is cached yet.
        const QString root = home.filePath(QStringLiteral("run%1/Recordings").arg(iteration++));
        writeLibrary(root, movie, int(state.range(0)));
        app::ToastCenter toasts;
        library::RecordingLibrary::Options options;
        options.root = root;
        options.toasts = &toasts;
        QElapsedTimer probe;
        probe.start();
        library::RecordingLibrary library(options);
        state.counters["library_start_ms"] = probe.nsecsElapsed() / 1e6;
        library::RecordingSelectionStore selection;
        mainwindow::ContentView::Stores stores;
        stores.library = &library;
        stores.selectionStore = &selection;
        stores.screenCaptureGranted = [] { return true; };
        int posters = 0;
        QObject::connect(&library::RecordingThumbnailCache::shared(), &library::RecordingThumbnailCache::posterReady,
            [&posters] { ++posters; });
        probe.restart();
        mainwindow::ContentView view(stores);
        state.counters["content_build_ms"] = probe.nsecsElapsed() / 1e6;
        probe.restart();
        view.resize(1180, 760);
        view.show();
        // The first frame is the launch's figure; the stalls after it are this one's.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        state.counters["first_show_ms"] = probe.nsecsElapsed() / 1e6;
        StallMeter::instance().longestMs = 0;
        state.ResumeTiming();
        runUntilQuiet(posters, 1000);
        state.PauseTiming();
        longest = std::max(longest, StallMeter::instance().longestMs);
        state.counters["posters"] = posters;
        QObject::disconnect(&library::RecordingThumbnailCache::shared(), nullptr, nullptr, nullptr);
        state.ResumeTiming();
    }
    state.counters["longest_stall_ms"] = longest;

    // The reference: a plain window with a list of as many text rows being shown.
    double reference = 0;
    for (int i = 0; i < 3; ++i) {
        QListWidget list;
        for (int row = 0; row < int(state.range(0)); ++row)
            list.addItem(QStringLiteral("Walkthrough %1").arg(row));
        list.resize(1180, 760);
        StallMeter::instance().longestMs = 0;
        list.show();
        for (int j = 0; j < 5; ++j)
            QCoreApplication::processEvents();
        reference = std::max(reference, StallMeter::instance().longestMs);
    }
    state.counters["plain_list_stall_ms"] = reference;
    state.counters["ratio"] = reference > 0 ? longest / reference : 0;
}
BENCHMARK(BM_LongestStallWhilePostersLoad)->Arg(2'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return ombrix::bench::runBenchmarks<StallMeter>(argc, argv);
}
