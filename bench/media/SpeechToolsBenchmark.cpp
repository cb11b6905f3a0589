// Caption recognition and voice polish on 60 s of speech (the recogniser's packaged
// recording "go forward ten meters", repeated with a second of silence between), in
// one run:
// - recognition: the real-time factor (seconds of work per second of sound, below 1
//   is faster than real time), "recognition_rtf";
// - polish: its real-time factor for each preset, and the ratio of its time to the
//   ffmpeg program running the same equalising and compressing chain with its own
//   loudness filter in one pass, "polish_vs_ffmpeg" (the program's one pass does less:
//   no measurement, no blend).
// Run alone, on all cores and pinned to two: `build/bench/bench_speech_tools`,
// `taskset -c 0,1 build/bench/bench_speech_tools`.
#include "media/AudioEnhancer.h"
#include "media/FFmpegTool.h"
#include "media/RecordingWriter.h"
#include "media/SpeechRecognizer.h"

#include "../common/BenchMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <vector>

using namespace ombrix;

namespace {

constexpr double kSeconds = 60;
constexpr int kRate = media::kSpeechSampleRate;

// 60 s of repeated speech, or nothing without the test data.
std::optional<std::vector<float>> speech()
{
    QFile raw(QStringLiteral("/usr/share/pocketsphinx/test/data/goforward.raw"));
    if (!raw.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = raw.readAll();
    const auto *samples = reinterpret_cast<const qint16 *>(bytes.constData());
    const qsizetype count = bytes.size() / 2;
    std::vector<float> out;
    out.reserve(size_t(kSeconds * kRate));
    while (out.size() < size_t(kSeconds * kRate)) {
        for (qsizetype i = 0; i < count; ++i)
            out.push_back(samples[i] / 32768.0f);
        out.insert(out.end(), size_t(kRate), 0.0f);
    }
    out.resize(size_t(kSeconds * kRate));
    return out;
}

QString writeWav(const QTemporaryDir &dir, const std::vector<float> &samples)
{
    const QString path = dir.filePath(QStringLiteral("speech.wav"));
    media::writeSpeech(path, samples);
    return path;
}

void BM_Recognition(benchmark::State &state)
{
    const std::optional<std::vector<float>> sound = speech();
    const std::optional<media::SpeechModel> model = media::SpeechModel::find();
    if (!sound || !model) {
        state.SkipWithError("the recogniser's model or test data is not installed");
        return;
    }
    double seconds = 0;
    size_t words = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        words = media::recognizeSpeech(*sound, *model).size();
        seconds = timer.nsecsElapsed() / 1e9;
    }
    state.counters["recognition_s"] = seconds;
    state.counters["recognition_rtf"] = seconds / kSeconds;
    state.counters["words"] = double(words);
}
BENCHMARK(BM_Recognition)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Polish(benchmark::State &state)
{
    const auto preset = media::AudioEnhancer::Preset(state.range(0));
    const std::optional<std::vector<float>> sound = speech();
    const std::optional<QString> ffmpeg = media::FFmpegTool::locate(QStringLiteral("ffmpeg"));
    if (!sound || !ffmpeg) {
        state.SkipWithError("ffmpeg or the recogniser's test data is not installed");
        return;
    }
    QTemporaryDir dir;
    const QString input = writeWav(dir, *sound);
    double ours = 0;
    double program = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QString out = media::AudioEnhancer::shared().enhance(input, { preset, 1.0f });
        ours = timer.nsecsElapsed() / 1e9;
        QFile::remove(out);

        const QString chain = media::AudioEnhancer::chain(preset)
            + QStringLiteral(",loudnorm=I=%1:TP=-1,aresample=%2")
                  .arg(media::AudioEnhancer::targetLoudness(preset))
                  .arg(kRate);
        timer.restart();
        media::FFmpegTool::run(*ffmpeg,
            { QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-i"), input, QStringLiteral("-af"),
                chain, dir.filePath(QStringLiteral("ffmpeg.wav")) });
        program = timer.nsecsElapsed() / 1e9;
    }
    state.counters["polish_s"] = ours;
    state.counters["ffmpeg_s"] = program;
    state.counters["polish_rtf"] = ours / kSeconds;
    state.counters["polish_vs_ffmpeg"] = ours / program;
}
BENCHMARK(BM_Polish)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    return ombrix::bench::runBenchmarks<QGuiApplication>(argc, argv);
}
