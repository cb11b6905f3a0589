// A take of the 1920 × 1080 output of the Wayland test desktop at 60 frames per second
// through the desktop portal's share and the whole capture engine (pushed frames,
// conversion, encoding, the fragmented file), while a full-screen native window draws
// a new picture for every frame. The reference, timed in the same run: the same share
// read by a consumer that only takes its frames (what the desktop delivers at all, on
// these cores); the figure is the take's frames written as a share of that. Needs the
// Wayland test desktop:
//   scripts/test-session --wayland build/bench/bench_engine_wayland
//   taskset -c 0,1 scripts/test-session --wayland build/bench/bench_engine_wayland
#include "capture/ScreenRecorder.h"
#include "foundation/Async.h"
#include "library/RecordingLibrary.h"
#include "media/MediaProbe.h"
#include "platform/DesktopSourceChooser.h"
#include "platform/ScreenCapture.h"
#include "recording/SourceCatalog.h"
#include "services/ToastCenter.h"

#include "../common/BenchMain.h"
#include "BusyScreen.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>

using namespace ombrix;
using ombrix::bench::BusyScreen;
using ombrix::bench::cpuSeconds;
using ombrix::bench::spin;

namespace {

// Asks the portal for the screen. Not ombrix::waitFor on the choice: GCC 12 destroys its
// co_await temporary twice, which breaks the counts of the shared strings the share keeps.
void shareScreen(platform::ScreenCapture &capture)
{
    auto asking = [&]() -> QCoro::Task<void> {
        auto choosing = capture.desktopChooser()->choose(platform::DesktopSourceKind::screen, QString());
        const platform::DesktopChoice chosen = co_await std::move(choosing);
        Q_UNUSED(chosen);
    };
    ombrix::waitFor(asking());
}

// Frames a share delivers in `seconds` to a consumer that only takes them.
double deliveredPerSecond(platform::ScreenCapture &capture, int seconds)
{
    shareScreen(capture);
    const auto content = capture.shareableContent({});
    if (content.displays.isEmpty())
        return 0;
    auto grabber = capture.createDisplayGrabber(content.displays.first(), {});
    std::atomic<qint64> ready { 0 };
    grabber->setFrameReadyHandler([&] { ++ready; });
    qint64 taken = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < qint64(seconds) * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        const qint64 before = taken;
        while (ready.load() > taken) {
            grabber->grab();
            ++taken;
        }
        if (taken == before)
            QThread::usleep(500);
    }
    return double(taken) / (timer.elapsed() / 1000.0);
}

void BM_WaylandTake1080p60(benchmark::State &state)
{
    if (qEnvironmentVariableIsEmpty("OMBRIX_TEST_WAYLAND_DISPLAY")) {
        state.SkipWithError("no Wayland test desktop (scripts/test-session --wayland)");
        return;
    }
    const int seconds = int(state.range(0));
    BusyScreen screen(state.range(1) ? BusyScreen::Change::Whole : BusyScreen::Change::Part);
    screen.showFullScreen();
    QTimer repaint;
    QObject::connect(&repaint, &QTimer::timeout, &screen, [&] { screen.update(); });
    repaint.setTimerType(Qt::PreciseTimer);
    repaint.start(15);
    spin(1000);

    auto capture = platform::ScreenCapture::createPortal();
    const double reference = deliveredPerSecond(*capture, 5);

    QTemporaryDir dir;
    app::ToastCenter toasts;
    library::RecordingLibrary::Options options;
    options.root = dir.filePath(QStringLiteral("Recordings"));
    options.toasts = &toasts;
    library::RecordingLibrary library(options);
    capture::ScreenRecorder::Environment environment;
    environment.toasts = &toasts;
    environment.screenCapture = capture.get();
    capture::ScreenRecorder recorder(environment);
    recording::RecordingOptions take;
    take.includeSystemAudio = false;
    take.includeWindowChrome = true;
    take.captureCursorTelemetry = false;

    capture::ScreenRecorder::CaptureStatistics stats;
    double cpu = 0, wall = 0;
    int paintedDuring = 0;
    for (auto _ : state) {
        shareScreen(*capture);
        auto loading = recording::SourceCatalog::load(true, capture.get());
        const auto snapshot = ombrix::waitFor(std::move(loading));
        if (snapshot.displays.isEmpty()) {
            state.SkipWithError("nothing shared");
            return;
        }
        auto starting = recorder.start(library, recording::RecordingSource(snapshot.displays.front()), take, 60);
        ombrix::waitFor(std::move(starting));
        if (recorder.state().kind != capture::ScreenRecorder::State::Kind::recording) {
            state.SkipWithError(qPrintable(recorder.state().message));
            return;
        }
        const int paintedAtStart = screen.painted();
        const double cpuStart = cpuSeconds();
        QElapsedTimer timer;
        timer.start();
        spin(qint64(seconds) * 1000);
        wall = timer.elapsed() / 1000.0;
        cpu = cpuSeconds() - cpuStart;
        paintedDuring = screen.painted() - paintedAtStart;
        stats = recorder.captureStatistics();
        ombrix::waitFor(recorder.stop());
        state.SetIterationTime(wall);
    }
    const auto &intake = stats.intake;
    const QStringList folders = QDir(library.rootPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    const auto info = media::MediaProbe::probe(
        library.rootPath() + QLatin1Char('/') + folders.value(0) + QStringLiteral("/screen.mp4"));
    const double writtenPerSecond = double(intake.framesAppended) / std::max(wall, 1e-9);
    state.counters["delivered_per_second_reference"] = reference;
    state.counters["written_per_second"] = writtenPerSecond;
    state.counters["written_to_delivered"] = writtenPerSecond / std::max(reference, 1e-9);
    state.counters["painted_per_second"] = paintedDuring / std::max(wall, 1e-9);
    state.counters["dropped_behind"] = double(intake.framesBehind);
    state.counters["cpu_percent"] = 100.0 * cpu / std::max(wall, 1e-9);
    state.counters["file_seconds"] = info && info->durationSeconds ? *info->durationSeconds : 0.0;
    state.SetLabel(recorder.videoEncoderName().toStdString());
    std::printf("encoder %s: the share delivers %.1f frames/s to a plain reader; the take wrote %.1f/s (%.2f of "
                "that), %lld behind; the window painted %.1f/s; CPU %.0f%% of one core; file %.2f s\n",
        qPrintable(recorder.videoEncoderName()), reference, writtenPerSecond,
        writtenPerSecond / std::max(reference, 1e-9), qint64(intake.framesBehind), paintedDuring / std::max(wall, 1e-9),
        100.0 * cpu / std::max(wall, 1e-9), info && info->durationSeconds ? *info->durationSeconds : 0.0);
}
// Arguments: seconds, and whether every pixel changes (1) or a part of the screen (0).
BENCHMARK(BM_WaylandTake1080p60)
    ->ArgNames({ "seconds", "whole_screen_changes" })
    ->Args({ 20, 0 })
    ->Args({ 20, 1 })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    // The busy window is a native client of the test desktop; the share comes over
    // the portal of the session bus.
    qputenv("QT_QPA_PLATFORM", "wayland");
    qputenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
    if (!qEnvironmentVariableIsEmpty("OMBRIX_TEST_WAYLAND_DISPLAY"))
        qputenv("WAYLAND_DISPLAY", qgetenv("OMBRIX_TEST_WAYLAND_DISPLAY"));
    return ombrix::bench::runBenchmarks<QGuiApplication>(argc, argv);
}
