// A 30-second take of a 1920 × 1080 display at 60 frames per second whose picture
// changes every frame, through the whole capture engine: grab, idle test, colour
// conversion, encoding and the fragmented file, with system audio. Reports the frames
// the frame clock asked for against those written, the drops, the encoder and the
// CPU used. Needs the test harness's X display and sound server:
//   taskset -c 0,1 scripts/test-session build/bench/bench_engine
#include "capture/ScreenRecorder.h"
#include "foundation/Async.h"
#include "library/RecordingLibrary.h"
#include "media/MediaProbe.h"
#include "recording/SourceCatalog.h"
#include "services/ToastCenter.h"

#include "../common/BenchMain.h"
#include "BusyScreen.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>

using namespace ombrix;
using ombrix::bench::BusyScreen;
using ombrix::bench::cpuSeconds;
using ombrix::bench::spin;

namespace {

// Starts one take, lets the event loop run for the wanted seconds, reads the statistics and stops;
// only then is the finished file probed. The reported time is the recorded span, without the start
// and the stop.
void BM_Take1080p60(benchmark::State &state)
{
    const int seconds = int(state.range(0));
    BusyScreen screen(state.range(1) ? BusyScreen::Change::Whole : BusyScreen::Change::Part);
    screen.setGeometry(0, 0, 1920, 1080);
    screen.showFullScreen();
    QTimer repaint;
    QObject::connect(&repaint, &QTimer::timeout, &screen, [&] { screen.update(); });
    repaint.setTimerType(Qt::PreciseTimer);
    // 15 ms is shorter than the 16.67 ms of a frame at 60 per second, so the window is asked for
    // about 66 pictures a second and a new one should be there for every grab. The precise timer
    // type avoids the tolerance Qt allows a coarse one.
    repaint.start(15);
    // Gives the window time to appear and draw before anything is recorded.
    spin(500);

    // Order matters from here on: the library and the recorder hold a pointer to the toast centre,
    // and the library writes into this folder, so both must be destroyed before them.
    QTemporaryDir dir;
    app::ToastCenter toasts;
    library::RecordingLibrary::Options options;
    options.root = dir.filePath(QStringLiteral("Recordings"));
    options.toasts = &toasts;
    library::RecordingLibrary library(options);
    capture::ScreenRecorder::Environment environment;
    environment.toasts = &toasts;
    capture::ScreenRecorder recorder(environment);

    auto loading = recording::SourceCatalog::load(true);
    const auto snapshot = ombrix::waitFor(std::move(loading));
    // Without a display there is nothing to record, so the benchmark is reported as failed rather
    // than as a zero.
    if (snapshot.displays.isEmpty()) {
        state.SkipWithError("no display");
        return;
    }
    const recording::RecordingSource display(snapshot.displays.front());
    recording::RecordingOptions take;
    take.includeSystemAudio = true;
    take.includeWindowChrome = true;
    take.showSystemCursor = false;

    // These outlive the loop and hold the values of its last pass, which is the only one, since
    // the benchmark is registered with a single iteration.
    capture::ScreenRecorder::CaptureStatistics stats;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        auto starting = recorder.start(library, display, take, 60);
        ombrix::waitFor(std::move(starting));
        // Whether the start worked is read from the recorder's state, whose message then becomes
        // the benchmark's error.
        if (recorder.state().kind != capture::ScreenRecorder::State::Kind::recording) {
            state.SkipWithError(qPrintable(recorder.state().message));
            return;
        }
        // Read once recording is under way, so the cost of starting up stays out of the figure.
        const double cpuStart = cpuSeconds();
        QElapsedTimer timer;
        timer.start();
        // Turns the event loop instead of sleeping; in a sleep the repaint timer would not fire
        // and the picture would stand still.
        spin(qint64(seconds) * 1000);
        // The measured span rather than the requested one, because the last round of events can
        // run past the deadline.
        wall = timer.elapsed() / 1000.0;
        // Taken before the stop, so finishing the file is not counted. It covers all threads of
        // this process, including the painting of the busy window, but not the display server.
        cpu = cpuSeconds() - cpuStart;
        stats = recorder.captureStatistics();
        auto stopping = recorder.stop();
        ombrix::waitFor(std::move(stopping));
        // Needed because the benchmark is registered with manual time.
        state.SetIterationTime(wall);
    }
    const auto &intake = stats.intake;
    // The library's root is new, so the first folder is this take. value(0) gives an empty string
    // when there is none, where an index would assert.
    const QStringList folders = QDir(library.rootPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    const auto info = media::MediaProbe::probe(
        library.rootPath() + QLatin1Char('/') + folders.value(0) + QStringLiteral("/screen.mp4"));
    state.counters["frames_expected"] = double(seconds * 60);
    state.counters["grab_ticks"] = double(stats.grabTicks);
    // Every frame that differed, whatever became of it: 1700 appended, 90 behind and 10 rejected
    // make 1800. Idle frames and those without a picture are left out.
    state.counters["frames_changed"] = double(intake.framesAppended + intake.framesBehind + intake.framesRejected);
    state.counters["frames_written"] = double(intake.framesAppended);
    state.counters["frames_idle"] = double(intake.framesIdle);
    state.counters["dropped_behind"] = double(intake.framesBehind);
    state.counters["dropped_no_picture"] = double(intake.framesWithoutPicture);
    // A share of one core, so several busy threads can exceed 100: 45 s of processor time in a 30
    // s take is 150. The lower bound on wall prevents a division by zero.
    state.counters["cpu_percent"] = 100.0 * cpu / std::max(wall, 1e-9);
    state.counters["file_seconds"] = info && info->durationSeconds ? *info->durationSeconds : 0.0;
    state.SetLabel(recorder.videoEncoderName().toStdString());
    std::printf("encoder %s: %lld ticks of %d expected, %lld frames written, %lld idle, %lld behind, %lld without "
                "picture, CPU %.0f%% of one core, file %.2f s\n",
        qPrintable(recorder.videoEncoderName()), qint64(stats.grabTicks), seconds * 60, qint64(intake.framesAppended),
        qint64(intake.framesIdle), qint64(intake.framesBehind), qint64(intake.framesWithoutPicture),
        100.0 * cpu / std::max(wall, 1e-9), info && info->durationSeconds ? *info->durationSeconds : 0.0);
}
// Arguments: seconds, and whether every pixel changes (1) or a part of the screen (0).
BENCHMARK(BM_Take1080p60)
    ->ArgNames({ "seconds", "whole_screen_changes" })
    ->Args({ 30, 0 })
    ->Args({ 30, 1 })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// A take of a still 1920 × 1080 display (a page that stays, nothing moving: someone
// talking over a product) through the whole engine, with system audio: what a still
// screen costs in processor time and file size. Ten minutes by default; the seconds
// come from OMBRIX_BENCH_STILL_SECONDS when set.
void BM_StillTake1080p(benchmark::State &state)
{
    // A value that is not a number reads as 0 and is raised to 1, so the take always has some
    // length.
    const int seconds = qEnvironmentVariableIsSet("OMBRIX_BENCH_STILL_SECONDS")
        ? std::max(qEnvironmentVariableIntValue("OMBRIX_BENCH_STILL_SECONDS"), 1)
        : 600;
    // No repaint timer drives the window in this benchmark, so its page and counter stay as first
    // drawn, and the recorder sees a still screen.
    BusyScreen screen(BusyScreen::Change::Part);
    screen.setGeometry(0, 0, 1920, 1080);
    screen.showFullScreen();
    // The first drawing has to be over before the take starts, or it would count as a change.
    spin(1000);

    QTemporaryDir dir;
    app::ToastCenter toasts;
    library::RecordingLibrary::Options options;
    options.root = dir.filePath(QStringLiteral("Recordings"));
    options.toasts = &toasts;
    library::RecordingLibrary library(options);
    capture::ScreenRecorder::Environment environment;
    environment.toasts = &toasts;
    capture::ScreenRecorder recorder(environment);
    auto loading = recording::SourceCatalog::load(true);
    const auto snapshot = ombrix::waitFor(std::move(loading));
    if (snapshot.displays.isEmpty()) {
        state.SkipWithError("no display");
        return;
    }
    const recording::RecordingSource display(snapshot.displays.front());
    recording::RecordingOptions take;
    take.includeSystemAudio = true;
    take.includeWindowChrome = true;
    take.showSystemCursor = false;

    capture::ScreenRecorder::CaptureStatistics stats;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        auto starting = recorder.start(library, display, take, 60);
        ombrix::waitFor(std::move(starting));
        if (recorder.state().kind != capture::ScreenRecorder::State::Kind::recording) {
            state.SkipWithError(qPrintable(recorder.state().message));
            return;
        }
        const double cpuStart = cpuSeconds();
        QElapsedTimer timer;
        timer.start();
        spin(qint64(seconds) * 1000);
        wall = timer.elapsed() / 1000.0;
        cpu = cpuSeconds() - cpuStart;
        // Read while the take is still running, like the processor time above, so both describe
        // the same span.
        stats = recorder.captureStatistics();
        auto stopping = recorder.stop();
        ombrix::waitFor(std::move(stopping));
        state.SetIterationTime(wall);
    }
    const QStringList folders = QDir(library.rootPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    const QString movie = library.rootPath() + QLatin1Char('/') + folders.value(0) + QStringLiteral("/screen.mp4");
    const auto info = media::MediaProbe::probe(movie);
    // Measured after the stop has been awaited, so the file is complete. A missing file has size
    // 0.
    const double bytes = double(QFileInfo(movie).size());
    state.counters["seconds"] = double(seconds);
    state.counters["frames_written"] = double(stats.intake.framesAppended);
    state.counters["frames_repeated"] = double(stats.intake.framesRepeated);
    state.counters["cpu_percent"] = 100.0 * cpu / std::max(wall, 1e-9);
    state.counters["file_kib"] = bytes / 1024;
    state.counters["file_seconds"] = info && info->durationSeconds ? *info->durationSeconds : 0.0;
    state.SetLabel(recorder.videoEncoderName().toStdString());
    std::printf("still take with %s: %d s, %lld frames written, %lld repeated, CPU %.1f%% of one core, file %.1f KiB "
                "lasting %.2f s\n",
        qPrintable(recorder.videoEncoderName()), seconds, qint64(stats.intake.framesAppended),
        qint64(stats.intake.framesRepeated), 100.0 * cpu / std::max(wall, 1e-9), bytes / 1024,
        info && info->durationSeconds ? *info->durationSeconds : 0.0);
}
// One pass only, as each one lasts as long as the take itself, ten minutes by default.
BENCHMARK(BM_StillTake1080p)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    // Set without looking at the environment, unlike a default: the take records an X display, so
    // the window must be an X client. It has to precede the creation of the application object.
    qputenv("QT_QPA_PLATFORM", "xcb");
    return ombrix::bench::runBenchmarks<QGuiApplication>(argc, argv);
}
