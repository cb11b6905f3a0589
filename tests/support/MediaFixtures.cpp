/*
 * Makes media files with known content for tests and measures what a decoder gives back. Each
 * counter picture carries its frame number as a black and white code that readCounter decodes, so
 * a test can tell which frame it got even after lossy encoding. The movie and sound writers fill a
 * RecordingWriter's settings, push pictures and sample blocks in rising time order and end with
 * finish(). The damaged-file helpers write a complete movie through the same path and then cut off
 * its tail.
 */
#include "MediaFixtures.h"

#include "media/GifWriter.h"
#include "media/MediaError.h"
#include "media/RecordingWriter.h"

#include <QFile>
#include <QFont>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <tuple>

namespace ombrix::test {

namespace {

// Frame numbers from 0 to 65535 fit; higher bits are not drawn, so frame 65536 reads back as 0.
constexpr int kBits = 16;
// The code rows, in fractions of the picture: cell i spans x from (2 + i) / 20 to
// (3 + i) / 20 of the width; the bit row spans y 0.10 .. 0.22 of the height, the
// complement row 0.22 .. 0.34.
constexpr double kRowTop = 0.10;
constexpr double kRowHeight = 0.12;

// Drawing and reading both take their geometry from here, so a change keeps them in step. In a
// 640x360 picture, bit 0 of row 1 starts at x 64, y 79.2 and is 32 wide and 43.2 high.
QRectF cellRect(QSize size, int bit, int row)
{
    const double w = size.width() / 20.0;
    const double h = size.height() * kRowHeight;
    return QRectF((2 + bit) * w, size.height() * kRowTop + row * h, w, h);
}

double luma(QRgb c)
{
    return 0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c);
}

// Mean luma of the middle half of a cell.
double cellLevel(const QImage &image, const QRectF &cell)
{
    // A quarter is left out on each side because scaling and compression blur the cell edges: a
    // cell from x 64 to 96 is sampled from 72 to 88. The clamps below keep pixel() inside the
    // picture.
    const QRectF inner = cell.adjusted(cell.width() / 4, cell.height() / 4, -cell.width() / 4, -cell.height() / 4);
    const int x0 = std::max(0, int(std::floor(inner.left())));
    const int x1 = std::min(image.width() - 1, int(std::ceil(inner.right())));
    const int y0 = std::max(0, int(std::floor(inner.top())));
    const int y1 = std::min(image.height() - 1, int(std::ceil(inner.bottom())));
    double sum = 0;
    int count = 0;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            sum += luma(image.pixel(x, y));
            ++count;
        }
    }
    return count ? sum / count : 0;
}

// The sample index over the rate is an exact time, so block times gather no rounding error.
media::MediaTime audioTime(qint64 sample, int rate)
{
    return media::MediaTime { sample, rate };
}

} // namespace

QImage counterFrame(QSize size, int frameNumber)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(48, 48, 48));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Motion, so that consecutive frames differ everywhere an encoder looks.
    const double phase = (frameNumber % 60) / 60.0;
    const double side = size.height() * 0.18;
    // Position and hue repeat every 60 frames, so only the code and the digits tell frame 0 from
    // frame 60.
    p.fillRect(QRectF(phase * (size.width() - side), size.height() * 0.78, side, side * 0.9),
        QColor::fromHsvF(phase, 0.8, 0.9));
    // Orientation marks: red at the top left, blue at the bottom right.
    p.fillRect(QRectF(0, 0, size.width() * 0.06, size.height() * 0.06), QColor(220, 30, 30));
    p.fillRect(QRectF(size.width() * 0.94, size.height() * 0.94, size.width() * 0.06, size.height() * 0.06),
        QColor(30, 30, 220));
    for (int bit = 0; bit < kBits; ++bit) {
        // The most significant bit comes first: for frame 5 (binary 101), cells 13 and 15 are
        // white in the top row and the others black.
        const bool one = (frameNumber >> (kBits - 1 - bit)) & 1;
        p.fillRect(cellRect(size, bit, 0), one ? Qt::white : Qt::black);
        p.fillRect(cellRect(size, bit, 1), one ? Qt::black : Qt::white);
    }
    QFont font(QStringLiteral("DejaVu Sans"));
    // The digits are for people looking at the picture; their box starts at 0.36 of the height,
    // below the code rows that end at 0.34, so they cannot disturb the code.
    font.setPixelSize(std::max(8, int(size.height() * 0.30)));
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, size.height() * 0.36, size.width(), size.height() * 0.40), Qt::AlignCenter,
        QString::number(frameNumber));
    return image;
}

// Decodes by comparing each cell with its complement instead of with a fixed level, so a
// brightness shift common to both rows does no harm. Returns nothing for a null picture or as soon
// as one pair is too close.
std::optional<int> readCounter(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    int value = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const double top = cellLevel(image, cellRect(image.size(), bit, 0));
        const double bottom = cellLevel(image, cellRect(image.size(), bit, 1));
        // The two rows must disagree clearly, or this is not a counter picture.
        if (std::abs(top - bottom) < 80)
            return std::nullopt;
        value = (value << 1) | (top > bottom ? 1 : 0);
    }
    return value;
}

void writeCounterMovie(const QString &path, const MovieSpec &spec)
{
    using namespace media;
    RecordingWriterSettings settings;
    settings.path = path;
    settings.container = spec.container;
    settings.fragmented = spec.fragmented;
    settings.faststart = spec.faststart;
    settings.flushInterval = spec.flushInterval;
    RecordingWriterSettings::Video video;
    video.encoder.codec = spec.codec;
    // spec.size is the upright size, while the encoder needs the stored one; a quarter turn swaps
    // the sides, so an upright 640x360 is stored as 360x640.
    video.encoder.size = spec.displayTransform.displayedSize(spec.size); // stored axes
    video.encoder.frameRate = spec.frameRate;
    video.encoder.keyframeInterval = spec.keyframeInterval;
    video.encoder.preset = spec.preset;
    video.encoder.tune = spec.tune;
    video.encoder.quality = 20;
    video.displayTransform = spec.displayTransform;
    settings.video = video;
    // With neither a tone nor a sound function, settings.audio stays unset, which also turns off
    // the audio part of the frame loop.
    if (spec.toneHz > 0 || spec.sound) {
        RecordingWriterSettings::Audio audio;
        audio.input = AudioFormat { spec.sampleRate, spec.channels, SampleFormat::Float };
        audio.encoder.sampleRate = spec.sampleRate;
        audio.encoder.channels = spec.channels;
        settings.audio = audio;
    }
    settings.sessionStart = MediaTime { 0, 1 };
    RecordingWriter writer(settings);

    // Stored = the upright picture turned back: undo the rotation, then the mirror.
    QTransform back;
    back.rotate(-spec.displayTransform.clockwiseDegrees);
    qint64 samplesWritten = 0;
    const double seconds = double(spec.frames) * spec.frameRate.den / spec.frameRate.num;
    const qint64 totalSamples = std::llround(seconds * spec.sampleRate);
    std::vector<float> block;
    // frameTimes, when given, sets both the number of pictures and their times; the sound keeps
    // following spec.frames and the frame rate.
    const int frames = spec.frameTimes.empty() ? spec.frames : int(spec.frameTimes.size());
    for (int i = 0; i < frames; ++i) {
        QImage picture = counterFrame(spec.size, i);
        if (spec.displayTransform.clockwiseDegrees != 0)
            picture = picture.transformed(back);
        if (spec.displayTransform.mirrored)
            picture = picture.mirrored(true, false);
        writer.pushVideo(picture,
            spec.frameTimes.empty() ? MediaTime::ofFrame(i, spec.frameRate)
                                    : MediaTime::fromSeconds(spec.frameTimes[size_t(i)]));
        if (settings.audio) {
            // Audio up to the end of this frame.
            const double frameEnd = double(i + 1) * spec.frameRate.den / spec.frameRate.num;
            // Computed from the start each time, so rounding does not add up: at 30000/1001 fps
            // and 48000 Hz a frame lasts 1601.6 samples, and the first two frames end at 1602 and
            // 3203. Audio thus stays interleaved with the pictures.
            const qint64 until = std::min(totalSamples, qint64(std::llround(frameEnd * spec.sampleRate)));
            while (samplesWritten < until) {
                const int count = int(std::min<qint64>(1024, until - samplesWritten));
                block.resize(size_t(count) * size_t(spec.channels));
                for (int s = 0; s < count; ++s) {
                    // Time comes from the absolute sample index, so the wave runs on without a
                    // jump across blocks and frames.
                    const double t = double(samplesWritten + s) / spec.sampleRate;
                    const float v
                        = float(spec.sound ? spec.sound(t)
                                           : spec.toneAmplitude * std::sin(2 * std::numbers::pi * spec.toneHz * t));
                    for (int c = 0; c < spec.channels; ++c)
                        block[size_t(s) * size_t(spec.channels) + size_t(c)] = v;
                }
                writer.pushAudio(block.data(), count, audioTime(samplesWritten, spec.sampleRate));
                samplesWritten += count;
            }
        }
    }
    writer.finish();
}

void writeTone(const QString &path, double seconds, double hz, double amplitude, int sampleRate, int channels,
    media::ContainerFormat container)
{
    writeSound(
        path, seconds, [&](double t) { return amplitude * std::sin(2 * std::numbers::pi * hz * t); }, sampleRate,
        channels, container);
}

// Returns false without writing when the speech sample is not installed or is empty, so a caller
// must check the result. The lead is silence, in seconds, put before the speech.
bool writePackagedSpeech(const QString &path, double gain, double lead, media::ContainerFormat container)
{
    QFile raw(QStringLiteral("/usr/share/pocketsphinx/test/data/goforward.raw"));
    if (!raw.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = raw.readAll();
    const auto *samples = reinterpret_cast<const qint16 *>(bytes.constData());
    const qsizetype count = bytes.size() / 2;
    if (count == 0)
        return false;
    constexpr int kRate = 16000;
    writeSound(
        path, lead + double(count) / kRate,
        [&](double t) {
            // Turns time back into a sample index: with a lead of 0.5, t = 0.25 gives -4000, which
            // is silence, and t = 0.5 gives sample 0.
            const qsizetype i = qsizetype(std::llround((t - lead) * kRate));
            if (i < 0 || i >= count)
                return 0.0;
            // Dividing by 32768 maps 16-bit samples to -1..1; the clamp matters for a gain above
            // 1, where 20000 at gain 2 would give 1.22.
            return std::clamp(gain * samples[i] / 32768.0, -1.0, 1.0);
        },
        kRate, 1, container);
    return true;
}

void writeSound(const QString &path, double seconds, const std::function<double(double t)> &value, int sampleRate,
    int channels, media::ContainerFormat container)
{
    using namespace media;
    RecordingWriterSettings settings;
    settings.path = path;
    settings.container = container;
    settings.fragmented = false;
    RecordingWriterSettings::Audio audio;
    audio.input = AudioFormat { sampleRate, channels, SampleFormat::Float };
    audio.encoder.sampleRate = sampleRate;
    audio.encoder.channels = channels;
    audio.encoder.bitRate = 128000;
    settings.audio = audio;
    settings.sessionStart = MediaTime { 0, 1 };
    RecordingWriter writer(settings);
    const qint64 total = std::llround(seconds * sampleRate);
    std::vector<float> block;
    // The last block is shorter when the total is not a multiple of 1024: 0.1 s at 48000 Hz is
    // 4800 samples, pushed as four full blocks and one of 704.
    for (qint64 at = 0; at < total; at += 1024) {
        const int count = int(std::min<qint64>(1024, total - at));
        block.resize(size_t(count) * size_t(channels));
        for (int s = 0; s < count; ++s) {
            const float v = float(value(double(at + s) / sampleRate));
            for (int c = 0; c < channels; ++c)
                block[size_t(s) * size_t(channels) + size_t(c)] = v;
        }
        writer.pushAudio(block.data(), count, audioTime(at, sampleRate));
    }
    writer.finish();
}

void writeCounterGif(const QString &path, QSize size, int frames, media::Rational frameRate)
{
    media::GifWriter::Settings settings;
    settings.path = path;
    settings.size = size;
    settings.frameRate = frameRate;
    media::GifWriter writer(settings);
    for (int i = 0; i < frames; ++i)
        writer.addFrame(counterFrame(size, i));
    writer.finish();
}

void truncateFile(const QString &path, double keepFraction)
{
    QFile file(path);
    const qint64 keep = qint64(double(file.size()) * keepFraction);
    if (!file.resize(keep))
        throw media::MediaError(media::MediaError::Kind::Io, QStringLiteral("cannot truncate ") + path);
}

void writeInterruptedMovie(const QString &path, const MovieSpec &spec, double keepFraction)
{
    // The copy overrides whatever layout the caller set. In an MP4-style file the index then comes
    // last, so the cut removes it, as when a recording dies before it is finished.
    MovieSpec plain = spec;
    plain.fragmented = false;
    plain.faststart = false;
    writeCounterMovie(path, plain);
    truncateFile(path, keepFraction);
}

void writeTruncatedFaststartMovie(const QString &path, const MovieSpec &spec, double keepFraction)
{
    // Here the index comes first and survives the cut, but it still describes samples beyond the
    // new end of the file.
    MovieSpec front = spec;
    front.fragmented = false;
    front.faststart = true;
    writeCounterMovie(path, front);
    truncateFile(path, keepFraction);
}

void writeCutFragmentedRecording(const QString &path, const MovieSpec &spec, double keepFraction)
{
    // Fragments carry their own indexes, so those complete before the cut can still be read.
    MovieSpec fragmented = spec;
    fragmented.fragmented = true;
    writeCounterMovie(path, fragmented);
    truncateFile(path, keepFraction);
}

// Measures the first channel only. Fewer than two frames, or a channel count of zero or less,
// gives the default result.
ToneMeasure measureTone(const std::vector<float> &interleaved, int channels, int sampleRate)
{
    ToneMeasure m;
    const size_t frames = channels > 0 ? interleaved.size() / size_t(channels) : 0;
    if (frames < 2)
        return m;
    // Crossings count with hysteresis, so that codec noise in quiet stretches does not.
    constexpr double kHysteresis = 0.02;
    double sum = 0;
    int crossings = 0;
    int side = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double v = interleaved[i * size_t(channels)];
        sum += v * v;
        // Values within 0.02 of zero leave the side unchanged: 0.5, 0.01, -0.01, -0.5 counts as
        // one crossing. A tone that stays inside that band reports frequency 0.
        const int now = v > kHysteresis ? 1 : v < -kHysteresis ? -1 : 0;
        if (now != 0) {
            if (side != 0 && now != side)
                ++crossings;
            side = now;
        }
    }
    m.rms = std::sqrt(sum / double(frames));
    // A cycle crosses zero twice, so about 880 crossings in one second mean 440 Hz.
    m.frequency = crossings / 2.0 / (double(frames) / sampleRate);
    return m;
}

const CounterMovieFile &sharedSilentCounterMovie(QSize size, int frames, int keyframeInterval)
{
    static std::mutex mutex;
    static std::map<std::tuple<int, int, int, int>, std::unique_ptr<CounterMovieFile>> movies;
    // Held while the movie is written, so a second thread asking for the same one waits instead of
    // writing it again.
    const std::lock_guard lock(mutex);
    auto &movie = movies[{ size.width(), size.height(), frames, keyframeInterval }];
    // Entries are never removed, so the returned reference stays valid until the program's static
    // objects go. If writing throws, the entry stays null and the next call tries again.
    if (!movie) {
        MovieSpec spec;
        spec.size = size;
        spec.frames = frames;
        spec.toneHz = 0;
        spec.keyframeInterval = keyframeInterval;
        movie = std::make_unique<CounterMovieFile>(spec);
    }
    return *movie;
}

} // namespace ombrix::test
