#pragma once

#include "media/Encoder.h"
#include "media/MediaTypes.h"
#include "media/Muxer.h"

#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

// Generated media for tests, so that no test depends on checked-in movies. Movies
// show a frame counter twice: in big digits for the eye, and as a 16-bit code (a row
// of black/white cells over its complement row) that readCounter() decodes reliably
// after lossy compression, scaling to thumbnail size and colour conversion.
namespace ombrix::test {

// The upright picture of frame `frameNumber` (0 .. 65535): grey background, a moving
// coloured square, the digits and the code rows.
QImage counterFrame(QSize size, int frameNumber);
// The counter shown in `image`, or nothing when the code rows are unreadable (a wrong
// orientation, a picture without a counter).
std::optional<int> readCounter(const QImage &image);

struct MovieSpec {
    // The picture as shown (upright).
    QSize size { 320, 240 };
    media::Rational frameRate { 30, 1 };
    int frames = 30;
    media::VideoCodec codec = media::VideoCodec::H264;
    // Stored pictures are turned against this transform, so that a player that applies
    // it shows counterFrame() upright.
    media::DisplayTransform displayTransform;
    // A sine tone along the whole movie; none when toneHz is 0.
    double toneHz = 440;
    double toneAmplitude = 0.25;
    // When set, the sound in place of the tone: the sample value at t seconds.
    std::function<double(double t)> sound;
    int sampleRate = 48000;
    int channels = 2;
    bool fragmented = false;
    bool faststart = false;
    // Frames between keyframes; 0 = the encoder's default (two seconds).
    int keyframeInterval = 0;
    QString preset = QStringLiteral("ultrafast");
    // The encoder's tune ("zerolatency": no pictures held inside it, as a capture encodes).
    QString tune;
    // Fragmented: the writer's longest wall time between two flushes of the file.
    std::chrono::milliseconds flushInterval { 1000 };
    media::ContainerFormat container = media::ContainerFormat::Mp4;
    // Presentation times in seconds, one per frame, for a variable frame rate (a
    // screen take writes only changed frames); empty: frame i at i / frameRate.
    std::vector<double> frameTimes;
};

// Writes a movie with our own writer. Throws media::MediaError.
void writeCounterMovie(const QString &path, const MovieSpec &spec);

// A counter movie ("screen.mp4") written into a temporary folder of its own, kept
// while this lives.
struct CounterMovieFile {
    QTemporaryDir dir;
    QString movie;
    explicit CounterMovieFile(const MovieSpec &spec)
        : movie(dir.filePath(QStringLiteral("screen.mp4")))
    {
        writeCounterMovie(movie, spec);
    }
};

// A silent counter movie shared by the tests of one program: written on first use for each
// size, length and keyframe interval (0 = the encoder's default), kept until the program ends.
const CounterMovieFile &sharedSilentCounterMovie(QSize size, int frames, int keyframeInterval = 0);

// Writes a sine tone: M4A (AAC) or WAV (16-bit PCM) after `container`.
void writeTone(const QString &path, double seconds, double hz = 440, double amplitude = 0.25, int sampleRate = 48000,
    int channels = 1, media::ContainerFormat container = media::ContainerFormat::M4a);

// Writes `seconds` of the sound `value(t)` on every channel, container as writeTone.
void writeSound(const QString &path, double seconds, const std::function<double(double t)> &value,
    int sampleRate = 48000, int channels = 1, media::ContainerFormat container = media::ContainerFormat::M4a);

// The packaged speech recording "go forward ten meters" (16 kHz 16-bit mono raw) of
// the recogniser's test data, written as a sound file (container as writeTone),
// scaled by `gain` and clipped at full scale; `lead` seconds of silence go before
// it. False when the test data is not installed.
bool writePackagedSpeech(const QString &path, double gain = 1, double lead = 0,
    media::ContainerFormat container = media::ContainerFormat::Wav);

// Writes an animated GIF of counter frames.
void writeCounterGif(const QString &path, QSize size, int frames, media::Rational frameRate = { 10, 1 });

// A movie whose writer never finished: a plain (movie box at the end) MP4 cut to
// `keepFraction` of its bytes, so it has no movie box at all.
void writeInterruptedMovie(const QString &path, const MovieSpec &spec, double keepFraction = 0.5);
// A finished MP4 with the movie box in front whose tail was cut off: the box lists
// samples that are not in the file.
void writeTruncatedFaststartMovie(const QString &path, const MovieSpec &spec, double keepFraction = 0.6);
// A fragmented recording cut off at `keepFraction` of its bytes, as a killed writer
// leaves it.
void writeCutFragmentedRecording(const QString &path, const MovieSpec &spec, double keepFraction = 0.6);

// Cuts a file to `keepFraction` of its size.
void truncateFile(const QString &path, double keepFraction);

// Level and pitch of interleaved float samples (first channel).
struct ToneMeasure {
    double rms = 0;
    double frequency = 0; // from zero crossings
};
ToneMeasure measureTone(const std::vector<float> &interleaved, int channels, int sampleRate);

} // namespace ombrix::test
