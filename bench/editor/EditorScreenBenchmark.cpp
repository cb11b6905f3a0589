// The editor screen switching to a generated ten-minute take (20 clips, 300 captions,
// a 60 Hz pointer track with a click every 3 s): the longest time the GUI thread is
// busy in one go, from showTake until every background result of the take has landed
// (the pointer track, its click marks and automatic zooms, the measured media, the
// first save). The counter longest_stall_ms is the figure; the target is under 50 ms
// on two cores (`taskset -c 0,1`). The reference, timed in the same run, is the
// parse of the take's three files with QJsonDocument alone.
#include "TenMinuteTake.h"

#include "editor/screen/EditorScreen.h"
#include "editor/state/EditorState.h"
#include "foundation/FileUtil.h"
#include "foundation/ThreadPriority.h"

#include "../common/BenchMain.h"
#include "../common/StallMeter.h"
#include "foundation/WorkerPool.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace ombrix;
using namespace ombrix::editor;

namespace {

using bench::StallMeter;

// Runs the loop until the take has loaded and no worker is busy.
void runUntilLanded(const bool &loaded)
{
    QElapsedTimer deadline;
    deadline.start();
    while ((!loaded || workerPool()->activeThreadCount() > 0) && deadline.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

void BM_ShowTenMinuteTakeInTheScreen(benchmark::State &state)
{
    startSharedPoolThreads(); // as the application does at start
    bench::TenMinuteTake first;
    bench::TenMinuteTake take;
    EditorScreenInputs inputs;
    inputs.meta = first.meta;
    inputs.videoURL = first.videoURL();
    EditorScreenServices services;
    services.clock = &take.clock;
    services.defaults = take.defaults.get();
    services.toasts = take.toasts.get();
    services.editor = take.services();
    EditorScreen screen(inputs, services);
    screen.resize(1280, 800);
    screen.show();
    bool loaded = false;
    QObject::connect(&screen.state(), &EditorState::cursorTrackLoaded, [&loaded] { loaded = true; });
    runUntilLanded(true);

    double longest = 0;
    const QUrl cursor = QUrl::fromLocalFile(take.path("cursor.json"));
    for (auto _ : state) {
        loaded = false;
        StallMeter::instance().longestMs = 0;
        QElapsedTimer call;
        call.start();
        screen.showTake(take.meta, take.videoURL(), cursor);
        const double showTakeMs = double(call.nsecsElapsed()) / 1e6;
        runUntilLanded(loaded);
        if (screen.state().zoomRegions().isEmpty())
            state.SkipWithError("no automatic zooms");
        longest = std::max({ longest, showTakeMs, StallMeter::instance().longestMs });
        state.counters["show_take_ms"] = showTakeMs;

        state.PauseTiming();
        screen.showTake(first.meta, first.videoURL(), std::nullopt);
        runUntilLanded(true);
        EditorState::waitForPendingWrites();
        state.ResumeTiming();
    }
    state.counters["longest_stall_ms"] = longest;
}
BENCHMARK(BM_ShowTenMinuteTakeInTheScreen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The reference: the same three files read and parsed, nothing decoded into types.
void BM_ParseTheTakeFiles(benchmark::State &state)
{
    bench::TenMinuteTake take;
    for (auto _ : state) {
        for (const char *name : { "cursor.json", "sidecar.json", "captions.json" })
            benchmark::DoNotOptimize(QJsonDocument::fromJson(files::readRegularFile(take.path(name)).value()));
    }
}
BENCHMARK(BM_ParseTheTakeFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return ombrix::bench::runBenchmarks<StallMeter>(argc, argv);
}
