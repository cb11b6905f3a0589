/*
 * Brings a media file into the take formats, by copying its packets when the codecs already fit
 * and by decoding and encoding again otherwise. The two convert functions open the input, choose
 * the streams and pick the path. Copying runs from a Demuxer to a Muxer, while encoding runs from
 * readers that open the input again into a RecordingWriter, with AudioFeed keeping count of the
 * sound pushed so far. Both paths run inside a wrapper that removes the output when anything
 * throws.
 */
#include "media/TakeMediaConversion.h"

#include "media/AudioReader.h"
#include "media/Demuxer.h"
#include "media/EncoderFactory.h"
#include "media/Libav_p.h"
#include "media/Muxer.h"
#include "media/RecordingWriter.h"
#include "media/SequentialVideoReader.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace ombrix::media {

namespace {

void throwIfStopped(const std::stop_token &stop)
{
    if (stop.stop_requested())
        throw MediaError(MediaError::Kind::Cancelled, QStringLiteral("Cancelled."));
}

bool isH264With420(const Demuxer &demuxer, int stream)
{
    if (demuxer.stream(stream).codecName != QLatin1String("h264"))
        return false;
    const AVCodecParameters *parameters = demuxer.av()->streams[stream]->codecpar;
    // YUVJ420P is the same 4:2:0 layout in full range. Other layouts, such as 10-bit or 4:4:4,
    // fail the test and lead to encoding.
    return parameters->format == AV_PIX_FMT_YUV420P || parameters->format == AV_PIX_FMT_YUVJ420P;
}

bool isAac(const Demuxer &demuxer, int stream)
{
    // A missing stream counts as fitting, so an H.264 file without sound can still be copied.
    // Callers that need a sound stream must test for a negative index first.
    return stream < 0 || demuxer.stream(stream).codecName == QLatin1String("aac");
}

// Copies the chosen streams' packets into `output` (MP4 family, movie box first).
void remux(Demuxer &demuxer, const std::vector<int> &streams, const QString &output, ContainerFormat format,
    const std::stop_token &stop)
{
    Muxer::Options options;
    options.format = format;
    options.faststart = true;
    Muxer muxer(output, options);
    // Maps an input stream index to its output index, with -1 for streams that are not copied.
    std::vector<int> outputOf(size_t(demuxer.streamCount()), -1);
    for (int stream : streams) {
        outputOf[size_t(stream)] = muxer.addStream(demuxer, stream);
        // The pictures are copied without being decoded, so their rotation has to travel as stream
        // data, set before the header is written.
        muxer.setDisplayTransform(outputOf[size_t(stream)], demuxer.stream(stream).displayTransform);
    }
    demuxer.selectOnly(streams);
    muxer.writeHeader();
    Packet packet;
    while (demuxer.read(packet)) {
        throwIfStopped(stop);
        const int in = packet.streamIndex();
        // Only packets of mapped streams go on; this also keeps the index into `outputOf` in
        // range.
        if (in < 0 || in >= int(outputOf.size()) || outputOf[size_t(in)] < 0)
            continue;
        // The packet's times are still in the input stream's units, so that time base goes along
        // with it.
        muxer.write(packet, outputOf[size_t(in)], demuxer.stream(in).timeBase);
    }
    muxer.finish();
}

RecordingWriterSettings::Audio aacAudio(const AudioFormat &input)
{
    RecordingWriterSettings::Audio audio;
    audio.input = input;
    audio.encoder.encoder = QStringLiteral("aac");
    // Rate and channel count follow the input format, so the encoder is asked for the same layout
    // the reader delivers.
    audio.encoder.sampleRate = input.sampleRate;
    audio.encoder.channels = input.channels;
    audio.encoder.bitRate = 192000;
    return audio;
}

AudioFormat audioFormatOf(const StreamInfo &stream)
{
    // An unknown rate falls back to 48000. Channels are held to one or two: 5.1 sound is read as
    // stereo, and a count of 0 as mono.
    return AudioFormat { stream.sampleRate > 0 ? stream.sampleRate : 48000, std::clamp(stream.channels, 1, 2),
        SampleFormat::Float };
}

// Pushes the sound from `reader` up to `untilSeconds` (all of it for infinity).
struct AudioFeed {
    // Not owned, and null when there is no sound, which turns upTo into a no-op. The reader must
    // outlive the feed's last use.
    AudioReader *reader = nullptr;
    AudioFormat format;
    // Sample frames pushed so far, counted per channel. It is also the time stamp of the next
    // block.
    qint64 pushed = 0;
    // Set once the reader gives nothing more, after which the reader is not asked again.
    bool ended = false;
    std::vector<float> block;

    void upTo(RecordingWriter &writer, double untilSeconds)
    {
        if (!reader)
            return;
        constexpr int kBlock = 4096;
        block.resize(size_t(kBlock) * size_t(format.channels));
        // Whole blocks are read, so the feed may run past the limit by less than one block. At 48
        // kHz with full reads, a limit of 1 s stops after 49152 frames, or 1.024 s.
        while (!ended && double(pushed) / format.sampleRate < untilSeconds) {
            const int read = reader->read(block.data(), kBlock);
            if (read <= 0) {
                ended = true;
                break;
            }
            writer.pushAudio(block.data(), read, MediaTime { pushed, format.sampleRate });
            pushed += read;
        }
    }
};

void encodeVideo(const QString &input, const Demuxer &demuxer, int videoStream, int audioStream, const QString &output,
    const std::stop_token &stop)
{
    const StreamInfo &video = demuxer.stream(videoStream);
    QSize size = video.displaySize();
    // 4:2:0 needs even sides, so an odd side loses one pixel (1081 becomes 1080), and 2 is the
    // smallest allowed.
    size = QSize(std::max(2, size.width() & ~1), std::max(2, size.height() & ~1));
    // The average rate is preferred, then the nominal one, then 30 when neither is usable.
    Rational rate = video.averageFrameRate.num > 0 ? video.averageFrameRate : video.nominalFrameRate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = { 30, 1 };

    RecordingWriterSettings settings;
    settings.path = output;
    settings.container = ContainerFormat::Mp4;
    settings.fragmented = false;
    settings.faststart = true;
    RecordingWriterSettings::Video videoSettings;
    videoSettings.encoder.codec = VideoCodec::H264;
    videoSettings.encoder.size = size;
    videoSettings.encoder.frameRate = rate;
    videoSettings.encoder.preset = QStringLiteral("veryfast");
    settings.video = videoSettings;
    std::optional<AudioReader> reader;
    AudioFeed feed;
    if (audioStream >= 0) {
        feed.format = audioFormatOf(demuxer.stream(audioStream));
        settings.audio = aacAudio(feed.format);
        reader.emplace(input, feed.format, 0, true);
        // Points into the optional above, so `reader` must not be replaced or reset while the feed
        // is in use.
        feed.reader = &*reader;
    }
    settings.sessionStart = MediaTime { 0, 1 };
    // Built once and shared by later conversions; it limits the writer to software encoders.
    static const auto software = std::make_shared<const EncoderFactory>(EncoderFactory().softwareOnly());
    settings.encoderFactory = software;

    RecordingWriter writer(settings);
    SequentialVideoReader pictures(input, 0, std::numeric_limits<double>::infinity());
    double last = -1;
    while (std::optional<SequentialVideoReader::TimedImage> picture = pictures.next()) {
        throwIfStopped(stop);
        const double seconds = std::max(0.0, picture->seconds);
        // Times given to the writer must strictly rise. Negative times are raised to 0, so of
        // pictures at -0.04 s and 0 s only the first is kept; `last` starts at -1 to let a picture
        // at 0 through.
        if (seconds <= last)
            continue;
        last = seconds;
        // Sound goes in up to the picture's time before the picture itself, so the two streams
        // advance together and neither piles up.
        feed.upTo(writer, seconds);
        writer.pushVideo(picture->image, MediaTime::fromMicroseconds(std::llround(seconds * 1e6)));
    }
    // Sound may last longer than the picture; this pushes what is left of it.
    feed.upTo(writer, std::numeric_limits<double>::infinity());
    writer.finish();
}

void encodeAudio(const QString &input, const StreamInfo &stream, const QString &output, const std::stop_token &stop)
{
    RecordingWriterSettings settings;
    settings.path = output;
    settings.container = ContainerFormat::M4a;
    settings.fragmented = false;
    settings.faststart = true;
    AudioFeed feed;
    feed.format = audioFormatOf(stream);
    settings.audio = aacAudio(feed.format);
    settings.sessionStart = MediaTime { 0, 1 };
    RecordingWriter writer(settings);
    AudioReader reader(input, feed.format, 0, true);
    feed.reader = &reader;
    // upTo does not look at the stop token, so the work is split into steps of about 10 s with a
    // check between them. The reader must be set by now: without one, `ended` would never become
    // true.
    while (!feed.ended) {
        throwIfStopped(stop);
        feed.upTo(writer, double(feed.pushed) / feed.format.sampleRate + 10);
    }
    writer.finish();
}

template <typename Work> void removingOnFailure(const QString &output, Work work)
{
    try {
        // Demuxers, muxers and writers are locals of `work`, so they are destroyed before the file
        // is removed. The exception then goes on unchanged.
        work();
    } catch (...) {
        QFile::remove(output);
        throw;
    }
}

} // namespace

void convertVideoForTake(const QString &input, const QString &output, std::stop_token stop)
{
    // Checked outside the wrapper, so a request that is already stopped leaves an existing output
    // file alone.
    throwIfStopped(stop);
    removingOnFailure(output, [&] {
        Demuxer demuxer(input);
        const int video = demuxer.bestStream(MediaKind::Video);
        if (video < 0)
            throw MediaError(MediaError::Kind::Unsupported, QStringLiteral("%1: no video track").arg(input));
        const int audio = demuxer.bestStream(MediaKind::Audio);
        // Both streams must fit for a copy. H.264 with Opus sound, for instance, has its picture
        // encoded again as well.
        if (isH264With420(demuxer, video) && isAac(demuxer, audio)) {
            std::vector<int> streams { video };
            if (audio >= 0)
                streams.push_back(audio);
            remux(demuxer, streams, output, ContainerFormat::Mp4, stop);
        } else {
            encodeVideo(input, demuxer, video, audio, output, stop);
        }
    });
}

void convertAudioForTake(const QString &input, const QString &output, std::stop_token stop)
{
    throwIfStopped(stop);
    removingOnFailure(output, [&] {
        Demuxer demuxer(input);
        const int audio = demuxer.bestStream(MediaKind::Audio);
        // This must come before isAac, which answers true for a negative index.
        if (audio < 0)
            throw MediaError(MediaError::Kind::Unsupported, QStringLiteral("%1: no audio track").arg(input));
        if (isAac(demuxer, audio))
            remux(demuxer, { audio }, output, ContainerFormat::M4a, stop);
        else
            encodeAudio(input, demuxer.stream(audio), output, stop);
    });
}

} // namespace ombrix::media
