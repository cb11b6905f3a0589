// Media throughput against the ffmpeg program doing the same work in one run:
//   decode of a 1080p H.264 movie, BGRA -> YUV 4:2:0 conversion of a 1080p frame, and
//   encoding 1080p screen-like content with libx264 at the capture and export presets.
// Each benchmark reports our rate, the program's rate and their ratio ("vs_ffmpeg",
// above 1 means we are faster). The program's time is its own "-benchmark" real time,
// which leaves out its start-up and the opening of its input; ours includes opening
// the file and the encoder. Run alone: `build/bench/bench_media`.
#include "media/Decoder.h"
#include "media/Demuxer.h"
#include "media/Frame.h"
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
#include <memory>
#include <optional>
#include <vector>

using namespace ombrix::media;

namespace {

constexpr QSize kSize(1920, 1080);
constexpr int kDistinctFrames = 30;
constexpr int kEncodeFrames = 240;
constexpr int kDecodeFrames = 600;

// A desktop with windows of text; frame i scrolls one window, types into another and
// moves the pointer, as a screen recording of someone at work does.
QImage screenFrame(int i)
{
    QImage image(kSize, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, kSize.height());
    sky.setColorAt(0, QColor(40, 70, 120));
    sky.setColorAt(1, QColor(120, 60, 90));
    p.fillRect(image.rect(), sky);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(15);
    p.setFont(font);
    const QRect windows[] = { { 80, 60, 900, 700 }, { 1020, 120, 820, 520 }, { 600, 680, 1000, 360 } };
    for (int w = 0; w < 3; ++w) {
        const QRect r = windows[w];
        p.fillRect(r, QColor(250, 250, 250));
        p.fillRect(QRect(r.left(), r.top(), r.width(), 28), QColor(225, 225, 230));
        p.setPen(QColor(30, 30, 30));
        p.setClipRect(r.adjusted(8, 32, -8, -8));
        const int scroll = w == 0 ? (i * 3) % 18 : 0;
        for (int line = 0; line < 60; ++line) {
            const int y = r.top() + 48 + line * 18 - scroll;
            QString text = QStringLiteral("%1  const auto value%2 = compute(frame, %3); // line %4")
                               .arg(line + (w == 0 ? i / 6 : 0), 4)
                               .arg(line)
                               .arg(line * 7 + w)
                               .arg(line + 1);
            if (w == 1 && line == 5)
                text = QStringLiteral("typing: ") + QString(i % 40 + 1, QLatin1Char('x'));
            p.drawText(r.left() + 12, y, text);
        }
        p.setClipping(false);
    }
    const QPointF pointer(300 + i * 17 % 1200, 200 + i * 11 % 700);
    p.setBrush(Qt::white);
    p.setPen(Qt::black);
    p.drawPolygon(
        QPolygonF({ pointer, pointer + QPointF(0, 22), pointer + QPointF(6, 17), pointer + QPointF(15, 15) }));
    return image;
}

struct BenchMedia {
    QTemporaryDir dir;
    std::vector<QImage> frames;
    QString raw; // the distinct frames as raw BGRA, for the program
    QString movie; // a 1080p H.264 movie to decode
    QString ffmpeg; // the program, when installed

    BenchMedia()
    {
        ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        for (int i = 0; i < kDistinctFrames; ++i)
            frames.push_back(screenFrame(i));
        raw = dir.filePath(QStringLiteral("frames.bgra"));
        QFile out(raw);
        out.open(QIODevice::WriteOnly);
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
        writer.finish();
    }
};

BenchMedia &media()
{
    static BenchMedia m;
    return m;
}

// Runs the program with -benchmark and returns its real time in seconds.
std::optional<double> ffmpegSeconds(const QStringList &arguments)
{
    if (media().ffmpeg.isEmpty())
        return std::nullopt;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(media().ffmpeg,
        QStringList { QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-benchmark"),
            QStringLiteral("-y") }
            + arguments);
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", process.readAll().constData());
        return std::nullopt;
    }
    const QString text = QString::fromUtf8(process.readAll());
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("rtime=([0-9.]+)s")).match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toDouble();
}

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
    while (demuxer.read(packet)) {
        decoder.send(packet);
        while (decoder.receive(frame))
            ++frames;
    }
    decoder.sendEndOfStream();
    while (decoder.receive(frame))
        ++frames;
    return double(timer.nsecsElapsed()) / 1e9;
}

void BM_Decode1080pH264(benchmark::State &state)
{
    const QString path = media().movie;
    for (auto _ : state) {
        double ours = 1e9;
        std::optional<double> theirs;
        int frames = 0;
        for (int round = 0; round < kRounds; ++round) {
            ours = std::min(ours, decodeOnce(path, frames));
            const std::optional<double> t = ffmpegSeconds(
                { QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-") });
            if (t)
                theirs = std::min(theirs.value_or(1e9), *t);
        }
        state.SetIterationTime(ours);
        report(state, frames / ours, theirs ? std::optional<double>(kDecodeFrames / *theirs) : std::nullopt, "fps");
    }
}

void BM_BgraToYuv420p1080p(benchmark::State &state)
{
    Scaler::Options options;
    options.threads = int(state.range(0));
    Scaler scaler(options);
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
            const std::optional<double> with = ffmpegSeconds(common
                + QStringList { QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-f"),
                    QStringLiteral("null"), QStringLiteral("-") });
            const std::optional<double> without = ffmpegSeconds(
                common + QStringList { QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-") });
            if (with && without)
                theirsMs = std::min(theirsMs.value_or(1e9), std::max(0.0, *with - *without) * 1000 / kFrames);
        }
        state.SetIterationTime(oursMs / 1000);
        state.counters["ours_ms_per_frame"] = oursMs;
        if (theirsMs) {
            state.counters["ffmpeg_ms_per_frame"] = *theirsMs;
            state.counters["vs_ffmpeg"] = *theirsMs / oursMs;
        }
    }
}

struct Preset {
    const char *preset;
    const char *tune;
};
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
    video.encoder.keyframeInterval = 120;
    video.encoder.preset = QString::fromLatin1(preset.preset);
    video.encoder.tune = QString::fromLatin1(preset.tune);
    settings.video = video;
    RecordingWriter writer(settings);
    for (int i = 0; i < kEncodeFrames; ++i) {
        const QImage &f = media().frames[size_t(i % kDistinctFrames)];
        writer.pushVideo(f.constBits(), int(f.bytesPerLine()), f.size(), MediaTime::ofFrame(i, { 60, 1 }));
    }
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
            if (const std::optional<double> t = ffmpegSeconds(arguments))
                theirs = std::min(theirs.value_or(1e9), *t);
        }
        state.SetIterationTime(ours);
        report(
            state, kEncodeFrames / ours, theirs ? std::optional<double>(kEncodeFrames / *theirs) : std::nullopt, "fps");
    }
}

} // namespace

BENCHMARK(BM_Decode1080pH264)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_BgraToYuv420p1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Encode1080pScreen)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
