// Export rendering against the ffmpeg program doing comparable work in the same run,
// on a generated 60 s 1080p30 screen recording (fragmented, as our capture writes it):
//   source pictures: every frame through the clip frame provider as upright 32-bit
//   pictures, against `ffmpeg -i screen.mp4 -pix_fmt bgra -f null -`.
// Each benchmark reports both times and "ours_over_ffmpeg" (below 1 means we are
// faster). The program's time is its own "-benchmark" real time. Run alone, once on
// all cores and once pinned: `build/bench/bench_render`,
// `taskset -c 0,1 build/bench/bench_render` (the program inherits the pinning).
#include "media/MediaTypes.h"
#include "media/RecordingWriter.h"
#include "render/frames/ClipFrameProvider.h"
#include "render/SceneRenderSnapshot.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <vector>

using namespace ombrix;

namespace {

constexpr QSize kSize(1920, 1080);
constexpr int kFps = 30;
constexpr int kSeconds = 60;
constexpr int kFrames = kFps * kSeconds;
constexpr int kDistinctFrames = 30;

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
    return image;
}

struct Take {
    QTemporaryDir dir;
    QString screen; // the recording
    QString ffmpeg; // the program, when installed

    Take()
    {
        ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        screen = dir.filePath(QStringLiteral("screen.mp4"));
        std::vector<QImage> frames;
        for (int i = 0; i < kDistinctFrames; ++i)
            frames.push_back(screenFrame(i));
        media::RecordingWriterSettings settings;
        settings.path = screen;
        settings.fragmented = true;
        media::RecordingWriterSettings::Video video;
        video.encoder.size = kSize;
        video.encoder.frameRate = { kFps, 1 };
        video.encoder.bitRate = 12000000;
        video.encoder.preset = QStringLiteral("veryfast");
        settings.video = video;
        media::RecordingWriter writer(settings);
        for (int i = 0; i < kFrames; ++i)
            writer.pushVideo(frames[size_t(i % kDistinctFrames)], media::MediaTime::ofFrame(i, { kFps, 1 }));
        writer.finish();
    }

    render::SceneRenderSnapshot snapshot() const
    {
        render::SceneRenderSnapshot s;
        s.videoURL = QUrl::fromLocalFile(screen);
        s.clipBaseDirectory = QUrl::fromLocalFile(dir.path());
        s.trimStart = 0;
        s.trimEnd = kSeconds;
        s.videoSize = kSize;
        return s;
    }
};

Take &take()
{
    static Take t;
    return t;
}

// Runs the program with -benchmark and returns its real time in seconds.
std::optional<double> ffmpegSeconds(const QStringList &arguments)
{
    if (take().ffmpeg.isEmpty())
        return std::nullopt;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(take().ffmpeg,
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

void report(benchmark::State &state, double ours, std::optional<double> theirs)
{
    state.SetIterationTime(ours);
    state.counters["ours_s"] = ours;
    if (theirs) {
        state.counters["ffmpeg_s"] = *theirs;
        state.counters["ours_over_ffmpeg"] = ours / *theirs;
    }
}

// Arg: 0 software decoding, 1 hardware decoding when the machine has a device.
void BM_SourcePictures1080p30(benchmark::State &state)
{
    const render::SceneRenderSnapshot s = take().snapshot();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        render::ClipFrameProvider::Options options;
        options.unifiedLayerModel = false;
        options.hardware.enabled = state.range(0) == 1;
        render::ClipFrameProvider provider(s, kSize, kFps, 0, kFrames, {}, options);
        qint64 checksum = 0;
        for (int i = 0; i < kFrames; ++i) {
            const render::DecodedFramePtr picture = provider.frame(double(i) / kFps);
            if (picture)
                checksum += picture->image.constScanLine(540)[960 * 4];
        }
        benchmark::DoNotOptimize(checksum);
        const double ours = double(timer.nsecsElapsed()) / 1e9;
        state.counters["pictures_per_s"] = kFrames / ours;
        report(state, ours,
            ffmpegSeconds({ QStringLiteral("-i"), take().screen, QStringLiteral("-pix_fmt"), QStringLiteral("bgra"),
                QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-") }));
    }
}

} // namespace

BENCHMARK(BM_SourcePictures1080p30)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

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
