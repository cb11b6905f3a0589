// What the clip lanes cost while a long take scrolls:
//   - Thumbnails: 40 tiles spread over a 10-minute 1080p30 movie (keyframes every 2 s)
//     asked at once, as a strip coming on screen does; "ms" until the last arrives and
//     "gui_longest_ms", the longest the GUI thread was kept from a 1 ms timer meanwhile.
//     The reference is one cold single-frame extraction of the same movie.
//   - Waveform peaks of a 60-minute 48 kHz AAC microphone file on one worker: "ms" and
//     "rss_rise_MB" (the peak resident size over the size before). The reference is
//     reading the file's packets without decoding.
//   - A disk-cache hit of those peaks in a fresh cache: "ms". The reference is reading
//     the cache file with a plain QFile.
// "per_reference" is the time in references. Run pinned to two cores as well:
// `taskset -c 0,1 build/bench/bench_editor_cliplanes`. The media are generated on the
// first run (a few minutes).
#include "../common/BenchMain.h"
#include "../common/BenchSupport.h"
#include "editor/canvas/ClipFrameCache.h"
#include "editor/canvas/WaveformCache.h"
#include "media/Demuxer.h"
#include "media/FrameExtractor.h"
#include "media/RecordingWriter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace ombrix;
using namespace ombrix::media;

namespace {

constexpr int kMovieSeconds = 600;
constexpr int kTiles = 40;
constexpr int kMicSeconds = 3600;

// Generated once per machine into the user cache folder, kept between runs.
QString mediaFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/ombrix-bench/cliplanes");
    QDir().mkpath(folder);
    return folder;
}

QString movie()
{
    const QString path = mediaFolder() + QStringLiteral("/ten-minutes-1080p30.mp4");
    if (QFile::exists(path))
        return path;
    const QString partial = path + QStringLiteral(".part.mp4");
    RecordingWriterSettings settings;
    settings.path = partial;
    settings.fragmented = false;
    RecordingWriterSettings::Video video;
    video.encoder.size = QSize(1920, 1080);
    video.encoder.frameRate = { 30, 1 };
    video.encoder.bitRate = 8000000;
    video.encoder.keyframeInterval = 60;
    video.encoder.preset = QStringLiteral("ultrafast");
    settings.video = video;
    RecordingWriter writer(settings);
    std::vector<QImage> frames;
    for (int i = 0; i < 30; ++i)
        frames.push_back(bench::screenFrame(i));
    for (int i = 0; i < kMovieSeconds * 30; ++i)
        writer.pushVideo(frames[size_t(i % 30)], MediaTime::ofFrame(i, { 30, 1 }));
    writer.finish();
    QFile::rename(partial, path);
    return path;
}

QString microphone()
{
    const QString path = mediaFolder() + QStringLiteral("/sixty-minutes-mic.m4a");
    if (QFile::exists(path))
        return path;
    const QString partial = path + QStringLiteral(".part.m4a");
    RecordingWriterSettings settings;
    settings.path = partial;
    settings.fragmented = false;
    RecordingWriterSettings::Audio audio;
    audio.input = AudioFormat { 48000, 1, SampleFormat::Float };
    audio.encoder.channels = 1;
    audio.encoder.bitRate = 96000;
    settings.audio = audio;
    RecordingWriter writer(settings);
    std::vector<float> chunk(4800);
    qint64 written = 0;
    for (qint64 block = 0; block < qint64(kMicSeconds) * 10; ++block) {
        for (size_t i = 0; i < chunk.size(); ++i) {
            const double t = double(written + qint64(i)) / 48000;
            chunk[i] = float(0.4 * std::sin(2 * M_PI * 180 * t) * (0.2 + 0.8 * std::abs(std::sin(t * 0.7))));
        }
        writer.pushAudio(chunk.data(), int(chunk.size()), MediaTime::ofFrame(written, { 48000, 1 }));
        written += qint64(chunk.size());
    }
    writer.finish();
    QFile::rename(partial, path);
    return path;
}

double residentMb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').first().toDouble() / 1024;
    }
    return 0;
}

void resetPeakRss()
{
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void BM_ThumbnailsOfATenMinuteMovie(benchmark::State &state)
{
    const QString path = movie();
    for (auto _ : state) {
        QElapsedTimer reference;
        reference.start();
        (void)FrameExtractor::extract(path, kMovieSeconds / 2.0 + 0.37, QSize(107, 60));
        const double referenceMs = double(reference.nsecsElapsed()) / 1e6;

        editor::ClipFrameCache cache;
        QObject receiver;
        int arrived = 0;
        QElapsedTimer timer;
        timer.start();
        // The GUI thread's longest stall: the largest gap between 1 ms timer ticks.
        qint64 last = 0;
        qint64 longest = 0;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = timer.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        probe.start();
        const double step = double(kMovieSeconds) / kTiles;
        for (int i = 0; i < kTiles; ++i) {
            cache.request(path, (i + 0.5) * step, QSizeF(53.3, 30), 1, &receiver, [&](const QPixmap &) { ++arrived; });
        }
        last = timer.nsecsElapsed();
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (arrived == kTiles || timer.elapsed() > 60000)
                loop.quit();
        });
        poll.start(1);
        loop.exec();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000);
        state.counters["ms"] = ms;
        state.counters["tiles"] = arrived;
        state.counters["gui_longest_ms"] = double(longest) / 1e6;
        state.counters["reference_ms"] = referenceMs;
        state.counters["per_reference"] = ms / referenceMs;
    }
}

void BM_PeaksOfASixtyMinuteMicrophone(benchmark::State &state)
{
    const QString path = microphone();
    for (auto _ : state) {
        QElapsedTimer reference;
        reference.start();
        {
            Demuxer demuxer(path);
            Packet packet;
            while (demuxer.read(packet)) { }
        }
        const double referenceMs = double(reference.nsecsElapsed()) / 1e6;

        resetPeakRss();
        const double before = residentMb("VmRSS:");
        QElapsedTimer timer;
        timer.start();
        const std::vector<float> peaks = editor::extractWaveformPeaks(path, 160);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000);
        state.counters["ms"] = ms;
        state.counters["peaks"] = double(peaks.size());
        state.counters["rss_rise_MB"] = residentMb("VmHWM:") - before;
        state.counters["reference_ms"] = referenceMs;
        state.counters["per_reference"] = ms / referenceMs;
    }
}

void BM_PeaksFromTheDiskCache(benchmark::State &state)
{
    const QString path = microphone();
    QTemporaryDir folder;
    {
        // Fill the disk cache once.
        editor::WaveformCache warm(folder.path());
        QObject receiver;
        bool done = false;
        warm.requestPeaks(path, 160, &receiver, [&](const std::vector<float> &) { done = true; });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    for (auto _ : state) {
        editor::WaveformCache cache(folder.path());
        const std::optional<editor::WaveformKey> key = editor::WaveformCache::keyFor(path, 160);
        QElapsedTimer reference;
        reference.start();
        {
            QFile file(cache.diskFilePath(*key));
            file.open(QIODevice::ReadOnly);
            benchmark::DoNotOptimize(file.readAll());
        }
        const double referenceMs = double(reference.nsecsElapsed()) / 1e6;
        QObject receiver;
        QElapsedTimer timer;
        timer.start();
        const auto peaks = cache.requestPeaks(path, 160, &receiver, {});
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000);
        state.counters["ms"] = ms;
        state.counters["hit"] = peaks ? 1 : 0;
        state.counters["reference_ms"] = referenceMs;
        state.counters["per_reference"] = ms / std::max(referenceMs, 1e-6);
    }
}

} // namespace

BENCHMARK(BM_ThumbnailsOfATenMinuteMovie)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_PeaksOfASixtyMinuteMicrophone)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_PeaksFromTheDiskCache)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return ombrix::bench::runBenchmarks<QApplication>(argc, argv);
}
