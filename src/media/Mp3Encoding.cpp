/*
 * Encodes PCM to MP3 bytes held in memory and measures the length of MP3 bytes. Encoding cuts the
 * samples into frames, sends each to libmp3lame and drains the finished packets into the mp3
 * container, whose output goes through a custom I/O context into a growing byte array. The order
 * at the end matters: flush the encoder, write the trailer, flush the I/O context, then return the
 * bytes. Measuring goes the other way: it demuxes the bytes, decodes them and counts the samples.
 */
#include "media/Mp3Encoding.h"

#include "media/AudioReader.h"
#include "media/Demuxer.h"
#include "media/Libav_p.h"

#include <algorithm>
#include <cstring>

namespace ombrix::media {

namespace {

// The container writes into this buffer; its header frame is rewritten at the end, so
// the buffer seeks.
struct MemoryOutput {
    QByteArray bytes;
    // May lie before the end of `bytes` after a seek; the next write then overwrites instead of
    // appending.
    qint64 position = 0;

    // Grows the array only when the write ends past it, so rewriting 400 bytes at position 0 of a
    // 10000-byte array leaves its size at 10000. It always reports the full size as written.
    static int write(void *opaque, uint8_t *data, int size)
    {
        auto *self = static_cast<MemoryOutput *>(opaque);
        const qint64 end = self->position + size;
        if (end > self->bytes.size())
            self->bytes.resize(end);
        std::memcpy(self->bytes.data() + self->position, data, size_t(size));
        self->position = end;
        return size;
    }

    static int64_t seek(void *opaque, int64_t offset, int whence)
    {
        auto *self = static_cast<MemoryOutput *>(opaque);
        // A question about the size, not a move: the position must stay where it is.
        if (whence == AVSEEK_SIZE)
            return self->bytes.size();
        qint64 target = offset;
        // AVSEEK_FORCE is a flag that may be combined with the origin, so it is masked out before
        // the comparison.
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            target = self->position + offset;
            break;
        case SEEK_END:
            target = self->bytes.size() + offset;
            break;
        default:
            return AVERROR(EINVAL);
        }
        if (target < 0)
            return AVERROR(EINVAL);
        self->position = target;
        return target;
    }
};

// The I/O context does not free its buffer itself. The buffer is taken from the context, not from
// the pointer first allocated, because libavformat may have replaced it meanwhile.
struct AvioDeleter {
    void operator()(AVIOContext *c) const noexcept
    {
        if (c)
            av_freep(&c->buffer);
        avio_context_free(&c);
    }
};
struct OutputFormatDeleter {
    void operator()(AVFormatContext *c) const noexcept { avformat_free_context(c); }
};
struct FrameDeleter {
    void operator()(AVFrame *f) const noexcept { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket *p) const noexcept { av_packet_free(&p); }
};

// Called once per audio frame, so a stop request takes effect before the next frame is encoded and
// leaves by exception; the owning pointers then release everything.
void throwIfStopped(const std::stop_token &stop)
{
    if (stop.stop_requested())
        throw MediaError(MediaError::Kind::Cancelled, QStringLiteral("The MP3 encoding was stopped."));
}

} // namespace

QByteArray encodeMp3(std::span<const std::int16_t> samples, const Mp3Settings &settings, std::stop_token stop)
{
    av::installLogging();
    // Both values are needed as divisors later: the sample rate in the encoder's time base, the
    // channel count when samples are counted.
    if (settings.channels < 1 || settings.channels > 2 || settings.sampleRate <= 0)
        throw MediaError(MediaError::Kind::Unsupported, QStringLiteral("MP3 takes one or two channels."));
    const AVCodec *codec = avcodec_find_encoder_by_name("libmp3lame");
    if (!codec)
        throw MediaError(MediaError::Kind::Unsupported, QStringLiteral("This FFmpeg has no MP3 encoder (libmp3lame)."));

    av::CodecContextPtr encoder(av::checkAlloc(avcodec_alloc_context3(codec), "avcodec_alloc_context3"));
    encoder->sample_rate = settings.sampleRate;
    av_channel_layout_default(&encoder->ch_layout, settings.channels);
    // Planar: each channel has its own plane, so the interleaved input is split up in the loop
    // below.
    encoder->sample_fmt = AV_SAMPLE_FMT_S16P;
    encoder->bit_rate = settings.bitRate;
    // One tick is one sample, which lets a frame's pts be simply the index of its first sample.
    encoder->time_base = AVRational { 1, settings.sampleRate };
    av::check(avcodec_open2(encoder.get(), codec, nullptr), MediaError::Kind::Encode, "avcodec_open2");

    // Declared before `io` and `format` so that it is destroyed after them: the I/O context holds
    // its address.
    MemoryOutput output;
    constexpr int kBufferSize = 64 * 1024;
    auto *buffer = static_cast<unsigned char *>(av::checkAlloc(av_malloc(kBufferSize), "av_malloc"));
    std::unique_ptr<AVIOContext, AvioDeleter> io(
        avio_alloc_context(buffer, kBufferSize, 1, &output, nullptr, &MemoryOutput::write, &MemoryOutput::seek));
    // With no context the deleter never runs, so the buffer still belongs to this function and is
    // freed by hand.
    if (!io) {
        av_free(buffer);
        throw MediaError::fromAv(MediaError::Kind::Other, "avio_alloc_context", AVERROR(ENOMEM));
    }
    AVFormatContext *rawFormat = nullptr;
    av::check(avformat_alloc_output_context2(&rawFormat, nullptr, "mp3", nullptr), MediaError::Kind::Mux,
        "avformat_alloc_output_context2");
    std::unique_ptr<AVFormatContext, OutputFormatDeleter> format(rawFormat);
    format->pb = io.get();
    // Marks `pb` as the caller's, so libavformat leaves closing it to `io`.
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVStream *stream = av::checkAlloc(avformat_new_stream(format.get(), nullptr), "avformat_new_stream");
    av::check(avcodec_parameters_from_context(stream->codecpar, encoder.get()), MediaError::Kind::Mux,
        "avcodec_parameters_from_context");
    // Only a proposal: writing the header may choose another time base, which is why drain()
    // rescales each packet to the one the stream has then.
    stream->time_base = encoder->time_base;
    {
        // No ID3 tag: the file is the sound alone, with the header frame that gives
        // its length.
        av::Options options;
        options.set("id3v2_version", qint64(0));
        options.set("write_id3v1", qint64(0));
        av::check(avformat_write_header(format.get(), options.ptr()), MediaError::Kind::Mux, "avformat_write_header");
    }

    std::unique_ptr<AVFrame, FrameDeleter> frame(av::checkAlloc(av_frame_alloc(), "av_frame_alloc"));
    std::unique_ptr<AVPacket, PacketDeleter> packet(av::checkAlloc(av_packet_alloc(), "av_packet_alloc"));
    // Takes every packet the encoder has ready. EAGAIN means it wants more input, EOF that it has
    // been flushed; both end the loop normally. The one packet is reused, since
    // av_interleaved_write_frame takes over its data and leaves it blank.
    const auto drain = [&] {
        for (;;) {
            const int ret = avcodec_receive_packet(encoder.get(), packet.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
                return;
            av::check(ret, MediaError::Kind::Encode, "avcodec_receive_packet");
            av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            av::check(av_interleaved_write_frame(format.get(), packet.get()), MediaError::Kind::Mux,
                "av_interleaved_write_frame");
        }
    };

    const int channels = settings.channels;
    // The encoder dictates how many samples per channel a frame holds; 1152 stands in when it
    // names no size.
    const int frameSize = encoder->frame_size > 0 ? encoder->frame_size : 1152;
    // Samples per channel. An incomplete last group is dropped: 5 values in stereo give 2.
    const std::size_t total = samples.size() / std::size_t(channels);
    for (std::size_t start = 0; start < total; start += std::size_t(frameSize)) {
        throwIfStopped(stop);
        // The last frame may be short: 3000 samples in frames of 1152 start at 0, 1152 and 2304,
        // and the last holds 696.
        const int count = int(std::min<std::size_t>(std::size_t(frameSize), total - start));
        // Drops the previous buffers, which the encoder may still reference, and resets the
        // fields. Sample count, format and layout must be set again before av_frame_get_buffer,
        // which sizes the planes from them.
        av_frame_unref(frame.get());
        frame->nb_samples = count;
        frame->format = encoder->sample_fmt;
        frame->sample_rate = encoder->sample_rate;
        av::check(av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout), MediaError::Kind::Encode,
            "av_channel_layout_copy");
        av::check(av_frame_get_buffer(frame.get(), 0), MediaError::Kind::Encode, "av_frame_get_buffer");
        // Splits the interleaved input into planes: in stereo, with start 1152, sample 1 of
        // channel 1 comes from index 1153 * 2 + 1 = 2307.
        for (int c = 0; c < channels; ++c) {
            auto *plane = reinterpret_cast<std::int16_t *>(frame->data[c]);
            for (int i = 0; i < count; ++i)
                plane[i] = samples[(start + std::size_t(i)) * std::size_t(channels) + std::size_t(c)];
        }
        frame->pts = qint64(start);
        av::check(avcodec_send_frame(encoder.get(), frame.get()), MediaError::Kind::Encode, "avcodec_send_frame");
        drain();
    }
    // A null frame tells the encoder that no more input comes, so the drain after it yields the
    // packets it was still holding back.
    av::check(avcodec_send_frame(encoder.get(), nullptr), MediaError::Kind::Encode, "avcodec_send_frame");
    drain();
    av::check(av_write_trailer(format.get()), MediaError::Kind::Mux, "av_write_trailer");
    // Bytes still in the context's buffer must reach `output` before the array is returned.
    avio_flush(io.get());
    return output.bytes;
}

std::optional<double> mp3Duration(const QByteArray &bytes, double maxSeconds)
{
    try {
        Demuxer::Options options;
        options.formatHint = QStringLiteral("mp3");
        const Demuxer demuxer = Demuxer::fromBytes(bytes, options);
        // The hint alone is not relied on: both the container's name and the codec of the chosen
        // audio stream must be mp3.
        if (demuxer.formatName() != QLatin1String("mp3"))
            return std::nullopt;
        const int audio = demuxer.bestStream(MediaKind::Audio);
        if (audio < 0 || demuxer.stream(audio).codecName != QLatin1String("mp3"))
            return std::nullopt;
        // Decoded to a low rate: only the count of samples matters.
        constexpr int kRate = 16000;
        AudioReader reader(bytes, AudioFormat { kRate, 1, SampleFormat::S16 }, QStringLiteral("mp3"));
        const QByteArray pcm = reader.readAll(maxSeconds);
        if (pcm.isEmpty())
            return std::nullopt;
        // Mono 16-bit, so two bytes are one sample: 32000 bytes are 16000 samples, or 1.0 second.
        return double(pcm.size() / qsizetype(sizeof(std::int16_t))) / kRate;
    } catch (const MediaError &) {
        // Bytes that fail to open or decode are an ordinary answer here, not an error for the
        // caller.
        return std::nullopt;
    }
}

} // namespace ombrix::media
