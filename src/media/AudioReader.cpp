/*
 * Turns a file's best audio stream into interleaved PCM that callers pull in pieces. Packets go
 * from the demuxer through the decoder into a resampler, and `refill` advances that path only when
 * nothing is left to hand out. A byte buffer, `carry`, holds sound that belongs before the
 * resampler's content and is served first. The constructors finish the set-up, so a reader can be
 * read at once, but only forwards; another position needs a new reader.
 */
#include "media/AudioReader.h"

#include "media/Decoder.h"
#include "media/Demuxer.h"
#include "media/Libav_p.h"
#include "media/Resampler.h"

#include <cmath>
#include <cstring>

namespace ombrix::media {

struct AudioReader::Private {
    Demuxer demuxer;
    int stream = -1;
    std::unique_ptr<Decoder> decoder;
    std::unique_ptr<Resampler> resampler;
    AudioFormat output;
    AudioFormat source;
    double start = 0;
    bool startPending = false; // the first frame after the seek is still to come
    // Counted at the output rate, since the samples are dropped after conversion.
    qint64 dropRemaining = 0; // output samples before `start` still to drop
    bool alignToStart = false;
    qint64 leadingSilence = 0; // silence owed before the track's first sample
    // The end comes in two steps: `sentEnd` says the decoder was told that no packets follow,
    // `flushed` that the resampler gave up its remainder, which happens once.
    bool sentEnd = false;
    bool flushed = false;
    Packet packet;
    Frame frame;
    // Output of an earlier converter, served before the current one's.
    QByteArray carry;

    // Bytes of one sample across all channels: 8 for stereo float.
    int frameBytes() const { return bytesPerSample(output.sampleFormat) * output.channels; }

    explicit Private(const QString &path)
        : demuxer(path)
    {
    }
    explicit Private(Demuxer opened)
        : demuxer(std::move(opened))
    {
    }

    void setUp(AudioFormat wanted, double startSeconds, bool align)
    {
        // Reading passes a single plane pointer and cuts buffers at whole frames, which works for
        // interleaved formats only.
        if (isPlanar(wanted.sampleFormat) || bytesPerSample(wanted.sampleFormat) <= 0)
            throw MediaError(
                MediaError::Kind::Unsupported, QStringLiteral("AudioReader: output must be interleaved PCM"));
        stream = demuxer.bestStream(MediaKind::Audio);
        if (stream < 0)
            throw MediaError(MediaError::Kind::Unsupported, QStringLiteral("%1: no audio track").arg(demuxer.path()));
        demuxer.selectOnly({ stream });
        decoder = std::make_unique<Decoder>(demuxer, stream);
        output = wanted;
        const StreamInfo &info = demuxer.stream(stream);
        source = AudioFormat { info.sampleRate, info.channels, SampleFormat::Float };
        start = std::max(0.0, startSeconds);
        alignToStart = align;
        if (start > 0)
            demuxer.seek(start, stream);
        // With start 0 and no alignment the first frame's time is ignored, so a track that begins
        // late is delivered without leading silence.
        startPending = start > 0 || align;
    }

    // Decodes until the resampler holds something or the stream has ended.
    bool refill()
    {
        // Decoded frames are taken before more packets are fed. A return of false means the
        // resampler has nothing more, but `carry` may have been filled on the way, so the caller
        // must look there too.
        for (;;) {
            if (decoder->receive(frame)) {
                const AudioFormat format = frame.audioFormat();
                if (!resampler || !(resampler->input() == format)) {
                    // A first frame, or a stream that changed its layout midway: what the
                    // old converter still holds is kept ahead of the new one's output.
                    if (resampler) {
                        resampler->flush();
                        const int n = resampler->available();
                        const qsizetype at = carry.size();
                        // Resized before the pointer is taken, because growing the array can move
                        // it.
                        carry.resize(at + qsizetype(n) * frameBytes());
                        uint8_t *plane = reinterpret_cast<uint8_t *>(carry.data() + at);
                        resampler->read(&plane, n);
                    }
                    resampler = std::make_unique<Resampler>(format, output);
                }
                resampler->push(frame);
                // Only the first frame tells where the seek landed. With start 2.0 and a frame at
                // 1.95, 2400 samples are dropped at 48000 Hz; with start 0, alignment and a frame
                // at 0.5, 24000 samples of silence come first. A frame without a time changes
                // nothing.
                if (startPending) {
                    startPending = false;
                    const std::optional<double> at = frame.seconds();
                    if (at && *at < start)
                        dropRemaining = std::llround((start - *at) * output.sampleRate);
                    else if (at && alignToStart && *at > start)
                        leadingSilence = std::llround((*at - start) * output.sampleRate);
                }
                if (leadingSilence > 0) {
                    // Ahead of what the resampler holds, which was pushed just now.
                    const qsizetype at = carry.size();
                    carry.resize(at + qsizetype(leadingSilence) * frameBytes());
                    std::memset(carry.data() + at, 0, size_t(leadingSilence) * size_t(frameBytes()));
                    leadingSilence = 0;
                }
                // The drop can outlast one frame: 2400 samples against frames of 1024 go as 1024,
                // 1024 and 352.
                if (dropRemaining > 0) {
                    const int n = int(std::min<qint64>(dropRemaining, resampler->available()));
                    discard(n);
                    dropRemaining -= n;
                }
                if (resampler->available() > 0)
                    return true;
                // The resampler may keep a short frame to itself, or the drop took all of it;
                // neither is the end.
                continue;
            }
            if (decoder->isDrained()) {
                if (resampler && !flushed) {
                    flushed = true;
                    resampler->flush();
                    return resampler->available() > 0;
                }
                return false;
            }
            // The decoder was told of the end and offers neither a frame nor a drained state;
            // going on would loop forever.
            if (sentEnd)
                return false;
            if (!demuxer.read(packet)) {
                decoder->sendEndOfStream();
                sentEnd = true;
                continue;
            }
            if (packet.streamIndex() == stream)
                decoder->send(packet);
        }
    }

    // Reads into a throwaway buffer to move the resampler forward. The caller keeps `samples`
    // within what is available.
    void discard(int samples)
    {
        std::vector<uint8_t> sink(
            size_t(std::max(samples, 0)) * size_t(bytesPerSample(output.sampleFormat)) * size_t(output.channels));
        uint8_t *plane = sink.data();
        if (samples > 0)
            resampler->read(&plane, samples);
    }
};

AudioReader::AudioReader(const QString &path, AudioFormat output, double startSeconds, bool alignToStart)
    : d(std::make_unique<Private>(path))
{
    d->setUp(output, startSeconds, alignToStart);
}

AudioReader::AudioReader(QByteArray encoded, AudioFormat output, const QString &formatHint)
{
    Demuxer::Options options;
    options.formatHint = formatHint;
    // Built here and not in the initialiser list because the options must be filled in first.
    d = std::make_unique<Private>(Demuxer::fromBytes(std::move(encoded), std::move(options)));
    d->setUp(output, 0, false);
}

// Defined here, where `Private` is complete, as the smart pointer's deleter requires.
AudioReader::~AudioReader() = default;

AudioFormat AudioReader::outputFormat() const
{
    return d->output;
}

// What the container's headers state. Conversion follows the format of the decoded frames, which
// may differ.
AudioFormat AudioReader::sourceFormat() const
{
    return d->source;
}

// Returns samples per channel, not floats or bytes. A count below `maxSamples` is normal; only 0
// marks the end.
int AudioReader::read(void *data, int maxSamples)
{
    if (maxSamples <= 0)
        return 0;
    // Refilling may put samples into `carry` that come before the resampler's.
    if (d->carry.isEmpty() && (!d->resampler || d->resampler->available() == 0) && !d->refill() && d->carry.isEmpty())
        return 0;
    // Served without topping up from the resampler, so the call that empties `carry` may come back
    // short.
    if (!d->carry.isEmpty()) {
        const int frameBytes = d->frameBytes();
        const int n = std::min<int>(maxSamples, int(d->carry.size() / frameBytes));
        std::memcpy(data, d->carry.constData(), size_t(n) * size_t(frameBytes));
        d->carry.remove(0, qsizetype(n) * frameBytes);
        return n;
    }
    uint8_t *plane = static_cast<uint8_t *>(data);
    return d->resampler->read(&plane, maxSamples);
}

QByteArray AudioReader::readAll(double maxSeconds)
{
    const int frameBytes = bytesPerSample(d->output.sampleFormat) * d->output.channels;
    // A negative `maxSeconds` means no limit. A limit of 10000 samples is requested as 4096, 4096
    // and 1808.
    const qint64 limit = maxSeconds >= 0 ? qint64(std::llround(maxSeconds * d->output.sampleRate)) : -1;
    QByteArray all;
    qint64 total = 0;
    constexpr int kChunk = 4096;
    for (;;) {
        int want = kChunk;
        if (limit >= 0)
            want = int(std::min<qint64>(kChunk, limit - total));
        if (want <= 0)
            break;
        // Grows by the full request so that `read` writes straight into the array, then shrinks to
        // what came.
        const qsizetype at = all.size();
        all.resize(at + qsizetype(want) * frameBytes);
        const int got = read(all.data() + at, want);
        all.resize(at + qsizetype(got) * frameBytes);
        if (got == 0)
            break;
        total += got;
    }
    return all;
}

std::vector<float> AudioReader::readAllFloat(double maxSeconds)
{
    // The bytes are taken over as they are, not converted, so another sample format would yield
    // meaningless numbers.
    if (d->output.sampleFormat != SampleFormat::Float)
        throw MediaError(MediaError::Kind::Other, QStringLiteral("AudioReader: output is not float"));
    const QByteArray bytes = readAll(maxSeconds);
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

} // namespace ombrix::media
