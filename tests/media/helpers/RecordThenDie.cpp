// Records three seconds of "screen.mp4" and "mic.m4a" and kills itself before the
// writers finish, as a forced quit during capture does. Arguments: the two paths.
#include "MediaFixtures.h"

#include "media/RecordingWriter.h"

#include <QGuiApplication>

#include <csignal>
#include <cstdio>
#include <thread>

using namespace ombrix;
using namespace ombrix::media;

namespace {

// Both writers are locals that are still alive when the signal arrives, so their destructors don't
// run and neither file is finished.
[[noreturn]] void recordThenDie(const QString &screen, const QString &mic)
{
    RecordingWriterSettings screenSettings;
    screenSettings.path = screen;
    RecordingWriterSettings::Video video;
    video.encoder.size = QSize(320, 240);
    video.encoder.frameRate = { 30, 1 };
    video.encoder.keyframeInterval = 15;
    video.encoder.preset = QStringLiteral("ultrafast");
    screenSettings.video = video;
    RecordingWriterSettings::Audio system;
    screenSettings.audio = system;
    RecordingWriter screenWriter(screenSettings);

    RecordingWriterSettings micSettings;
    micSettings.path = mic;
    micSettings.container = ContainerFormat::M4a;
    RecordingWriterSettings::Audio voice;
    voice.input = AudioFormat { 44100, 1, SampleFormat::S16 };
    voice.encoder.sampleRate = 48000;
    voice.encoder.channels = 1;
    micSettings.audio = voice;
    RecordingWriter micWriter(micSettings);

    // Three seconds on a clock that starts far from zero, as a monotonic clock does.
    const qint64 clockStart = 987654321;
    // One step is 1/30 s: 48000 / 30 = 1600 stereo frames of two interleaved floats, and 44100 /
    // 30 = 1470 mono samples.
    std::vector<float> stereo(1600 * 2, 0.1f);
    std::vector<qint16> mono(1470, 3000);
    for (int i = 0; i < 90; ++i) {
        // Computed from the start and not added up, so the rounding doesn't accumulate: step 1 is
        // at 33333, step 3 at exactly 100000.
        const MediaTime at = MediaTime::fromMicroseconds(clockStart + i * 1000000LL / 30);
        screenWriter.pushVideo(test::counterFrame(QSize(320, 240), i), at);
        screenWriter.pushAudio(stereo.data(), 1600, at);
        micWriter.pushAudio(mono.data(), 1470, at);
    }
    // Waits until the writers report the material as written, or the kill could leave almost empty
    // files. The audio may be up to 2048 samples short of 144000.
    while (screenWriter.stats().videoFramesWritten < 90 || micWriter.stats().audioSamplesWritten < 3 * 48000 - 2048)
        std::this_thread::yield();
    // SIGKILL can't be caught, so no cleanup runs; abort() only keeps the promise of [[noreturn]].
    std::raise(SIGKILL);
    std::abort();
}

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before QGuiApplication is constructed, which chooses its platform plugin then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s screen.mp4 mic.m4a\n", argv[0]);
        return 2;
    }
    try {
        recordThenDie(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
