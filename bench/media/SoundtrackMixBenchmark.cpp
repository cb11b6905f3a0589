// The in-process mix of an export's sound against the ffmpeg program running the
// same filter graph, in one run: a generated 60 s take (a recording with its tone,
// two voice clips, background music, a mute and a speed change) is mixed onto the
// rendered video by the native mixer, by the in-process graph and by ffmpeg.
// Reports each time and the ratios "native_vs_ffmpeg" (target 1.0 or less) and
// "graph_vs_ffmpeg"; and the native mix's track, kept as the soundtrack cache keeps it,
// muxed onto the video again by packet copy as an export with unchanged sound does
// ("kept_s", "kept_vs_native"). Run alone, on all cores and pinned to two:
// `build/bench/bench_soundtrack_mix`, `taskset -c 0,1 build/bench/bench_soundtrack_mix`.
#include "media/AudioMixWriter.h"
#include "media/FFmpegAudioMux.h"
#include "media/FFmpegTool.h"
#include "media/RecordingWriter.h"
#include "media/TimelineAudioComposer.h"
#include "media/TimelineAudioPlan.h"

#include "../common/BenchMain.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

using namespace ombrix;

namespace {

constexpr int kSeconds = 60;
constexpr int kFps = 30;

// A movie of `seconds` with a tone (no picture when `size` is empty).
void writeMovie(const QString &path, QSize size, double hz, int channels, bool withSound)
{
    media::RecordingWriterSettings settings;
    settings.path = path;
    settings.fragmented = false;
    settings.faststart = true;
    settings.container = size.isValid() ? media::ContainerFormat::Mp4 : media::ContainerFormat::M4a;
    if (size.isValid()) {
        media::VideoEncoderSettings encoder;
        encoder.size = size;
        encoder.frameRate = { kFps, 1 };
        encoder.preset = QStringLiteral("ultrafast");
        settings.video = media::RecordingWriterSettings::Video { encoder, {} };
    }
    if (withSound) {
        media::RecordingWriterSettings::Audio audio;
        audio.input = media::AudioFormat { 48000, channels, media::SampleFormat::Float };
        audio.encoder.channels = channels;
        settings.audio = audio;
    }
    settings.sessionStart = media::MediaTime::fromMicroseconds(0);
    media::RecordingWriter writer(settings);
    QImage picture(size.isValid() ? size : QSize(2, 2), QImage::Format_RGB32);
    std::vector<float> block;
    qint64 written = 0;
    for (int i = 0; i < kFps * kSeconds; ++i) {
        if (size.isValid()) {
            picture.fill(QColor(40 + i % 100, 60, 90));
            writer.pushVideo(picture, media::MediaTime::ofFrame(i, { kFps, 1 }));
        }
        if (withSound) {
            const qint64 until = qint64(i + 1) * 48000 / kFps;
            const int count = int(until - written);
            block.resize(size_t(count) * size_t(channels));
            for (int s = 0; s < count; ++s)
                for (int c = 0; c < channels; ++c)
                    block[size_t(s) * size_t(channels) + size_t(c)]
                        = float(0.2 * std::sin(2 * std::numbers::pi * hz * double(written + s) / 48000));
            writer.pushAudio(block.data(), count, media::MediaTime { written, 48000 });
            written = until;
        }
    }
    writer.finish();
}

void BM_NativeMixVersusFFmpeg(benchmark::State &state)
{
    const std::optional<QString> ffmpeg = media::FFmpegTool::locate(QStringLiteral("ffmpeg"));
    if (!ffmpeg) {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    QTemporaryDir dir;
    const QString recording = dir.filePath(QStringLiteral("recording.mp4"));
    const QString videoOnly = dir.filePath(QStringLiteral("video-only.mp4"));
    const QString voice = dir.filePath(QStringLiteral("voice.m4a"));
    const QString music = dir.filePath(QStringLiteral("music.m4a"));
    writeMovie(recording, QSize(1280, 720), 440, 2, true);
    writeMovie(videoOnly, QSize(1280, 720), 0, 2, false);
    writeMovie(voice, QSize(), 1000, 1, true);
    writeMovie(music, QSize(), 2500, 2, true);

    using Plan = media::TimelineAudioPlan;
    Plan plan;
    plan.span = kSeconds;
    plan.outputSamples = qint64(kSeconds - 5) * Plan::kSampleRate; // 10 s played at 2x
    plan.sources = {
        Plan::Source { Plan::Role::recording, recording, 2, 0, 0, 20, 1 },
        Plan::Source { Plan::Role::recording, recording, 2, 22, 22, 38, 1 }, // a mute 20...22
        Plan::Source { Plan::Role::voice, voice, 1, 5, 0, 20, 0.8 },
        Plan::Source { Plan::Role::voice, voice, 1, 30, 10, 20, 0.5 },
        Plan::Source { Plan::Role::music, music, 2, 0, 0, kSeconds, 0.15 },
    };
    plan.pieces = {
        Plan::Piece { 0, 40, 0, 40, 1 },
        Plan::Piece { 40, 5, 40, 10, 2 },
        Plan::Piece { 45, 10, 50, 10, 1 },
    };

    double native = 0, graph = 0, program = 0, kept = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        media::AudioMixWriter().mix(videoOnly, plan, dir.filePath(QStringLiteral("native.mp4")));
        native = timer.nsecsElapsed() / 1e9;
        const QString track = dir.filePath(QStringLiteral("kept.m4a"));
        media::keepAudioTrack(dir.filePath(QStringLiteral("native.mp4")), track);
        timer.restart();
        media::muxWithAudioTrack(videoOnly, track, dir.filePath(QStringLiteral("kept.mp4")));
        kept = timer.nsecsElapsed() / 1e9;
        timer.restart();
        media::composeTimelineAudio(videoOnly, plan, dir.filePath(QStringLiteral("graph.mp4")));
        graph = timer.nsecsElapsed() / 1e9;
        timer.restart();
        media::muxAudioWithFFmpeg(*ffmpeg, videoOnly, plan, dir.filePath(QStringLiteral("ffmpeg.mp4")));
        program = timer.nsecsElapsed() / 1e9;
    }
    state.counters["native_s"] = native;
    state.counters["graph_s"] = graph;
    state.counters["ffmpeg_s"] = program;
    state.counters["kept_s"] = kept;
    state.counters["native_vs_ffmpeg"] = native / program;
    state.counters["kept_vs_native"] = kept / native;
    state.counters["graph_vs_ffmpeg"] = graph / program;
}
BENCHMARK(BM_NativeMixVersusFFmpeg)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    return ombrix::bench::runBenchmarks<QGuiApplication>(argc, argv);
}
