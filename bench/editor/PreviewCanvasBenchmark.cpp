// The editor's preview canvas on real takes, with the player's engine and the export's
// compositor as the editor screen runs them:
// - the first picture of a ten-minute 1080p30 take on screen (composed with the
//   recording in it), from the screen's making, in ms; the reference, timed in the
//   same run, is one cold lookup of that picture (open the file, decode its first
//   frame, fitted into 1280 x 720);
// - a 1080p30 take playing composed: composed pictures on show per second of play (the
//   canvas composes at its own time, so the pointer and the zoom move between the
//   recording's frames too), the recording's new pictures the player handed out per
//   second, and the first rate against the ffmpeg program's decoding rate of the same
//   stretch timed in the same run. The target is 30 pictures a second on two cores
//   (`taskset -c 0,1`).
// Run it on all cores and under `taskset -c 0,1`.
#include "TenMinuteTake.h"

#include "editor/preview/PreviewPlayer.h"
#include "editor/screen/EditorScreen.h"
#include "editor/screen/PreviewCanvas.h"
#include "editor/state/EditorState.h"
#include "media/FrameExtractor.h"

#include "../common/BenchMain.h"
#include "../common/BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

using namespace ombrix;
using namespace ombrix::editor;

namespace {

bool ffmpeg(const QStringList &arguments)
{
    QProcess process;
    process.start(bench::ffmpegProgram(),
        QStringList { QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
            QStringLiteral("-nostdin"), QStringLiteral("-y") }
            + arguments);
    return process.waitForFinished(600000) && process.exitCode() == 0;
}

// The ten-minute take of the editor benchmarks with real media: its screen a 1080p30
// movie (2 s keyframes) with sound, its microphone and face camera files as long.
// Ten seconds are encoded and repeated, so that making it stays quick.
struct RealTenMinuteTake {
    bench::TenMinuteTake take;
    bool ok = false;

    RealTenMinuteTake()
    {
        const QString piece = take.path("piece.mp4");
        const QString face = take.path("face.mp4");
        const QString list = take.path("pieces.txt");
        ok = ffmpeg({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("testsrc2=size=1920x1080:rate=30"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                 QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=48000"), QStringLiteral("-t"),
                 QStringLiteral("10"), QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                 QStringLiteral("veryfast"), QStringLiteral("-tune"), QStringLiteral("zerolatency"),
                 QStringLiteral("-g"), QStringLiteral("60"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                 QStringLiteral("-c:a"), QStringLiteral("aac"), piece })
            && ffmpeg({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc2=size=640x480:rate=30"), QStringLiteral("-t"), QStringLiteral("10"),
                QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                QStringLiteral("ultrafast"), QStringLiteral("-g"), QStringLiteral("60"), QStringLiteral("-pix_fmt"),
                QStringLiteral("yuv420p"), face });
        if (!ok)
            return;
        QFile pieces(list);
        ok = pieces.open(QIODevice::WriteOnly);
        QByteArray names;
        for (int i = 0; i < int(bench::kTakeSeconds / 10); ++i)
            names += "file 'piece.mp4'\n";
        pieces.write(names);
        pieces.close();
        QFile faces(take.path("faces.txt"));
        ok = ok && faces.open(QIODevice::WriteOnly);
        faces.write(QByteArray(names).replace("piece.mp4", "face.mp4"));
        faces.close();
        const auto concat = [&](const QString &from, const char *to) {
            return ffmpeg(
                { QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"), QStringLiteral("0"),
                    QStringLiteral("-i"), from, QStringLiteral("-c"), QStringLiteral("copy"), take.path(to) });
        };
        ok = ok && concat(list, "screen.mp4") && concat(take.path("faces.txt"), "webcam.mp4")
            && ffmpeg({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("sine=frequency=220:sample_rate=48000"), QStringLiteral("-t"),
                QString::number(bench::kTakeSeconds), QStringLiteral("-ac"), QStringLiteral("1"),
                QStringLiteral("-c:a"), QStringLiteral("aac"), take.path("mic.m4a") });
    }

    EditorScreenInputs inputs() const
    {
        EditorScreenInputs in;
        in.meta = take.meta;
        in.videoURL = take.videoURL();
        in.cursorURL = QUrl::fromLocalFile(take.path("cursor.json"));
        return in;
    }
    EditorScreenServices services()
    {
        EditorScreenServices s;
        s.clock = &Clock::system(); // the player's debounces and ticks run on real time
        s.defaults = take.defaults.get();
        s.toasts = take.toasts.get();
        s.editor = take.services();
        s.editor.clock = &Clock::system();
        return s;
    }
};

RealTenMinuteTake &sharedTake()
{
    static RealTenMinuteTake take;
    return take;
}

// Watches a canvas for its first picture with the recording in it: the first picture
// shown after the player handed out one.
struct FirstPicture {
    bool playerHasPicture = false;
    bool shown = false;

    explicit FirstPicture(PreviewCanvas &canvas)
    {
        QObject::connect(&canvas.player(), &PreviewPlayer::frameReady, &canvas, [this, &canvas](double t) {
            if (canvas.player().picture(t))
                playerHasPicture = true;
        });
        QObject::connect(&canvas, &PreviewCanvas::pictureShown, &canvas, [this] {
            if (playerHasPicture)
                shown = true;
        });
    }
};

bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    tick.start(1);
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void BM_FirstPictureOfATenMinuteTake(benchmark::State &state)
{
    RealTenMinuteTake &take = sharedTake();
    if (!take.ok) {
        state.SkipWithError("ffmpeg could not make the take");
        return;
    }
    double total = 0;
    double reference = 0;
    int runs = 0;
    for (auto _ : state) {
        QElapsedTimer opening;
        opening.start();
        auto screen = std::make_unique<EditorScreen>(take.inputs(), take.services());
        screen->resize(1280, 800);
        screen->show();
        PreviewCanvas &canvas = screen->previewColumn()->canvas();
        FirstPicture first(canvas);
        if (!runUntil([&] { return first.shown; }, 20000)) {
            state.SkipWithError("no picture within 20 s");
            return;
        }
        total += double(opening.nsecsElapsed()) / 1e6;
        state.PauseTiming();
        screen.reset();
        EditorState::waitForPendingWrites();
        QElapsedTimer lookup;
        lookup.start();
        benchmark::DoNotOptimize(media::FrameExtractor::extract(take.take.path("screen.mp4"), 0, QSize(1280, 720)));
        reference += double(lookup.nsecsElapsed()) / 1e6;
        ++runs;
        state.ResumeTiming();
    }
    state.counters["first_picture_ms"] = total / runs;
    state.counters["reference_lookup_ms"] = reference / runs;
    state.counters["ratio_to_lookup"] = total / reference;
}
BENCHMARK(BM_FirstPictureOfATenMinuteTake)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PlayComposed(benchmark::State &state)
{
    RealTenMinuteTake &take = sharedTake();
    if (!take.ok) {
        state.SkipWithError("ffmpeg could not make the take");
        return;
    }
    constexpr double kPlaySeconds = 10;
    EditorScreen screen(take.inputs(), take.services());
    screen.resize(1280, 800);
    screen.show();
    PreviewCanvas &canvas = screen.previewColumn()->canvas();
    FirstPicture first(canvas);
    if (!runUntil([&] { return first.shown; }, 20000)) {
        state.SkipWithError("no picture within 20 s");
        return;
    }
    int shown = 0;
    int decoded = 0;
    QObject::connect(&canvas, &PreviewCanvas::pictureShown, [&shown] { ++shown; });
    QObject::connect(&canvas.player(), &PreviewPlayer::frameReady, [&decoded] { ++decoded; });
    double rate = 0;
    double recordingRate = 0;
    QSize pixels;
    for (auto _ : state) {
        shown = 0;
        decoded = 0;
        screen.state().setPlaying(true);
        QElapsedTimer playing;
        playing.start();
        runUntil([&] { return playing.elapsed() >= qint64(kPlaySeconds * 1000); }, 60000);
        const double seconds = double(playing.nsecsElapsed()) / 1e9;
        screen.state().setPlaying(false);
        rate = shown / seconds;
        recordingRate = decoded / seconds;
        pixels = canvas.picture().size();
    }
    // The reference: the ffmpeg program decoding the same stretch of the screen file.
    const std::optional<bench::FfmpegTimes> reference = bench::ffmpegTimes({ QStringLiteral("-ss"), QStringLiteral("0"),
        QStringLiteral("-t"), QString::number(kPlaySeconds), QStringLiteral("-i"), take.take.path("screen.mp4"),
        QStringLiteral("-an"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-") });
    state.counters["pictures_per_s"] = rate;
    state.counters["recording_pictures_per_s"] = recordingRate;
    state.counters["picture_width"] = pixels.width();
    state.counters["picture_height"] = pixels.height();
    if (reference && reference->real > 0)
        state.counters["ratio_to_ffmpeg_decode_rate"] = rate / (kPlaySeconds * 30 / reference->real);
}
BENCHMARK(BM_PlayComposed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return ombrix::bench::runBenchmarks<QApplication>(argc, argv);
}
