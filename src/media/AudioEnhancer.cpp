/*
 * Reads a file's sound into memory, runs it through a filter graph twice and writes the result to
 * a new temporary file. The first pass only measures the loudness that the preset's chain
 * produces; the second starts again from the same decoded samples, adds the gain derived from that
 * measurement and blends the result with the untouched sound. Both passes share one graph runner,
 * which also serves the plain loudness measurement. A stop request is noticed between steps and at
 * each block of a pass, but not while decoding or writing.
 */
#include "media/AudioEnhancer.h"

#include "foundation/Paths.h"
#include "media/AudioReader.h"
#include "media/Demuxer.h"
#include "media/FilterGraph.h"
#include "media/Libav_p.h"
#include "media/RecordingWriter.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace ombrix::media {

namespace {

void throwIfStopped(const std::stop_token &stop)
{
    if (stop.stop_requested())
        throw MediaError(MediaError::Kind::Cancelled, QStringLiteral("Cancelled."));
}

// Text for a filter description: up to ten significant digits with a dot as decimal separator
// whatever the user's locale, since a comma would split the filter chain.
QString number(double value)
{
    return QString::number(value, 'g', 10);
}

// Decodes the whole first audio track at its own rate and channels.
struct Decoded {
    AudioFormat format;
    std::vector<float> samples; // interleaved
    // Samples per channel: 96000 floats in stereo are 48000 frames. The lower bound of 1 keeps the
    // division defined for a format without channels.
    qint64 frames() const { return qint64(samples.size()) / std::max(1, format.channels); }
};

Decoded decode(const QString &path)
{
    Demuxer demuxer(path);
    const int stream = demuxer.bestStream(MediaKind::Audio);
    if (stream < 0)
        throw MediaError(MediaError::Kind::Unsupported, QStringLiteral("%1: no audio track").arg(path));
    const StreamInfo &info = demuxer.stream(stream);
    Decoded decoded;
    // A missing rate falls back to 48000, and a track with more than two channels is read as
    // stereo. Everything after this, the written file included, uses this format and not the
    // track's own.
    decoded.format = AudioFormat { info.sampleRate > 0 ? info.sampleRate : 48000, std::clamp(info.channels, 1, 2),
        SampleFormat::Float };
    AudioReader reader(path, decoded.format);
    decoded.samples = reader.readAllFloat();
    // An empty track is an error here, so the passes that follow have at least one sample to work
    // on.
    if (decoded.samples.empty())
        throw MediaError(MediaError::Kind::Decode, QStringLiteral("%1: no sound could be read").arg(path));
    return decoded;
}

// Runs `description` (one input "in", one output "out") over the samples and returns
// what comes out; `metadata` receives the last value of each frame metadata key.
std::vector<float> runGraph(const QString &description, const Decoded &input, const std::stop_token &stop,
    std::vector<std::pair<QByteArray, QByteArray>> *metadata = nullptr)
{
    // One tick per sample, so a block's timestamp is simply its sample index.
    const Rational timeBase { 1, input.format.sampleRate };
    FilterGraph graph(description, { FilterGraph::Input::audio(input.format, timeBase) },
        { FilterGraph::Output::audio(input.format) }, 1);
    std::vector<float> out;
    out.reserve(input.samples.size());
    Frame frame;
    auto drain = [&] {
        // Takes everything the graph has ready. It runs after each push, so finished frames do not
        // pile up inside the graph.
        while (graph.pull(0, frame)) {
            const float *samples = reinterpret_cast<const float *>(frame.data(0));
            out.insert(out.end(), samples, samples + size_t(frame.sampleCount()) * size_t(input.format.channels));
            if (metadata) {
                const AVDictionaryEntry *entry = nullptr;
                // An empty key with the ignore-suffix flag matches every entry, and passing the
                // previous entry back continues after it.
                while ((entry = av_dict_get(frame.av()->metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) {
                    const QByteArray key(entry->key);
                    // A key seen before is overwritten, so running values such as the integrated
                    // loudness end up as those of the last frame, which cover the whole sound.
                    auto it = std::find_if(metadata->begin(), metadata->end(), [&](auto &p) { return p.first == key; });
                    if (it == metadata->end())
                        metadata->emplace_back(key, QByteArray(entry->value));
                    else
                        it->second = QByteArray(entry->value);
                }
            }
        }
    };
    // A blend drops the last frame of its first input when that input ends before the
    // other (delayed) one: the sound is followed by silence that is cut off again.
    constexpr qint64 kBlock = 4096;
    constexpr qint64 kTail = 2 * kBlock;
    const qint64 frames = input.frames();
    const int channels = input.format.channels;
    // With 10000 input frames the loop covers 18192: the block at 8192 holds the last 1808 real
    // frames followed by silence, and the final block, at 16384, is 1808 frames long.
    for (qint64 at = 0; at < frames + kTail; at += kBlock) {
        throwIfStopped(stop);
        const int count = int(std::min(kBlock, frames + kTail - at));
        Frame block = Frame::audio(count, input.format);
        float *data = reinterpret_cast<float *>(block.data(0));
        // Cleared first because the copy below fills only the part that still lies inside the
        // input, which is nothing at all for blocks in the tail.
        std::fill(data, data + size_t(count) * size_t(channels), 0.0f);
        if (at < frames)
            std::memcpy(data, input.samples.data() + size_t(at) * size_t(channels),
                size_t(std::min<qint64>(count, frames - at)) * size_t(channels) * sizeof(float));
        block.setPts(at);
        block.setTimeBase(timeBase);
        graph.push(0, block);
        drain();
    }
    // The end is stamped one past the last pushed sample. Filters with look-ahead release what
    // they still hold only now, hence one more drain.
    graph.pushEnd(0, frames + kTail);
    drain();
    return out;
}

// Puts the loudness meter behind `chain` and discards the sound that comes out; only the metadata
// matters. Nothing is returned when the meter left no usable number or one at or below -69 LUFS,
// which counts as silence.
std::optional<double> measuredLoudness(const Decoded &input, const QString &chain, const std::stop_token &stop)
{
    std::vector<std::pair<QByteArray, QByteArray>> metadata;
    const QString description
        = chain.isEmpty() ? QStringLiteral("ebur128=metadata=1") : chain + QStringLiteral(",ebur128=metadata=1");
    runGraph(description, input, stop, &metadata);
    for (const auto &[key, value] : metadata) {
        if (key == "lavfi.r128.I") {
            bool ok = false;
            const double loudness = value.toDouble(&ok);
            if (ok && std::isfinite(loudness) && loudness > -69.0)
                return loudness;
        }
    }
    return std::nullopt;
}

// `format` supplies the rate and channel count only; the sound written is `samples`, interleaved
// in that same format. The suffix is compared without case, so ".WAV" also gives PCM.
void write(const QString &path, const Decoded &format, const std::vector<float> &samples)
{
    RecordingWriterSettings settings;
    settings.path = path;
    const bool wav = QFileInfo(path).suffix().compare(QLatin1String("wav"), Qt::CaseInsensitive) == 0;
    settings.container = wav ? ContainerFormat::Wav : ContainerFormat::M4a;
    settings.fragmented = false;
    RecordingWriterSettings::Audio audio;
    audio.input = format.format;
    audio.encoder.encoder = wav ? QStringLiteral("pcm_s16le") : QStringLiteral("aac");
    audio.encoder.sampleRate = format.format.sampleRate;
    audio.encoder.channels = format.format.channels;
    audio.encoder.bitRate = 192000;
    settings.audio = audio;
    settings.sessionStart = MediaTime { 0, 1 };
    RecordingWriter writer(settings);
    // `decode` limits the channel count to 1 or 2, so the division below never meets zero.
    const int channels = format.format.channels;
    const qint64 frames = qint64(samples.size()) / channels;
    constexpr qint64 kBlock = 4096;
    // Block times are sample counts over the rate, not sums of rounded durations: the second block
    // at 48000 Hz starts at exactly 4096/48000 s, and no error builds up.
    for (qint64 at = 0; at < frames; at += kBlock) {
        const int count = int(std::min(kBlock, frames - at));
        writer.pushAudio(
            samples.data() + size_t(at) * size_t(channels), count, MediaTime { at, format.format.sampleRate });
    }
    writer.finish();
}

} // namespace

AudioEnhancer &AudioEnhancer::shared()
{
    // Constructed on the first call; the language makes that initialisation thread-safe.
    static AudioEnhancer enhancer;
    return enhancer;
}

double AudioEnhancer::targetLoudness(Preset preset)
{
    switch (preset) {
    case Preset::natural:
        return -18;
    case Preset::broadcast:
        return -16;
    case Preset::punchy:
        return -14;
    }
    return -16;
}

QString AudioEnhancer::chain(Preset preset)
{
    switch (preset) {
    case Preset::natural:
        return QStringLiteral("highpass=f=80,equalizer=f=3000:t=q:w=1:g=2,"
                              "acompressor=threshold=0.125:ratio=2:attack=20:release=250");
    case Preset::broadcast:
        return QStringLiteral("highpass=f=90,equalizer=f=250:t=q:w=1:g=-2,equalizer=f=3500:t=q:w=1:g=4,"
                              "acompressor=threshold=0.1:ratio=4:attack=10:release=200");
    case Preset::punchy:
        return QStringLiteral("highpass=f=100,equalizer=f=3500:t=q:w=1:g=5,equalizer=f=10000:t=q:w=1:g=3,"
                              "acompressor=threshold=0.063:ratio=6:attack=5:release=150");
    }
    return {};
}

QString AudioEnhancer::enhance(const QString &inputPath, const Settings &settings, std::stop_token stop)
{
    // Held for the whole call, decoding and writing included. A waiting call cannot react to its
    // stop token until it gets the lock, so the token is checked right after.
    const std::lock_guard lock(m_mutex);
    throwIfStopped(stop);
    const Decoded input = decode(inputPath);
    // `std::clamp` would hand a NaN straight through into the filter text, so non-finite values
    // are replaced by full strength first.
    const float strength = std::isfinite(settings.strength) ? std::clamp(settings.strength, 0.0f, 1.0f) : 1.0f;

    // First pass: the loudness of the equalised, compressed sound.
    const QString chain = AudioEnhancer::chain(settings.preset);
    const std::optional<double> measured = measuredLoudness(input, chain, stop);
    // Broadcast aims at -16: a measured -23 gives +7 dB, while -50 would ask for 34 dB and is held
    // at 30. Without a measurement the gain is 0, so silence is not amplified.
    const double gain = measured ? std::clamp(targetLoudness(settings.preset) - *measured, -30.0, 30.0) : 0.0;
    // Second pass: the same chain, the gain, the limiter (its look-ahead compensated
    // so the blend stays aligned), back at the input's rate, blended with the dry
    // sound.
    const QString wet = chain
        + QStringLiteral(",volume=%1dB,alimiter=limit=0.891:level=0:latency=1,aresample=%2")
              .arg(number(gain))
              .arg(input.format.sampleRate);
    // The weights add up to 1 and amix is told not to rescale them: strength 0.25 mixes 0.75 of
    // the dry sound with 0.25 of the processed one. At strength 0 the wet branch still runs but
    // has no weight.
    const QString description
        = QStringLiteral("asplit=2[dry][wet];[wet]%1[w];[dry][w]amix=inputs=2:weights=%2 %3:normalize=0:duration=first")
              .arg(wet, number(1.0 - strength), number(strength));
    std::vector<float> out = runGraph(description, input, stop);
    // Cuts off the silent tail that `runGraph` appended, or pads with zeros should the graph
    // return less.
    out.resize(input.samples.size(), 0.0f); // the input's exact length
    throwIfStopped(stop);

    // `write` picks the container from this same suffix, so an input without one becomes an M4A
    // file.
    const QString suffix
        = QFileInfo(inputPath).suffix().isEmpty() ? QStringLiteral("m4a") : QFileInfo(inputPath).suffix();
    const QString outputPath = Paths::temporaryFilePath(QStringLiteral("ombrix-enhanced-"), QLatin1Char('.') + suffix);
    // The path is known only inside this call until it returns, so a failed write has to be
    // cleaned up here.
    try {
        write(outputPath, input, out);
    } catch (...) {
        QFile::remove(outputPath);
        throw;
    }
    return outputPath;
}

std::optional<double> integratedLoudness(const QString &path)
{
    // An empty chain measures the sound as it is, and the default token never reports a stop. No
    // lock is needed, as the call works on its own data only.
    return measuredLoudness(decode(path), QString(), {});
}

} // namespace ombrix::media
