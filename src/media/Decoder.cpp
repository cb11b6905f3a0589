/*
 * Wraps a libavcodec context that turns one stream's packets into frames. The constructor sets
 * threads, the optional VAAPI device and the optional buffer pool on the context, and opens the
 * codec last, because those settings must be in place by then. After that control alternates:
 * send() puts a packet in, receive() is called until it returns false, and sendEndOfStream()
 * starts the final draining. With a pool, libavcodec calls back into pooledFrameBuffer() for
 * picture memory, possibly from its own threads. flush() makes the context ready for packets from
 * another position.
 */
#include "media/Decoder.h"

#include "media/Demuxer.h"
#include "media/Libav_p.h"
#include "media/PicturePool.h"

#include <algorithm>

namespace ombrix::media {

struct Decoder::Private {
    av::CodecContextPtr context;
    // A copy of the stream's time base, stamped on the frames that receive() hands out.
    AVRational timeBase { 0, 1 };
    av::BufferRefPtr hardwareDevice;
    // Keeps the pool alive while the context's `opaque` points at it without owning it.
    std::shared_ptr<PicturePool> framePool;
};

namespace {

// The context's get_format callback. libavcodec passes the formats it can produce for the stream,
// ended by AV_PIX_FMT_NONE, and decodes into the one returned.
AVPixelFormat pickVaapi(AVCodecContext *, const AVPixelFormat *formats)
{
    for (const AVPixelFormat *f = formats; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == AV_PIX_FMT_VAAPI)
            return *f;
    }
    // No hardware surface for this stream: the first software format offered.
    return formats[0];
}

// Bytes between a frame's planes, and their alignment: room for the vector code's
// reads past a plane's end, as libavcodec leaves after its own planes.
constexpr size_t kPlaneAlignment = 64;
// 16 + 64 = 80 bytes at the least behind a plane, before rounding up.
constexpr size_t kPlanePadding = 16 + kPlaneAlignment;

// Free callback of the frame's AVBufferRef. The handle alone identifies the block, so the data
// pointer is ignored.
void releaseFrameBlock(void *handle, uint8_t *)
{
    PicturePool::releaseBlock(handle);
}

// A video frame's planes in one block of the decoder's pool, laid out as libavcodec
// lays out its own: dimensions aligned for the codec, rows widened until every plane's
// stride meets its alignment. Frames it cannot lay out (hardware surfaces, paletted
// formats, codecs that do not decode into given buffers) get libavcodec's own.
int pooledFrameBuffer(AVCodecContext *c, AVFrame *frame, int flags)
{
    // Set by the constructor together with this callback.
    auto *pool = static_cast<PicturePool *>(c->opaque);
    const AVPixelFormat format = AVPixelFormat(frame->format);
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(format);
    if (!pool || c->codec_type != AVMEDIA_TYPE_VIDEO || c->hw_frames_ctx || !descriptor
        || (descriptor->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL))
        || !(c->codec->capabilities & AV_CODEC_CAP_DR1))
        return avcodec_default_get_buffer2(c, frame, flags);
    int width = frame->width;
    int height = frame->height;
    int strideAlign[AV_NUM_DATA_POINTERS] = {};
    // Only the local copies grow to the codec's needs; the frame keeps its visible width and
    // height.
    avcodec_align_dimensions2(c, &width, &height, strideAlign);
    int linesizes[4] = {};
    for (;;) {
        if (av_image_fill_linesizes(linesizes, format, width) < 0)
            return AVERROR(EINVAL);
        bool aligned = true;
        for (int i = 0; i < 4; ++i)
            aligned = aligned && (strideAlign[i] <= 0 || linesizes[i] % strideAlign[i] == 0);
        if (aligned)
            break;
        // Widening the picture, not a single stride, keeps the planes in proportion. For planar
        // 4:2:0 at width 720 with 64-byte alignment: 720 gains 16 to 736, then 32 to 768, where
        // the strides 768 and 384 both fit.
        width += width & ~(width - 1); // the lowest bit set: the next coarser alignment
    }
    ptrdiff_t strides[4] = {};
    for (int i = 0; i < 4; ++i)
        strides[i] = linesizes[i];
    size_t planeBytes[4] = {};
    if (av_image_fill_plane_sizes(planeBytes, format, height, strides) < 0)
        return AVERROR(EINVAL);
    size_t offsets[4] = {};
    size_t total = 0;
    for (int i = 0; i < 4 && planeBytes[i] > 0; ++i) {
        offsets[i] = total;
        // Rounding up keeps the next plane's offset a multiple of 64. A plane of 1000 bytes takes
        // 1000 + 80, rounded up to 1088, so the next one starts there.
        total += (planeBytes[i] + kPlanePadding + kPlaneAlignment - 1) / kPlaneAlignment * kPlaneAlignment;
    }
    PicturePool::Block block;
    // The caller is C code, through which no exception may travel; a pool that cannot deliver
    // becomes an error code.
    try {
        block = pool->acquireBlock(total);
    } catch (const MediaError &) {
        return AVERROR(ENOMEM);
    }
    // One buffer reference owns the block for all planes. When its last reference goes, the block
    // returns to the pool.
    frame->buf[0] = av_buffer_create(block.data, block.bytes, releaseFrameBlock, block.handle, 0);
    if (!frame->buf[0]) {
        // Without a buffer object the free callback will not run, so the block is returned by
        // hand.
        PicturePool::releaseBlock(block.handle);
        return AVERROR(ENOMEM);
    }
    for (int i = 0; i < 4; ++i) {
        frame->data[i] = planeBytes[i] > 0 ? block.data + offsets[i] : nullptr;
        frame->linesize[i] = planeBytes[i] > 0 ? linesizes[i] : 0;
    }
    // A picture has at most four planes, so the frame's own pointer array is enough.
    frame->extended_data = frame->data;
    return 0;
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
    // Tells the decoder the unit of the packets' timestamps, which it needs to work out times for
    // its frames.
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
        // The context gets a reference of its own and frees it itself; `hardwareDevice` holds the
        // other one.
        c->hw_device_ctx = av_buffer_ref(device);
        c->get_format = pickVaapi;
    }
    if (options.framePool && codec->type == AVMEDIA_TYPE_VIDEO) {
        d->framePool = std::move(options.framePool);
        // The pointer is taken after the move, from the member that now owns a share of the pool.
        c->opaque = d->framePool.get();
        c->get_buffer2 = pooledFrameBuffer;
    }
    av::check(avcodec_open2(c, codec, nullptr), MediaError::Kind::Decode, "avcodec_open2");
}

bool Decoder::isHardware() const
{
    // Tells that a VAAPI device was attached. It stays true when pickVaapi() fell back to a
    // software format for this stream.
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
        // Logged for the first damaged packet only, so a badly broken stream does not flood the
        // log; the count goes on and survives flush().
        if (m_damagedPackets++ == 0)
            qCWarning(lcMedia) << "skipping damaged packets in" << codecName() << "stream" << m_streamIndex;
        return;
    }
    // The packet was not taken. Throwing shows a caller that broke the order of send() and
    // receive() instead of losing the packet silently.
    if (ret == AVERROR(EAGAIN))
        throw MediaError(MediaError::Kind::Decode, QStringLiteral("avcodec_send_packet: output not drained"));
    av::check(ret, MediaError::Kind::Decode, "avcodec_send_packet");
}

void Decoder::sendEndOfStream()
{
    // A null packet starts draining. Doing it again yields AVERROR_EOF, which is accepted, so a
    // repeated call is harmless.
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
            // Damage can also show up here rather than in send(). The loop asks again, since later
            // frames may be intact.
            continue;
        }
        av::check(ret, MediaError::Kind::Decode, "avcodec_receive_frame");
        if (frame.av()->format == AV_PIX_FMT_VAAPI) {
            Frame copy;
            av::check(av_hwframe_transfer_data(copy.av(), frame.av(), 0), MediaError::Kind::Decode,
                "av_hwframe_transfer_data");
            // The transfer moves pixels only; timestamps and other properties must be copied
            // before the hardware frame is replaced.
            av::check(av_frame_copy_props(copy.av(), frame.av()), MediaError::Kind::Decode, "av_frame_copy_props");
            frame = std::move(copy);
        }
        AVFrame *f = frame.av();
        // Done after the copy from the hardware, so both kinds of frame carry the same timing.
        f->pts = f->best_effort_timestamp;
        f->time_base = d->timeBase;
        return true;
    }
}

void Decoder::flush()
{
    // Also ends the drained state: after sendEndOfStream() the codec refuses packets until this
    // call.
    avcodec_flush_buffers(d->context.get());
    m_drained = false;
}

AVCodecContext *Decoder::av() const
{
    return d->context.get();
}

} // namespace ombrix::media
