#include "media/Decoder.h"

#include "media/Demuxer.h"
#include "media/Libav_p.h"

namespace ombrix::media {

struct Decoder::Private {
    av::CodecContextPtr context;
    AVRational timeBase { 0, 1 };
    av::BufferRefPtr hardwareDevice;
};

namespace {

AVPixelFormat pickVaapi(AVCodecContext *, const AVPixelFormat *formats)
{
    for (const AVPixelFormat *f = formats; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == AV_PIX_FMT_VAAPI)
            return *f;
    }
    // No hardware surface for this stream: the first software format offered.
    return formats[0];
}

} // namespace

Decoder::Decoder(const Demuxer &demuxer, int streamIndex)
    : Decoder(demuxer, streamIndex, Options {})
{
}

Decoder::Decoder(const Demuxer &demuxer, int streamIndex, Options options)
    : d(std::make_unique<Private>())
    , m_streamIndex(streamIndex)
{
    av::installLogging();
    AVFormatContext *format = demuxer.av();
    if (streamIndex < 0 || unsigned(streamIndex) >= format->nb_streams)
        throw MediaError(MediaError::Kind::Other, QStringLiteral("Decoder: no stream %1").arg(streamIndex));
    const AVStream *stream = format->streams[streamIndex];
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        throw MediaError(MediaError::Kind::Unsupported,
            QStringLiteral("avcodec_find_decoder: no decoder for %1")
                .arg(QString::fromUtf8(avcodec_get_name(stream->codecpar->codec_id))));
    }
    d->context.reset(av::checkAlloc(avcodec_alloc_context3(codec), "avcodec_alloc_context3"));
    AVCodecContext *c = d->context.get();
    av::check(
        avcodec_parameters_to_context(c, stream->codecpar), MediaError::Kind::Decode, "avcodec_parameters_to_context");
    c->pkt_timebase = stream->time_base;
    d->timeBase = stream->time_base;
    c->thread_count = options.threads;
    if (codec->type == AVMEDIA_TYPE_VIDEO)
        c->thread_type = options.frameThreads ? (FF_THREAD_FRAME | FF_THREAD_SLICE) : FF_THREAD_SLICE;
    if (!options.vaapiDevice.isEmpty() && codec->type == AVMEDIA_TYPE_VIDEO) {
        AVBufferRef *device = nullptr;
        av::check(av_hwdevice_ctx_create(
                      &device, AV_HWDEVICE_TYPE_VAAPI, options.vaapiDevice.toUtf8().constData(), nullptr, 0),
            MediaError::Kind::Decode, "av_hwdevice_ctx_create");
        d->hardwareDevice.reset(device);
        c->hw_device_ctx = av_buffer_ref(device);
        c->get_format = pickVaapi;
    }
    av::check(avcodec_open2(c, codec, nullptr), MediaError::Kind::Decode, "avcodec_open2");
}

bool Decoder::isHardware() const
{
    return d->hardwareDevice != nullptr;
}

Decoder::~Decoder() = default;

MediaKind Decoder::kind() const
{
    switch (d->context->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        return MediaKind::Video;
    case AVMEDIA_TYPE_AUDIO:
        return MediaKind::Audio;
    default:
        return MediaKind::Other;
    }
}

Rational Decoder::timeBase() const
{
    return av::fromAv(d->timeBase);
}

QString Decoder::codecName() const
{
    return QString::fromUtf8(d->context->codec->name);
}

void Decoder::send(const Packet &packet)
{
    const int ret = avcodec_send_packet(d->context.get(), packet.av());
    if (ret == AVERROR_INVALIDDATA) {
        if (m_damagedPackets++ == 0)
            qCWarning(lcMedia) << "skipping damaged packets in" << codecName() << "stream" << m_streamIndex;
        return;
    }
    if (ret == AVERROR(EAGAIN))
        throw MediaError(MediaError::Kind::Decode, QStringLiteral("avcodec_send_packet: output not drained"));
    av::check(ret, MediaError::Kind::Decode, "avcodec_send_packet");
}

void Decoder::sendEndOfStream()
{
    const int ret = avcodec_send_packet(d->context.get(), nullptr);
    if (ret != AVERROR_EOF)
        av::check(ret, MediaError::Kind::Decode, "avcodec_send_packet");
}

bool Decoder::receive(Frame &frame)
{
    frame.reset();
    for (;;) {
        const int ret = avcodec_receive_frame(d->context.get(), frame.av());
        if (ret == AVERROR(EAGAIN))
            return false;
        if (ret == AVERROR_EOF) {
            m_drained = true;
            return false;
        }
        if (ret == AVERROR_INVALIDDATA) {
            ++m_damagedPackets;
            continue;
        }
        av::check(ret, MediaError::Kind::Decode, "avcodec_receive_frame");
        if (frame.av()->format == AV_PIX_FMT_VAAPI) {
            Frame copy;
            av::check(av_hwframe_transfer_data(copy.av(), frame.av(), 0), MediaError::Kind::Decode,
                "av_hwframe_transfer_data");
            av::check(av_frame_copy_props(copy.av(), frame.av()), MediaError::Kind::Decode, "av_frame_copy_props");
            frame = std::move(copy);
        }
        AVFrame *f = frame.av();
        f->pts = f->best_effort_timestamp;
        f->time_base = d->timeBase;
        return true;
    }
}

void Decoder::flush()
{
    avcodec_flush_buffers(d->context.get());
    m_drained = false;
}

AVCodecContext *Decoder::av() const
{
    return d->context.get();
}

} // namespace ombrix::media
