// The preview engine on a 60 s 1080p30 take, a microphone and a face camera clip (its
// sound played, its pictures decoded for the canvas's overlay whenever the canvas asks
// for them), while a consumer holds the GUI thread 6 ms per shown frame (the canvas's
// composing). The screen is encoded as a capture on this machine encodes it (encoder
// preset, bit rate, no reordered frames) with the keyframe interval of the argument, in
// frames: a new capture's own (the first) and 60, the 2 s of takes recorded before; the
// camera with the same keyframe interval:
// - pictures ready before their time during play, in percent, and the times the sound
//   ran dry meanwhile;
// - the first picture after open, in ms;
// - paused exact seeks: median and p95 from the file, and a seek the cache answers;
//   the median against that of the ffmpeg program making the same seeks
//   (`-ss t -i screen.mp4 -frames:v 1`);
// - a 30 Hz paused scrub: the most intervals a shown picture lags its request;
// - peak resident memory, in MB: the process's so far, and the repetition's own (the
//   high-water mark starts anew at each repetition's start), and the resident memory
//   when the repetition began (what the players of earlier repetitions left behind);
// - what malloc's arenas keep free for reuse (resident or not) rather than give back,
//   in MB: when the repetition began and when play ended; and what they hold in use
//   when play ended (blocks mapped on their own left out);
// - the resident memory when play ended, in MB, in its two parts: anonymous memory and
//   pages of files (code and fonts paged in, which stay once read);
// - the decoding's processor time per frame (every thread but the GUI thread's, the
//   sound's mixing and the camera's pictures included), divided by that of
//   `ffmpeg -i screen.mp4 -f null -` timed in the same run.
// Run it on all cores and under `taskset -c 0,1`.
#include "capture/CaptureSettings.h"
#include "editor/preview/FFmpegPreviewPlayer.h"
#include "editor/preview/PlaybackBundle.h"
#include "editor/preview/PreviewOverlayPictures.h"
#include "foundation/Clock.h"
#include "foundation/WorkerPool.h"
#include "platform/AudioOutput.h"
#include "platform/fake/FakeAudioOutput.h"

#include "../common/BenchMain.h"
#include "../common/BenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <malloc.h>
#include <map>
#include <random>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace ombrix;
using namespace ombrix::editor;

namespace {

constexpr double kSeconds = 60;
constexpr int kFps = 30;

// The encoder a capture of a 1080p30 screen opens on this machine, without hardware.
capture::VideoWriterSettings captureSettings()
{
    const QSize size(1920, 1080);
    const std::optional<capture::VideoEncoderChoice> choice
        = capture::chooseVideoEncoder({ capture::kSoftwareH264Encoder }, size, kFps, capture::availableCpuCores());
    return capture::videoWriterSettings(choice.value_or(capture::VideoEncoderChoice {}), size, kFps);
}

struct Take {
    QTemporaryDir dir;
    QString screen, mic, face;
    bool ok = false;

    explicit Take(int keyframeInterval)
    {
        const capture::VideoWriterSettings capture = captureSettings();
        screen = dir.filePath(QStringLiteral("screen.mp4"));
        mic = dir.filePath(QStringLiteral("mic.m4a"));
        face = dir.filePath(QStringLiteral("webcam.mp4"));
        const QString seconds = QString::number(kSeconds);
        ok = run({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("testsrc2=size=1920x1080:rate=30"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                 QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=48000"), QStringLiteral("-t"),
                 seconds, QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                 capture.preset.isEmpty() ? QStringLiteral("veryfast") : capture.preset, QStringLiteral("-tune"),
                 QStringLiteral("zerolatency"), QStringLiteral("-b:v"), QString::number(capture.averageBitRate),
                 QStringLiteral("-g"), QString::number(keyframeInterval), QStringLiteral("-pix_fmt"),
                 QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("aac"), screen })
            && run({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("sine=frequency=220:sample_rate=48000"), QStringLiteral("-t"), seconds,
                QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-c:a"), QStringLiteral("aac"), mic })
            && run({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc2=size=640x480:rate=30"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                QStringLiteral("-i"), QStringLiteral("sine=frequency=330:sample_rate=48000"), QStringLiteral("-t"),
                seconds, QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                QStringLiteral("ultrafast"), QStringLiteral("-g"), QString::number(keyframeInterval),
                QStringLiteral("-c:a"), QStringLiteral("aac"), face });
    }
    static bool run(const QStringList &arguments)
    {
        QProcess process;
        process.start(bench::ffmpegProgram(),
            QStringList { QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                QStringLiteral("-y") }
                + arguments);
        return process.waitForFinished(600000) && process.exitCode() == 0;
    }

    // The take as the editor plays it: the screen, the microphone and the face's sound.
    std::shared_ptr<const PlaybackBundle> bundle() const
    {
        auto b = std::make_shared<PlaybackBundle>();
        b->segments = { { screen, 0, 0, kSeconds } };
        b->filledRanges = { { 0, kSeconds } };
        b->endTime = kSeconds;
        using Role = media::TimelineAudioPlan::Role;
        b->audio.sources = { { Role::recording, screen, 2, 0, 0, kSeconds, 1 },
            { Role::voice, mic, 1, 0, 0, kSeconds, 1 }, { Role::overlay, face, 2, 0, 0, kSeconds, 1 } };
        return b;
    }

    // The face camera as the canvas draws it: a quarter of the canvas's width, at the
    // bottom right, along the whole take.
    model::VideoOverlayClip faceOverlay() const
    {
        model::VideoOverlayClip clip;
        clip.id = QUuid::createUuid();
        clip.url = QUrl::fromLocalFile(face);
        clip.mediaKind = model::VideoOverlayClip::MediaKind::video;
        clip.startTime = 0;
        clip.duration = kSeconds;
        clip.normalizedFrame = QRectF(0.72, 0.62, 0.25, 0.33);
        clip.cornerRadius = 20;
        return clip;
    }
};

double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peakResidentMB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Starts the high-water mark of the resident size (and getrusage's) anew from now.
void restartPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double mallocFreeMB()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.fordblks) / (1024.0 * 1024.0);
}

// What malloc's arenas hold in use, in MB (blocks mapped on their own left out).
double mallocInUseMB()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks) / (1024.0 * 1024.0);
}

double currentResidentMB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// The resident size's parts, in MB: anonymous memory and pages of files (code, fonts).
std::pair<double, double> residentPartsMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return { 0, 0 };
    double anon = 0;
    double file = 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 1 && fields[0] == "RssAnon:")
            anon = fields[1].toDouble() / 1024.0;
        else if (fields.size() > 1 && fields[0] == "RssFile:")
            file = fields[1].toDouble() / 1024.0;
    }
    return { anon, file };
}

void busy(double ms)
{
    QElapsedTimer timer;
    timer.start();
    while (double(timer.nsecsElapsed()) / 1e6 < ms) { }
}

// Runs the event loop until `done` holds, sleeping in it as the GUI thread does (a
// millisecond timer bounds each sleep).
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(1);
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The processor time of the calling thread alone.
double threadCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Seconds from the seek to its completion. The canvas asks for the overlays' pictures
// at the new time meanwhile, as it does when the playhead moves.
double timedSeek(FFmpegPreviewPlayer &player, PreviewOverlayPictures &overlays, double t)
{
    QElapsedTimer timer;
    timer.start();
    bool done = false;
    player.seek(t, 0, 0, [&](bool) { done = true; });
    overlays.frames(t, false);
    waitFor([&] { return done; }, 10000);
    return double(timer.nsecsElapsed()) / 1e9;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// The picture for t is the frame of t (the source shows frame floor(t * fps)).
bool isFrameOf(const render::DecodedFramePtr &frame, double t)
{
    return frame && std::abs(frame->time - std::floor(t * kFps + 1e-6) / kFps) < 0.5 / kFps;
}

void BM_PreviewPlayback(benchmark::State &state)
{
    static std::map<int, std::unique_ptr<Take>> takes;
    std::unique_ptr<Take> &made = takes[int(state.range(0))];
    if (!made)
        made = std::make_unique<Take>(int(state.range(0)));
    const Take &take = *made;
    if (!take.ok) {
        state.SkipWithError("ffmpeg could not make the take");
        return;
    }
    static double processPeakMB = 0;
    for (auto _ : state) {
        // The overlays' decoders of the repetition before close on a worker.
        workerPool()->waitForDone();
        state.counters["resident_at_start_MB"] = currentResidentMB();
        state.counters["malloc_free_at_start_MB"] = mallocFreeMB();
        processPeakMB = std::max(processPeakMB, peakResidentMB());
        restartPeakResident();
        // The sound is mixed as the editor mixes it, into an output that plays at the
        // real clock with the system stream's buffer and counts the times it ran dry.
        platform::FakeAudioOutput output(Clock::system());
        output.capacityFrames = 48000 * platform::AudioOutputRequest {}.bufferMilliseconds / 1000;
        output.keepPlayed = false;
        FFmpegPreviewPlayer::Options options;
        options.output = &output;
        QElapsedTimer open;
        open.start();
        FFmpegPreviewPlayer player(options);
        PreviewOverlayPictures overlays;
        overlays.setCanvasSize(QSize(1920, 1080));
        overlays.setOverlays({ take.faceOverlay() });
        player.install(take.bundle());
        timedSeek(player, overlays, 0);
        waitFor([&] { return player.picture(0) != nullptr; }, 10000);
        const double firstPictureMs = double(open.nsecsElapsed()) / 1e6;

        std::mt19937 random(7);
        std::uniform_real_distribution<double> anywhere(0.5, kSeconds - 1);
        std::vector<double> seeks;
        std::vector<double> cached;
        std::vector<double> seekTimes;
        for (int i = 0; i < 40; ++i) {
            const double t = anywhere(random);
            seekTimes.push_back(t);
            seeks.push_back(timedSeek(player, overlays, t));
            cached.push_back(timedSeek(player, overlays, t));
        }

        // 30 Hz scrub: one exact seek per interval, 0.2 s further each time. What the
        // canvas would show at the end of each interval is the newest picture at or
        // before the latest request; its lag is counted in requests (intervals).
        int worstLag = 0;
        for (int i = 0; i < 90; ++i) {
            const double t = 10 + 0.2 * i;
            player.seek(t, 0, 0);
            overlays.frames(t, false);
            QElapsedTimer interval;
            interval.start();
            waitFor([&] { return interval.elapsed() >= 1000 / kFps; }, 1000);
            const render::DecodedFramePtr shown = player.picture(t);
            const int showing = shown ? int(std::lround((shown->time - 10) / 0.2)) : -1;
            worstLag = std::max(worstLag, i - showing);
        }
        waitFor([] { return false; }, 200);

        // Play 20 s from 20 s while composing takes 6 ms of the GUI thread per frame,
        // shown at 30 Hz; the GUI thread sleeps in its event loop in between.
        timedSeek(player, overlays, 20);
        const int underrunsBefore = output.record().underruns;
        const double cpuBefore = processCpuSeconds();
        const double guiCpuBefore = threadCpuSeconds();
        int shown = 0;
        int ready = 0;
        QTimer vsync;
        vsync.setTimerType(Qt::PreciseTimer);
        QObject::connect(&vsync, &QTimer::timeout, [&] {
            const double t = player.currentTime().value_or(0);
            ++shown;
            if (isFrameOf(player.picture(t), t))
                ++ready;
            overlays.frames(t, true);
            busy(6);
        });
        player.play();
        vsync.start(1000 / kFps);
        waitFor([&] { return !player.isPlaying() || player.currentTime().value_or(0) >= 40; }, 30000);
        vsync.stop();
        state.counters["malloc_free_after_play_MB"] = mallocFreeMB();
        state.counters["malloc_in_use_after_play_MB"] = mallocInUseMB();
        const auto [anonAfterPlay, fileAfterPlay] = residentPartsMB();
        state.counters["resident_anon_after_play_MB"] = anonAfterPlay;
        state.counters["resident_file_after_play_MB"] = fileAfterPlay;
        player.pause();
        overlays.frames(player.currentTime().value_or(0), false);
        const int underruns = output.record().underruns - underrunsBefore;
        // Every thread's processor time but the GUI thread's (the consumer and the
        // event loop): the decoding of the pictures and the mixing of the sound.
        const double cpuPlay = (processCpuSeconds() - cpuBefore) - (threadCpuSeconds() - guiCpuBefore);
        const double framesPlayed = 20.0 * kFps;

        const std::optional<bench::FfmpegTimes> reference = bench::ffmpegTimes({ QStringLiteral("-i"), take.screen,
            QStringLiteral("-an"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-") });
        const double referencePerFrame = reference ? reference->cpu / (kSeconds * kFps) : 0;
        const double decodePerFrame = cpuPlay / framesPlayed;
        // The same exact seeks by the ffmpeg program: from the keyframe before t,
        // decoding up to t's frame.
        std::vector<double> referenceSeeks;
        for (const double t : seekTimes) {
            const std::optional<bench::FfmpegTimes> times
                = bench::ffmpegTimes({ QStringLiteral("-ss"), QString::number(t, 'f', 3), QStringLiteral("-i"),
                    take.screen, QStringLiteral("-an"), QStringLiteral("-frames:v"), QStringLiteral("1"),
                    QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-") });
            if (times)
                referenceSeeks.push_back(times->real);
        }

        state.counters["ready_%"] = 100.0 * ready / std::max(1, shown);
        state.counters["sound_underruns"] = underruns;
        state.counters["first_picture_ms"] = firstPictureMs;
        state.counters["seek_median_ms"] = 1000 * percentile(seeks, 0.5);
        state.counters["seek_p95_ms"] = 1000 * percentile(seeks, 0.95);
        if (!referenceSeeks.empty()) {
            state.counters["seek_median_ratio_to_ffmpeg"] = percentile(seeks, 0.5) / percentile(referenceSeeks, 0.5);
            state.counters["ffmpeg_seek_median_ms"] = 1000 * percentile(referenceSeeks, 0.5);
        }
        state.counters["seek_cached_median_ms"] = 1000 * percentile(cached, 0.5);
        state.counters["scrub_worst_lag_intervals"] = worstLag;
        state.counters["repetition_peak_rss_MB"] = peakResidentMB();
        processPeakMB = std::max(processPeakMB, peakResidentMB());
        state.counters["peak_rss_MB"] = processPeakMB;
        state.counters["decode_per_frame_ratio_to_ffmpeg"]
            = referencePerFrame > 0 ? decodePerFrame / referencePerFrame : 0;
    }
}
BENCHMARK(BM_PreviewPlayback)
    ->ArgName("keyframe_interval")
    ->Arg(captureSettings().maxKeyFrameInterval)
    ->Arg(60)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return bench::runBenchmarks<QGuiApplication>(argc, argv);
}
