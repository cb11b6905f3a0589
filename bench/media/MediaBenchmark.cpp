// Media throughput against the ffmpeg program doing the same work in one run:
//   decode of a 1080p H.264 movie, BGRA -> YUV 4:2:0 conversion of a 1080p frame, and
//   encoding 1080p screen-like content with libx264 at the capture and export presets.
// Each benchmark reports our rate, the program's rate and their ratio ("vs_ffmpeg",
// above 1 means we are faster). The program's time is its own "-benchmark" real time,
// which leaves out its start-up and the opening of its input; ours includes opening
// the file and the encoder. Run alone: `build/bench/bench_media`.
#include "../common/BenchMain.h"
#include "../common/BenchSupport.h"
#include "media/Decoder.h"
#include "media/Demuxer.h"
#include "media/Frame.h"
#include "media/PictureChanges.h"
#include "media/RecordingWriter.h"
#include "media/Scaler.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

using namespace ombrix::media;

namespace {

// The size is also written out by hand in rawInput() ("1920x1080") and in the plane heights 1080
// and 540 of the picture comparison, so those have to change with it.
constexpr QSize kSize(1920, 1080);
// At 1920 x 1080 x 4 bytes a frame is 8,294,400 bytes, so 30 of them take about 249 MB in memory
// and as much again in the raw file. Longer runs repeat them by index modulo this count.
constexpr int kDistinctFrames = 30;
constexpr int kEncodeFrames = 240;
// Ten seconds at 60 fps, 20 passes over the distinct frames. The decode benchmark divides the
// program's time by this number but our own time by the frames counted while decoding.
constexpr int kDecodeFrames = 600;

// The inputs shared by the benchmarks, made once. `dir` is declared first because the paths below
// are built from it, and its destructor removes the files.
struct BenchMedia {
    QTemporaryDir dir;
    std::vector<QImage> frames;
    QString raw; // the distinct frames as raw BGRA, for the program
    QString movie; // a 1080p H.264 movie to decode

    BenchMedia()
    {
        for (int i = 0; i < kDistinctFrames; ++i)
            frames.push_back(ombrix::bench::screenFrame(i));
        raw = dir.filePath(QStringLiteral("frames.bgra"));
        QFile out(raw);
        out.open(QIODevice::WriteOnly);
        // Raw video has no headers: the reader cuts the file into frames by size alone. Rows of
        // 1920 x 4 = 7680 bytes need no padding, so whole images can be written back to back.
        for (const QImage &f : frames)
            out.write(reinterpret_cast<const char *>(f.constBits()), f.sizeInBytes());
        out.close();

        movie = dir.filePath(QStringLiteral("decode.mp4"));
        RecordingWriterSettings settings;
        settings.path = movie;
        settings.fragmented = false;
        RecordingWriterSettings::Video video;
        video.encoder.size = kSize;
        video.encoder.frameRate = { 60, 1 };
        video.encoder.bitRate = 18000000;
        video.encoder.preset = QStringLiteral("veryfast");
        settings.video = video;
        RecordingWriter writer(settings);
        for (int i = 0; i < kDecodeFrames; ++i) {
            const QImage &f = frames[size_t(i % kDistinctFrames)];
            writer.pushVideo(f, MediaTime::ofFrame(i, { 60, 1 }));
        }
        // A plain, non-fragmented MP4 gets its index at the end, so the writer must finish before
        // the movie can be opened.
        writer.finish();
    }
};

// Built on the first call, which is slow: it draws the frames and encodes 600 of them. Each
// benchmark that uses it makes that call before its timers start, directly or through rawInput(),
// so the set-up stays out of the figures even when one benchmark is run alone.
BenchMedia &media()
{
    static BenchMedia m;
    return m;
}

// Both arguments are rates, so ours goes on top: 600 frames in 2 s against 2.5 s is 300 / 240 =
// 1.25. Without a time from the program only our own counter is set.
void report(benchmark::State &state, double oursPerSecond, std::optional<double> theirsPerSecond, const char *unit)
{
    state.counters[std::string("ours_") + unit] = oursPerSecond;
    if (theirsPerSecond) {
        state.counters[std::string("ffmpeg_") + unit] = *theirsPerSecond;
        state.counters["vs_ffmpeg"] = oursPerSecond / *theirsPerSecond;
    }
}

QStringList rawInput(int frames)
{
    // The distinct frames, looped to `frames` frames.
    const int loops = (frames + kDistinctFrames - 1) / kDistinctFrames - 1;
    // -stream_loop counts the extra passes after the first: 240 frames give 269 / 30 - 1 = 7,
    // hence 8 passes of 30. The division rounds up, and -frames:v cuts what is over. Options
    // before -i describe the input, so their order matters.
    return { QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("bgra"),
        QStringLiteral("-s"), QStringLiteral("1920x1080"), QStringLiteral("-r"), QStringLiteral("60"),
        QStringLiteral("-stream_loop"), QString::number(loops), QStringLiteral("-i"), media().raw,
        QStringLiteral("-frames:v"), QString::number(frames) };
}

// This machine is shared: each side runs several times, alternating, and the best
// run of each counts, so that a burst of other work on the machine hurts neither.
constexpr int kRounds = 3;

// Our decode of the whole movie; returns seconds.
double decodeOnce(const QString &path, int &frames)
{
    QElapsedTimer timer;
    timer.start();
    Demuxer demuxer(path);
    const int stream = demuxer.bestStream(MediaKind::Video);
    Decoder decoder(demuxer, stream);
    Packet packet;
    Frame frame;
    frames = 0;
    // One packet can yield no frame or several, since the decoder may hold pictures back to
    // reorder them; it is therefore emptied after every packet.
    while (demuxer.read(packet)) {
        decoder.send(packet);
        while (decoder.receive(frame))
            ++frames;
    }
    // Releases the pictures still held back; without it the last ones would be missing from the
    // count and the time.
    decoder.sendEndOfStream();
    while (decoder.receive(frame))
        ++frames;
    return double(timer.nsecsElapsed()) / 1e9;
}

void BM_Decode1080pH264(benchmark::State &state)
{
    const QString path = media().movie;
    for (auto _ : state) {
        // A start value larger than any real run, so the first round always replaces it.
        double ours = 1e9;
        std::optional<double> theirs;
        int frames = 0;
        for (int round = 0; round < kRounds; ++round) {
            ours = std::min(ours, decodeOnce(path, frames));
            // The null output decodes everything and throws it away, so no encoding or writing is
            // counted.
            const std::optional<double> t = ombrix::bench::ffmpegSeconds(
                { QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-") });
            if (t)
                theirs = std::min(theirs.value_or(1e9), *t);
        }
        state.SetIterationTime(ours);
        report(state, frames / ours, theirs ? std::optional<double>(kDecodeFrames / *theirs) : std::nullopt, "fps");
    }
}

// The argument is the thread count. With 0 the program gets no -filter_threads and uses its
// default; with 1 both sides are held to one thread.
void BM_BgraToYuv420p1080p(benchmark::State &state)
{
    Scaler::Options options;
    options.threads = int(state.range(0));
    Scaler scaler(options);
    // One destination reused for every frame, so its allocation is not timed.
    Frame yuv = Frame::video(kSize, PixelFormat::Yuv420p);
    constexpr int kFrames = 240;
    QStringList common = rawInput(kFrames);
    if (options.threads > 0)
        common = QStringList { QStringLiteral("-filter_threads"), QString::number(options.threads) } + common;
    for (auto _ : state) {
        double oursMs = 1e9;
        std::optional<double> theirsMs;
        for (int round = 0; round < kRounds; ++round) {
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < kFrames; ++i) {
                const QImage &f = media().frames[size_t(i % kDistinctFrames)];
                scaler.convert(f.constBits(), int(f.bytesPerLine()), f.size(), PixelFormat::Bgra, yuv);
            }
            oursMs = std::min(oursMs, double(timer.nsecsElapsed()) / 1e6 / kFrames);
            // The program's cost of the conversion alone: the same run with and without it.
            const std::optional<double> with = ombrix::bench::ffmpegSeconds(common
                + QStringList { QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-f"),
                    QStringLiteral("null"), QStringLiteral("-") });
            const std::optional<double> without = ombrix::bench::ffmpegSeconds(
                common + QStringList { QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-") });
            // Noise can make the run with the conversion the quicker one, hence the floor at zero.
            // For example 1.5 s with and 0.9 s without give 0.6 x 1000 / 240 = 2.5 ms a frame.
            if (with && without)
                theirsMs = std::min(theirsMs.value_or(1e9), std::max(0.0, *with - *without) * 1000 / kFrames);
        }
        // The time reported here is that of one frame, where the decode and encode benchmarks
        // report a whole run.
        state.SetIterationTime(oursMs / 1000);
        state.counters["ours_ms_per_frame"] = oursMs;
        if (theirsMs) {
            state.counters["ffmpeg_ms_per_frame"] = *theirsMs;
            // These are costs, not rates, so the division is the other way round from report():
            // 2.5 ms against our 2 ms is 1.25, and above 1 still means we are faster.
            state.counters["vs_ffmpeg"] = *theirsMs / oursMs;
        }
    }
}

// An empty `tune` means none: it is left out of the label and of the program's arguments.
struct Preset {
    const char *preset;
    const char *tune;
};
// Picked by index from the benchmark's argument, so DenseRange(0, 4) at the registration must
// cover exactly these entries.
constexpr Preset kPresets[] = {
    { "ultrafast", "" },
    { "veryfast", "" },
    { "veryfast", "zerolatency" },
    { "fast", "" },
    { "medium", "" },
};

// Our encode of kEncodeFrames screen frames into an MP4, BGRA in; returns seconds.
double encodeOnce(const Preset &preset, const QString &out)
{
    QElapsedTimer timer;
    timer.start();
    RecordingWriterSettings settings;
    settings.path = out;
    settings.fragmented = false;
    RecordingWriterSettings::Video video;
    video.encoder.size = kSize;
    video.encoder.frameRate = { 60, 1 };
    video.encoder.bitRate = 18000000;
    // Two seconds at 60 fps. This, the bit rate, the preset and the tune have to match the
    // program's -g, -b:v, -preset and -tune in BM_Encode1080pScreen, or the two sides do different
    // work.
    video.encoder.keyframeInterval = 120;
    video.encoder.preset = QString::fromLatin1(preset.preset);
    video.encoder.tune = QString::fromLatin1(preset.tune);
    settings.video = video;
    RecordingWriter writer(settings);
    for (int i = 0; i < kEncodeFrames; ++i) {
        const QImage &f = media().frames[size_t(i % kDistinctFrames)];
        writer.pushVideo(f.constBits(), int(f.bytesPerLine()), f.size(), MediaTime::ofFrame(i, { 60, 1 }));
    }
    // Inside the timed span, because x264 delays frames for its lookahead and the remaining ones
    // are only encoded when the stream ends.
    writer.finish();
    return double(timer.nsecsElapsed()) / 1e9;
}

void BM_Encode1080pScreen(benchmark::State &state)
{
    const Preset preset = kPresets[state.range(0)];
    state.SetLabel(std::string(preset.preset) + (*preset.tune ? std::string("+") + preset.tune : std::string()));
    QStringList arguments = rawInput(kEncodeFrames);
    arguments << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
              << QString::fromLatin1(preset.preset);
    if (*preset.tune)
        arguments << QStringLiteral("-tune") << QString::fromLatin1(preset.tune);
    arguments << QStringLiteral("-profile:v") << QStringLiteral("high") << QStringLiteral("-b:v")
              << QStringLiteral("18M") << QStringLiteral("-g") << QStringLiteral("120") << QStringLiteral("-pix_fmt")
              << QStringLiteral("yuv420p") << QStringLiteral("-f") << QStringLiteral("mp4")
              << media().dir.filePath(QStringLiteral("ffmpeg.mp4"));
    const QString out = media().dir.filePath(QStringLiteral("encode.mp4"));
    for (auto _ : state) {
        double ours = 1e9;
        std::optional<double> theirs;
        for (int round = 0; round < kRounds; ++round) {
            ours = std::min(ours, encodeOnce(preset, out));
            if (const std::optional<double> t = ombrix::bench::ffmpegSeconds(arguments))
                theirs = std::min(theirs.value_or(1e9), *t);
        }
        state.SetIterationTime(ours);
        report(
            state, kEncodeFrames / ours, theirs ? std::optional<double>(kEncodeFrames / *theirs) : std::nullopt, "fps");
    }
}

} // namespace

// A single iteration is enough, as the body already repeats kRounds times. Manual time makes the
// reported figure the one given to SetIterationTime(), so the program's runs are not in it.
BENCHMARK(BM_Decode1080pH264)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_BgraToYuv420p1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Encode1080pScreen)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

// Pairs of 1080p pictures compared in turn, more bytes than the processor's caches
// hold, as an export's decoder compares pictures it decoded a while before: each pair
// alike but for one pixel, so that both sides read every byte of both.
void BM_PictureComparison1080p(benchmark::State &state)
{
    // A 4:2:0 picture is 1920 x 1080 x 1.5, about 3.1 MB, so 8 pairs come to about 50 MB. Each
    // pair is compared 30 times in a round.
    constexpr int kPairs = 8;
    constexpr int kComparisons = 240;
    std::vector<Frame> earlier;
    std::vector<Frame> later;
    for (int i = 0; i < kPairs; ++i) {
        // Both sides get the same values, 96, 112 and 128 by plane, over the full stride. Any
        // padding at the row ends is thus equal too, which matters because memcmp below reads it.
        for (std::vector<Frame> *side : { &earlier, &later }) {
            side->push_back(Frame::video(kSize, PixelFormat::Yuv420p));
            const Frame &f = side->back();
            for (int plane = 0; plane < 3; ++plane)
                std::memset(f.data(plane), 96 + 16 * plane, size_t(f.bytesPerLine(plane)) * size_t(plane ? 540 : 1080));
        }
        // The last sample of the last plane (row 539, column 959) goes from 128 to 129. Placed
        // there, it keeps memcmp from stopping early.
        later.back().data(2)[later.back().bytesPerLine(2) * 539 + 959] ^= 1;
    }
    for (auto _ : state) {
        double ours = 1e9;
        double plain = 1e9;
        int changed = 0;
        int differing = 0;
        for (int round = 0; round < kRounds; ++round) {
            QElapsedTimer timer;
            timer.start();
            for (int k = 0; k < kComparisons; ++k) {
                const std::optional<QRegion> region = changedRgbTiles(earlier[k % kPairs], later[k % kPairs], 32);
                // An absent region counts as no change. The sum exists to be handed to
                // DoNotOptimize(), as does `differing`, so that the comparisons cannot be dropped
                // as unused.
                changed += region && !region->isEmpty();
            }
            ours = std::min(ours, double(timer.nsecsElapsed()) / 1e9);
            timer.restart();
            for (int k = 0; k < kComparisons; ++k) {
                const Frame &a = earlier[k % kPairs];
                const Frame &b = later[k % kPairs];
                for (int plane = 0; plane < 3; ++plane) {
                    differing += std::memcmp(a.data(plane), b.data(plane),
                                     size_t(a.bytesPerLine(plane)) * size_t(plane ? 540 : 1080))
                        != 0;
                }
            }
            plain = std::min(plain, double(timer.nsecsElapsed()) / 1e9);
        }
        benchmark::DoNotOptimize(changed);
        benchmark::DoNotOptimize(differing);
        state.SetIterationTime(ours);
        state.counters["ours_ms_per_picture"] = ours * 1000 / kComparisons;
        state.counters["plain_read_ms_per_picture"] = plain * 1000 / kComparisons;
        // Times again, so the plain read goes on top: 1 means our comparison costs no more than
        // reading both pictures.
        state.counters["vs_plain_read"] = plain / ours;
    }
}

BENCHMARK(BM_PictureComparison1080p)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

int main(int argc, char **argv)
{
    // Has to come before the application object is made, since Qt picks its platform then. It
    // replaces any value already set, so the run needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return ombrix::bench::runBenchmarks<QGuiApplication>(argc, argv);
}
