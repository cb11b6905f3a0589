// Opening a ten-minute take until every background result has landed (the measured
// media, the pointer track with its click marks, gestures and automatic zooms), and
// the GUI thread's share of one save. The reference, timed in the same run, reads
// and parses the same files with QJsonDocument alone.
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

constexpr double kTakeSeconds = 600;

struct Take {
    QTemporaryDir dir;
    QString folder;
    VirtualClock clock;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<app::ToastCenter> toasts;
    library::RecordingMeta meta;

    Take()
    {
        folder = dir.path();
        defaults = std::make_unique<UserDefaults>(folder + QStringLiteral("/defaults.conf"));
        toasts = std::make_unique<app::ToastCenter>(clock);
        for (const char *name : { "screen.mp4", "mic.m4a", "webcam.mp4" })
            files::writeAtomically(folder + QLatin1Char('/') + QLatin1String(name), QByteArray(1024, '\0'));

        // 36,000 samples at 60 Hz, a click every 3 s.
        library::CursorTelemetry track;
        track.sampleHz = 60;
        for (qint64 i = 0; i < static_cast<qint64>(kTakeSeconds * 60); ++i) {
            const double s = i / 60.0;
            track.points.append({ static_cast<qint64>(std::llround(s * 1000)), 0.5 + 0.3 * std::sin(s / 7),
                0.5 + 0.3 * std::cos(s / 5), i % 180 < 6 });
        }
        library::writeCursorTelemetry(track, path("cursor.json"));

        // An edited take: cut into clips, with overlays, voice clips and captions.
        EditorState edited(QUuid::createUuid(), videoURL(), std::nullopt);
        edited.setDuration(kTakeSeconds);
        QList<model::Clip> clips;
        for (int i = 0; i < 20; ++i)
            clips.append({ QUuid::createUuid(), QStringLiteral("screen.mp4"), i * 30.0, i * 30.0 + 28, 0 });
        edited.setClips(clips);
        edited.setTrimEnd(560);
        QList<model::CaptionSegment> captions;
        for (int i = 0; i < 300; ++i) {
            model::CaptionSegment c { QUuid::createUuid(), i * 2.0, i * 2.0 + 1.8,
                QStringLiteral("a caption of words") };
            for (int w = 0; w < 4; ++w)
                c.words.append({ c.start + w * 0.4, c.start + w * 0.4 + 0.35, QStringLiteral("word") });
            captions.append(c);
        }
        edited.setCaptions(captions);
        edited.setSpeedRamps({ { QUuid::createUuid(), 10, 20, 2 } });
        library::writeProjectSidecar(edited.makeSidecar(), path("sidecar.json"));
        files::writeAtomically(path("captions.json"), model::encodeCaptionsFile(captions));

        meta.id = QUuid::createUuid();
        meta.durationMs = static_cast<qint64>(kTakeSeconds * 1000);
        meta.hasMicrophone = true;
        meta.hasWebcam = true;
        meta.hasCursor = true;
    }

    QString path(const char *name) const { return folder + QLatin1Char('/') + QLatin1String(name); }
    QUrl videoURL() const { return QUrl::fromLocalFile(path("screen.mp4")); }

    EditorServices services()
    {
        EditorServices s;
        s.clock = &clock;
        s.defaults = defaults.get();
        s.toasts = toasts.get();
        return s;
    }
};

void settle()
{
    for (int round = 0; round < 3; ++round) {
        QThreadPool::globalInstance()->waitForDone();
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
