// Exports a take folder from disk the way the editor does, and says what served it.
//
//   bench_take_export TAKE_FOLDER OUTPUT_FILE [--kind web1080|fourK|vertical|square|gif]
//                     [--fps N] [--quality automatic|compact|standard|high|maximum]
//                     [--edit-click SECONDS] [--beside-pre-render 1|unniced]
//   bench_take_export --generate-take TAKE_FOLDER [--with-sound]
//   bench_take_export --capture-settings
//
// The take is opened through the editor's own opening path (editor::openTakeFolder):
// its "meta.json", "screen.mp4", the side files, the pointer track "cursor.json" with
// the click marks, gestures and automatic zooms it gives, and the drawn pointer when
// the recording left the system one out. --edit-click adds one
// click mark at SECONDS, an edit confined to a short stretch. --beside-pre-render 1
// runs the editor's background pre-render of the same take in another look (so that
// nothing it renders serves the export) through the editor's own pre-render runner
// while the export runs, and prints "pre-render: running" when it was still at work
// as the export ended ("pre-render: finished" when it ended first); --beside-pre-render
// unniced runs the same render on a plain thread of normal priority instead, as the
// pre-render ran while it asked for Qt's low thread priority (the comparison). Either
// way the pre-render starts as it does in the editor, on a take that has been open a
// while (the global pool's idle threads let go after 0.1 s instead of 30 s, so none is
// left from the opening), and has 2 s to itself before the export starts; the export's
// end prints "niced pool threads: N", the threads of the global pool that run niced.
// Every progress line is printed; then "processor: SECONDS" (the process's user and
// system time over the export, every thread), "peak rss: KiB", and last
// "served: full|export-cache|segments C/N" and "elapsed: SECONDS" (wall time). The
// main thread sleeps in its event loop while the export runs. The exit status is 0
// only when OUTPUT_FILE was written.
//
// --generate-take writes the editor's documents for a 60 s take into a folder whose
// "screen.mp4" the caller made: a pointer track with clicks, two zooms and a
// wallpaper background. With --with-sound the take also plays a voice clip
// "voice.m4a" from 20 s to 30 s and the music "music.m4a" at 0.3 under everything
// (the caller made both, and gave "screen.mp4" its own sound).
//
// --capture-settings prints how a capture of 1920x1080 at 30 fps on the cores this
// process may use encodes its screen with the software H.264 encoder:
// "PRESET AVERAGE_BIT_RATE KEYFRAME_INTERVAL_FRAMES" (the benchmark script encodes its
// take so with --capture-take).

#include "capture/CaptureSettings.h"
#include "editor/state/BackgroundPreRender.h"
#include "editor/state/EditorState.h"
#include "editor/state/TakeFolderOpening.h"
#include "export/ExportController.h"
#include "export/ExportEntry.h"
#include "export/ExportSnapshot.h"
#include "foundation/Clock.h"
#include "foundation/MemoryAllocator.h"
#include "foundation/WorkerPool.h"
#include "library/CursorTelemetry.h"
#include "library/ProjectSidecar.h"
#include "render/ExportSidecarWriter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <optional>
#include <sys/resource.h>
#include <thread>

using namespace ombrix;

namespace {

int usage()
{
    std::fprintf(stderr,
        "usage: bench_take_export TAKE_FOLDER OUTPUT_FILE [--kind KIND] [--fps N] [--quality Q]\n"
        "                         [--edit-click SECONDS]\n"
        "                         [--beside-pre-render 1|unniced]\n"
        "       bench_take_export --generate-take TAKE_FOLDER [--with-sound]\n"
        "       bench_take_export --capture-settings\n");
    return 2;
}

int generateTake(const QString &folder, bool withSound)
{
    constexpr double kDuration = 60;
    library::CursorTelemetry track;
    track.sampleHz = 60;
    for (qint64 i = 0; i <= qint64(kDuration * 60); ++i) {
        const double t = double(i) / 60;
        library::CursorTelemetryPoint point;
        point.t = i * 1000 / 60;
        point.cx = 0.5 + 0.35 * std::sin(t * 0.7);
        point.cy = 0.5 + 0.3 * std::cos(t * 0.45);
        // A click every five seconds, held for 100 ms.
        point.pressed = std::fmod(t, 5.0) < 0.1 && t > 1;
        track.points << point;
    }
    QFile cursor(QDir(folder).filePath(QString::fromLatin1(library::kCursorTelemetryFileName)));
    if (!cursor.open(QIODevice::WriteOnly) || cursor.write(library::encodeCursorTelemetry(track)) < 0)
        return 1;

    library::ProjectSidecar sidecar;
    sidecar.exportKind = QString::fromLatin1(library::ProjectSidecar::kDraftExportKind);
    sidecar.sourceVideo = QStringLiteral("screen.mp4");
    sidecar.duration = kDuration;
    sidecar.trimStart = 0;
    sidecar.trimEnd = kDuration;
    sidecar.background = QStringLiteral("sonomaPurple");
    sidecar.cursorTrackFile = QString::fromLatin1(library::kCursorTelemetryFileName);
    sidecar.drawsSyntheticCursor = true;
    sidecar.zooms = { library::SidecarZoom { 8, 14, 2, 0.3, 0.4, false, std::nullopt },
        library::SidecarZoom { 35, 42, 1.6, 0.7, 0.6, true, std::nullopt } };
    if (withSound) {
        library::SidecarVoiceClip voice;
        voice.startTime = 20;
        voice.duration = 10;
        voice.file = QStringLiteral("voice.m4a");
        voice.label = QStringLiteral("Voice");
        sidecar.voiceClips = { voice };
        sidecar.backgroundMusicFile = QStringLiteral("music.m4a");
        sidecar.backgroundMusicVolume = 0.3f;
    }
    return library::writeProjectSidecar(sidecar, QDir(folder).filePath(QStringLiteral("sidecar.json"))) ? 0 : 1;
}

// Processor time of the whole process so far (user and system, every thread).
double processorSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the event loop, asleep between events, until `done()` holds, asking every
// `intervalMs`. (processEvents with a time limit drops WaitForMoreEvents: a loop of it
// spins a core while the export runs.)
template <typename Done> void runEventsUntil(Done done, int intervalMs, QEventLoop *own = nullptr)
{
    if (done())
        return;
    QEventLoop local;
    QEventLoop &loop = own ? *own : local;
    QTimer check;
    check.setInterval(intervalMs);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start();
    loop.exec();
}

// The threads of the global pool (Qt names them "Thread (pooled)") whose nice value is
// above the process's own.
int nicedPoolThreads()
{
    const auto niceOf = [](const QString &stat) {
        // After the command's closing parenthesis: state, then 15 fields, then nice.
        const QStringList fields = stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        return fields.size() > 16 ? fields[16].toInt() : 0;
    };
    const auto read = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    };
    const int own = niceOf(read(QStringLiteral("/proc/self/stat")));
    int niced = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (read(tasks.filePath(task + QStringLiteral("/comm"))) != QStringLiteral("Thread (pooled)"))
            continue;
        if (niceOf(read(tasks.filePath(task + QStringLiteral("/stat")))) > own)
            ++niced;
    }
    return niced;
}

} // namespace

int main(int argc, char **argv)
{
    configureMemoryAllocator();
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if ((args.size() == 2 || (args.size() == 3 && args[2] == QStringLiteral("--with-sound")))
        && args[0] == QStringLiteral("--generate-take"))
        return generateTake(args[1], args.size() == 3);
    if (args.size() == 1 && args[0] == QStringLiteral("--capture-settings")) {
        const QSize size(1920, 1080);
        const std::optional<capture::VideoEncoderChoice> choice
            = capture::chooseVideoEncoder({ capture::kSoftwareH264Encoder }, size, 30, capture::availableCpuCores());
        const capture::VideoWriterSettings video
            = capture::videoWriterSettings(choice.value_or(capture::VideoEncoderChoice {}), size, 30);
        std::printf("%s %lld %d\n", qPrintable(video.preset.isEmpty() ? QStringLiteral("veryfast") : video.preset),
            static_cast<long long>(video.averageBitRate), video.maxKeyFrameInterval);
        return 0;
    }
    if (args.size() < 2)
        return usage();

    exporting::ExportKind kind = exporting::ExportKind::web1080;
    exporting::ExportSettings settings;
    std::optional<double> editClick;
    bool besidePreRender = false;
    bool unnicedPreRender = false;
    for (qsizetype i = 2; i < args.size(); ++i) {
        const QString option = args[i];
        if (i + 1 >= args.size())
            return usage();
        const QString value = args[++i];
        if (option == QStringLiteral("--kind")) {
            const auto parsed = model::fromRawValue<exporting::ExportKind>(value);
            if (!parsed)
                return usage();
            kind = *parsed;
        } else if (option == QStringLiteral("--quality")) {
            const auto parsed = model::fromRawValue<exporting::ExportQuality>(value);
            if (!parsed)
                return usage();
            settings.quality = *parsed;
        } else if (option == QStringLiteral("--fps")) {
            const auto fps = exporting::exportFPSOptionFromValue(value.toInt());
            if (!fps)
                return usage();
            settings.fps = *fps;
        } else if (option == QStringLiteral("--beside-pre-render")) {
            if (value != QStringLiteral("1") && value != QStringLiteral("unniced"))
                return usage();
            besidePreRender = true;
            unnicedPreRender = value == QStringLiteral("unniced");
        } else if (option == QStringLiteral("--edit-click")) {
            bool ok = false;
            editClick = value.toDouble(&ok);
            if (!ok)
                return usage();
        } else {
            return usage();
        }
    }

    if (besidePreRender)
        ombrix::workerPool()->setExpiryTimeout(100);
    QString openError;
    std::unique_ptr<editor::EditorState> state = editor::openTakeFolder(args[0], {}, &openError);
    if (!state) {
        std::fprintf(stderr, "cannot open the take at %s: %s\n", qPrintable(args[0]), qPrintable(openError));
        return 1;
    }
    if (editClick) {
        QList<model::ClickAnnotation> marks = state->annotations();
        marks.append(model::ClickAnnotation { QUuid::createUuid(), *editClick, 0.5, 0.5, QString(),
            model::AnnotationColor::accent, true, std::nullopt, std::nullopt });
        state->setAnnotations(marks);
    }

    {
        const render::SceneRenderSnapshot &snapshot
            = exporting::readSnapshotInputs(*state, std::nullopt, app::Appearance::Light).snapshot;
        const exporting::ExportProfile p = exporting::profile(kind, settings,
            std::max(snapshot.trimEnd - snapshot.trimStart, 0.0), snapshot.sourceSizeWithoutBackground());
        std::printf("profile: %dx%d %d fps %lld bit/s\n", int(p.size.width()), int(p.size.height()), p.fps,
            static_cast<long long>(p.bitrate));
    }

    const QString output = QFileInfo(args[1]).absoluteFilePath();
    // A fresh place, its companion document included (an export over an older file
    // has the file system write the new one out at the rename).
    QFile::remove(output);
    QFile::remove(render::exportSidecarPath(output));
    exporting::ExportController controller;
    QString served = QStringLiteral("full");
    QObject::connect(&controller, &exporting::ExportController::logChanged, [&] {
        const QString line = controller.log();
        if (line == QStringLiteral("Using cached export"))
            served = QStringLiteral("export-cache");
        static const QRegularExpression reusing(QStringLiteral("^Reusing (\\d+/\\d+) rendered segments$"));
        if (const QRegularExpressionMatch match = reusing.match(line); match.hasMatch())
            served = QStringLiteral("segments ") + match.captured(1);
        std::printf("progress %.3f %s\n", controller.progress(), qPrintable(line));
        std::fflush(stdout);
    });
    std::unique_ptr<editor::EditorState> preRendered;
    std::shared_ptr<editor::PreRenderTask> preRender;
    std::atomic<bool> unnicedRunning = true;
    std::jthread unniced;
    if (besidePreRender) {
        preRendered = editor::openTakeFolder(args[0], {}, &openError);
        if (!preRendered) {
            std::fprintf(stderr, "cannot open the take at %s: %s\n", qPrintable(args[0]), qPrintable(openError));
            return 1;
        }
        preRendered->setBackground(preRendered->background() == model::BackgroundStyle::obsidian
                ? model::BackgroundStyle::chalk
                : model::BackgroundStyle::obsidian);
        editor::PreRenderService::Job job = editor::defaultPreRenderService()->prepare(*preRendered);
        // The opening's pool threads have gone by the time the pre-render starts.
        ombrix::workerPool()->waitForDone();
        QThread::msleep(300);
        if (unnicedPreRender) {
            unniced = std::jthread([job = std::move(job), &unnicedRunning](std::stop_token stop) {
                try {
                    job(stop);
                } catch (...) {
                }
                unnicedRunning = false;
            });
        } else {
            preRender
                = editor::BackgroundPreRenderer::shared().schedule(Clock::system(), Milliseconds(0), std::move(job));
            runEventsUntil([&] { return preRender->phase() != editor::PreRenderTask::Phase::waiting; }, 10);
        }
    }
    if (besidePreRender) {
        QElapsedTimer lead;
        lead.start();
        runEventsUntil([&] { return lead.elapsed() >= 2000; }, 20);
    }
    const double processorBefore = processorSeconds();
    QElapsedTimer elapsed;
    elapsed.start();
    controller.exportTake(*state, std::nullopt, kind, settings, false, QUrl::fromLocalFile(output));
    const QUuid id = controller.tasks().last().id;
    {
        // Ends when the task says it finished, not at the next look of a timer.
        const auto finished = [&] { return controller.task(id)->stage.isFinished(); };
        QEventLoop loop;
        QObject::connect(&controller, &exporting::ExportController::tasksChanged, &loop, [&] {
            if (finished())
                loop.quit();
        });
        runEventsUntil(finished, 50, &loop);
    }
    const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
    const double processor = processorSeconds() - processorBefore;
    std::printf("niced pool threads: %d\n", nicedPoolThreads());
    if (preRender) {
        std::printf(
            "pre-render: %s\n", preRender->phase() == editor::PreRenderTask::Phase::rendering ? "running" : "finished");
        editor::BackgroundPreRenderer::shared().stopAll();
    } else if (unniced.joinable()) {
        std::printf("pre-render: %s\n", unnicedRunning ? "running" : "finished");
        unniced.request_stop();
        unniced.join();
    }
    const exporting::ExportTask task = *controller.task(id);
    if (task.stage.kind != exporting::ExportTask::Stage::Case::succeeded)
        std::fprintf(stderr, "export failed: %s\n", qPrintable(task.stage.message.value_or(QString())));
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("processor: %.3f\npeak rss: %ld KiB\n", processor, long(usage.ru_maxrss));
    std::printf("served: %s\nelapsed: %.3f\n", qPrintable(served), seconds);
    const bool written
        = task.stage.kind == exporting::ExportTask::Stage::Case::succeeded && QFileInfo(output).size() > 0;
    return written ? 0 : 1;
}
