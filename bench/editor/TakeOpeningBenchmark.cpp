// Opening a ten-minute take until every background result has landed (the measured
// media, the pointer track with its click marks, gestures and automatic zooms), and
// the GUI thread's share of one save. The reference, timed in the same run, reads
// and parses the same files with QJsonDocument alone.
#include "TenMinuteTake.h"

#include "editor/state/EditorSidecarFile.h"
#include "editor/state/EditorState.h"
#include "foundation/Clock.h"
#include "foundation/FileUtil.h"
#include "foundation/UserDefaults.h"
#include "library/CursorTelemetry.h"
#include "library/ProjectSidecar.h"
#include "model/CaptionSegment.h"
#include "services/ToastCenter.h"

#include "../common/BenchMain.h"
#include "foundation/WorkerPool.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace ombrix;
using namespace ombrix::editor;

namespace {

using Take = ombrix::bench::TenMinuteTake;
using ombrix::bench::kTakeSeconds;

void settle()
{
    for (int round = 0; round < 3; ++round) {
        ombrix::workerPool()->waitForDone();
        EditorState::waitForPendingWrites();
        QCoreApplication::processEvents();
    }
}

void BM_OpenTenMinuteTake(benchmark::State &state)
{
    Take take;
    for (auto _ : state) {
        auto opened = std::make_unique<EditorState>(QUuid::createUuid(), take.videoURL(),
            QUrl::fromLocalFile(take.path("cursor.json")), take.meta, take.services());
        bool loaded = false;
        QObject::connect(opened.get(), &EditorState::cursorTrackLoaded, [&loaded] { loaded = true; });
        while (!loaded)
            settle();
        settle();
        if (opened->zoomRegions().isEmpty())
            state.SkipWithError("no automatic zooms");
        state.PauseTiming();
        opened.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenTenMinuteTake)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same three files read and parsed, nothing decoded into types.
void BM_ParseTheTakeFiles(benchmark::State &state)
{
    Take take;
    for (auto _ : state) {
        for (const char *name : { "cursor.json", "sidecar.json", "captions.json" })
            benchmark::DoNotOptimize(QJsonDocument::fromJson(files::readRegularFile(take.path(name)).value()));
    }
}
BENCHMARK(BM_ParseTheTakeFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// What one save costs the GUI thread: the sidecar and captions encoded, the write
// handed to the writer.
void BM_SaveOnTheGuiThread(benchmark::State &state)
{
    Take take;
    EditorState opened(QUuid::createUuid(), take.videoURL(), QUrl::fromLocalFile(take.path("cursor.json")), take.meta,
        take.services());
    settle();
    QList<model::CaptionSegment> captions = opened.captions();
    for (auto _ : state) {
        captions.first().start += 0.001; // the captions file is rewritten each time
        opened.setCaptions(captions);
        opened.save();
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SaveOnTheGuiThread)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return ombrix::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
