/*
 * Wraps one libavcodec encoder, video or audio, behind a send and receive loop. A static open
 * function finds the encoder by name, checks the settings, fills the codec context and opens it;
 * everything that shapes the stream must be set before that open. Frames then go in through send,
 * packets come out through receive until it returns false, and sendEndOfStream starts the final
 * flush, after which receive is called until the drained flag is set. Calls after opening share
 * the one context held in the private struct. Failures surface as MediaError.
 */
#include "media/Encoder.h"

#include "media/Libav_p.h"

#include <QFile>

#include <cmath>

namespace ombrix::media {

// A value outside the three enumerators falls through the switch and gives an empty string.
QString codecName(VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::H264:
        return QStringLiteral("h264");
    case VideoCodec::Hevc:
        return QStringLiteral("hevc");
    case VideoCodec::Gif:
        return QStringLiteral("gif");
    }
    return {};
}

namespace {

// Both the existence check and the VAAPI device creation use this one node, so a machine whose GPU
// sits on another node is treated as having no render device.
constexpr const char *kRenderNode = "/dev/dri/renderD128";

// Walks the encoder's advertised list up to its AV_PIX_FMT_NONE terminator. An encoder that
// advertises no list counts as supporting nothing, so openVideo rejects it unless the codec is
// GIF.
bool supportsPixelFormat(const AVCodec *codec, AVPixelFormat format)
{
    if (!codec->pix_fmts)
        return false;
    for (const AVPixelFormat *p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
        if (*p == format)
            return true;
    }
    return false;
}

// NVENC names its speed presets p1 (fastest) .. p7 (best).
QString nvencPreset(const QString &preset)
{
    // Nine x264-style names fold onto seven levels, so "faster" and "fast" both give p4, and
    // "slower" and "veryslow" both give p7. An empty or unknown name also gives p4.
    static const QHash<QString, QString> map = {
        { QStringLiteral("ultrafast"), QStringLiteral("p1") },
        { QStringLiteral("superfast"), QStringLiteral("p2") },
        { QStringLiteral("veryfast"), QStringLiteral("p3") },
        { QStringLiteral("faster"), QStringLiteral("p4") },
        { QStringLiteral("fast"), QStringLiteral("p4") },
        { QStringLiteral("medium"), QStringLiteral("p5") },
        { QStringLiteral("slow"), QStringLiteral("p6") },
        { QStringLiteral("slower"), QStringLiteral("p7") },
        { QStringLiteral("veryslow"), QStringLiteral("p7") },
    };
    return map.value(preset, QStringLiteral("p4"));
}

} // namespace

struct Encoder::Private {
    av::CodecContextPtr context;
    bool hardware = false;
    // The software layout callers must supply. With VAAPI it is NV12 while the context's own
    // pix_fmt is the GPU surface format, which is why it is kept apart. It stays AV_PIX_FMT_NONE
    // for audio.
    AVPixelFormat inputFormat = AV_PIX_FMT_NONE;
    av::BufferRefPtr hwDevice;
};

Encoder::Encoder()
    : d(std::make_unique<Private>())
{
}
Encoder::~Encoder() = default;

std::unique_ptr<Encoder> Encoder::openVideo(const QString &encoderName, const VideoEncoderSettings &settings)
{
    av::installLogging();
    const QByteArray name = encoderName.toUtf8();
    const AVCodec *codec = avcodec_find_encoder_by_name(name.constData());
    if (!codec || codec->type != AVMEDIA_TYPE_VIDEO)
        throw MediaError(MediaError::Kind::Unsupported,
            QStringLiteral("avcodec_find_encoder_by_name: no encoder %1").arg(encoderName));
    // Rejected before anything is allocated, because the size, rate and time base are copied
    // straight into the context and the default keyframe interval is computed from the rate.
    if (settings.size.isEmpty() || !settings.frameRate.isValid() || !settings.timeBase.isValid())
        throw MediaError(MediaError::Kind::Encode, QStringLiteral("%1: invalid video settings").arg(encoderName));

    // Owned from here on, so a throw in any later step also frees the partly configured context
    // and the device reference.
    std::unique_ptr<Encoder> encoder(new Encoder);
    Private &p = *encoder->d;
    p.context.reset(av::checkAlloc(avcodec_alloc_context3(codec), "avcodec_alloc_context3"));
    AVCodecContext *c = p.context.get();
    c->width = settings.size.width();
    c->height = settings.size.height();
    c->time_base = av::toAv(settings.timeBase);
    c->framerate = av::toAv(settings.frameRate);
    c->sample_aspect_ratio = AVRational { 1, 1 };
    const double fps = settings.frameRate.toDouble();
    // Without an explicit interval, keyframes are about two seconds apart: 30000/1001 fps gives
    // 59.94, rounded to 60. The floor of 1 matters for very slow rates, where 0.2 fps would round
    // 0.4 down to 0 and ask for intra-only coding.
    c->gop_size = settings.keyframeInterval > 0 ? settings.keyframeInterval : std::max(1, int(std::lround(2 * fps)));
    c->thread_count = settings.threads;
    // Puts the codec headers in the context's extradata instead of repeating them in the stream,
    // as containers such as MP4 expect. The flag has to be set before the open.
    if (settings.globalHeader)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    const bool isX26x = encoderName == QLatin1String("libx264") || encoderName == QLatin1String("libx265");
    const bool isNvenc = encoderName.contains(QLatin1String("nvenc"));
    // Decided by the formats the encoder accepts, not by its name, unlike the two tests above.
    const bool isVaapi = supportsPixelFormat(codec, AV_PIX_FMT_VAAPI);
    p.hardware = isVaapi || isNvenc || (codec->capabilities & AV_CODEC_CAP_HARDWARE) != 0;

    av::Options options;
    // GIF takes frames that are already palettised, and none of the colour, rate control or preset
    // settings below apply to it.
    if (settings.codec == VideoCodec::Gif) {
        c->pix_fmt = AV_PIX_FMT_PAL8;
        p.inputFormat = AV_PIX_FMT_PAL8;
    } else {
        if (isVaapi) {
            if (!QFile::exists(QString::fromLatin1(kRenderNode)))
                throw MediaError(
                    MediaError::Kind::Unsupported, QStringLiteral("%1: no render device").arg(encoderName));
            AVBufferRef *device = nullptr;
            av::check(av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, kRenderNode, nullptr, 0),
                MediaError::Kind::Encode, "av_hwdevice_ctx_create");
            p.hwDevice.reset(device);
            // The frame pool describes the GPU surfaces that send uploads into. It must be
            // initialised and attached before avcodec_open2, since the encoder reads the surface
            // layout from it.
            av::BufferRefPtr frames(av::checkAlloc(av_hwframe_ctx_alloc(device), "av_hwframe_ctx_alloc"));
            auto *framesContext = reinterpret_cast<AVHWFramesContext *>(frames->data);
            framesContext->format = AV_PIX_FMT_VAAPI;
            framesContext->sw_format = AV_PIX_FMT_NV12;
            framesContext->width = c->width;
            framesContext->height = c->height;
            framesContext->initial_pool_size = 16;
            av::check(av_hwframe_ctx_init(frames.get()), MediaError::Kind::Encode, "av_hwframe_ctx_init");
            // The context gets its own reference, so the pool outlives the local one released at
            // the end of this block.
            c->hw_frames_ctx = av::checkAlloc(av_buffer_ref(frames.get()), "av_buffer_ref");
            c->pix_fmt = AV_PIX_FMT_VAAPI;
            p.inputFormat = AV_PIX_FMT_NV12;
        } else if (supportsPixelFormat(codec, AV_PIX_FMT_YUV420P)) {
            c->pix_fmt = AV_PIX_FMT_YUV420P;
            p.inputFormat = c->pix_fmt;
        } else if (supportsPixelFormat(codec, AV_PIX_FMT_NV12)) {
            c->pix_fmt = AV_PIX_FMT_NV12;
            p.inputFormat = c->pix_fmt;
        } else {
            throw MediaError(
                MediaError::Kind::Unsupported, QStringLiteral("%1: no 4:2:0 input format").arg(encoderName));
        }
        // These values only label the stream as limited-range BT.709. No conversion happens here,
        // so the frames sent must already hold such samples.
        c->colorspace = AVCOL_SPC_BT709;
        c->color_range = AVCOL_RANGE_MPEG;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;

        c->bit_rate = settings.bitRate;
        // A bit rate wins over quality: with 5000000 and quality 20, no crf is set. Quality
        // reaches only libx264 and libx265, and a negative value leaves their default.
        if (settings.bitRate <= 0 && settings.quality >= 0 && isX26x)
            options.set("crf", qint64(settings.quality));
        if (isX26x) {
            if (!settings.preset.isEmpty())
                options.set("preset", settings.preset);
            if (!settings.tune.isEmpty())
                options.set("tune", settings.tune);
        } else if (isNvenc) {
            // Always set, even for an empty preset, which becomes p4; the x264 and x265 branch
            // leaves an empty preset to the library instead.
            options.set("preset", nvencPreset(settings.preset));
            if (settings.tune == QLatin1String("zerolatency"))
                options.set("tune", "ll");
        }
        if (settings.codec == VideoCodec::H264) {
            const QString profile = settings.profile.isEmpty() ? QStringLiteral("high") : settings.profile;
            // VAAPI takes the profile as a number on the context and is fixed to High here, while
            // the others receive the requested name as an option.
            if (isVaapi)
                c->profile = FF_PROFILE_H264_HIGH;
            else
                options.set("profile", profile);
        }
        // Zero is a real setting passed on to x264; only a negative value keeps its default.
        if (encoderName == QLatin1String("libx264") && settings.lookaheadBuffer >= 0)
            options.set("x264-params", QStringLiteral("sync-lookahead=%1").arg(settings.lookaheadBuffer));
        if (encoderName == QLatin1String("libx265"))
            options.set("x265-params", "log-level=error");
    }

    av::check(avcodec_open2(c, codec, options.ptr()), MediaError::Kind::Encode, "avcodec_open2");
    return encoder;
}

std::unique_ptr<Encoder> Encoder::openAudio(const AudioEncoderSettings &settings)
{
    av::installLogging();
    const QByteArray name = settings.encoder.toUtf8();
    const AVCodec *codec = avcodec_find_encoder_by_name(name.constData());
    if (!codec || codec->type != AVMEDIA_TYPE_AUDIO)
        throw MediaError(MediaError::Kind::Unsupported,
            QStringLiteral("avcodec_find_encoder_by_name: no encoder %1").arg(settings.encoder));
    if (settings.sampleRate <= 0 || settings.channels <= 0)
        throw MediaError(MediaError::Kind::Encode, QStringLiteral("%1: invalid audio settings").arg(settings.encoder));

    std::unique_ptr<Encoder> encoder(new Encoder);
    Private &p = *encoder->d;
    p.context.reset(av::checkAlloc(avcodec_alloc_context3(codec), "avcodec_alloc_context3"));
    AVCodecContext *c = p.context.get();
    // The first format the encoder lists is used, with planar float as the fallback. Callers must
    // convert to what inputAudioFormat reports.
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    c->sample_rate = settings.sampleRate;
    av_channel_layout_default(&c->ch_layout, settings.channels);
    // Timestamps therefore count samples: at 48000 Hz, a frame of 1024 samples advances the pts by
    // 1024, about 21.3 ms.
    c->time_base = AVRational { 1, settings.sampleRate };
    if (settings.bitRate > 0)
        c->bit_rate = settings.bitRate;
    if (settings.globalHeader)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av::check(avcodec_open2(c, codec, nullptr), MediaError::Kind::Encode, "avcodec_open2");
    return encoder;
}

QString Encoder::name() const
{
    return QString::fromUtf8(d->context->codec->name);
}

bool Encoder::isHardware() const
{
    return d->hardware;
}

MediaKind Encoder::kind() const
{
    return d->context->codec_type == AVMEDIA_TYPE_VIDEO ? MediaKind::Video : MediaKind::Audio;
}

Rational Encoder::timeBase() const
{
    return av::fromAv(d->context->time_base);
}

PixelFormat Encoder::inputPixelFormat() const
{
    return av::fromAvPixelFormat(d->inputFormat);
}

AudioFormat Encoder::inputAudioFormat() const
{
    const AVCodecContext *c = d->context.get();
    return AudioFormat { c->sample_rate, c->ch_layout.nb_channels, av::fromAvSampleFormat(c->sample_fmt) };
}

// Samples per channel that each audio frame must hold, known once the encoder is open. Zero means
// frames of any length are accepted.
int Encoder::frameSize() const
{
    const AVCodecContext *c = d->context.get();
    if (c->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)
        return 0;
    return c->frame_size;
}

void Encoder::send(const Frame &frame)
{
    AVCodecContext *c = d->context.get();
    const AVFrame *source = frame.av();
    int ret;
    // Only the VAAPI path sets a frame pool, so this selects encoders whose input must first be
    // copied into a GPU surface.
    if (c->hw_frames_ctx) {
        Frame upload;
        AVFrame *hw = upload.av();
        av::check(av_hwframe_get_buffer(c->hw_frames_ctx, hw, 0), MediaError::Kind::Encode, "av_hwframe_get_buffer");
        av::check(av_hwframe_transfer_data(hw, source, 0), MediaError::Kind::Encode, "av_hwframe_transfer_data");
        // The transfer moves only picture data. Without this copy the surface would reach the
        // encoder with no pts.
        av::check(av_frame_copy_props(hw, source), MediaError::Kind::Encode, "av_frame_copy_props");
        ret = avcodec_send_frame(c, hw);
    } else {
        if (c->codec_type == AVMEDIA_TYPE_VIDEO && source->format != d->inputFormat)
            throw MediaError(
                MediaError::Kind::Encode, QStringLiteral("%1: frame is not in the encoder's pixel format").arg(name()));
        ret = avcodec_send_frame(c, source);
    }
    // The encoder did not take the frame because packets are waiting. Callers avoid this by
    // calling receive until it returns false after each send.
    if (ret == AVERROR(EAGAIN))
        throw MediaError(MediaError::Kind::Encode, QStringLiteral("avcodec_send_frame: output not drained"));
    av::check(ret, MediaError::Kind::Encode, "avcodec_send_frame");
}

void Encoder::sendEndOfStream()
{
    const int ret = avcodec_send_frame(d->context.get(), nullptr);
    // A null frame starts draining, and repeating it yields AVERROR_EOF, which is accepted so that
    // a second call does no harm.
    if (ret != AVERROR_EOF)
        av::check(ret, MediaError::Kind::Encode, "avcodec_send_frame");
}

// False has two meanings: more input is needed, or the stream has ended, and only the latter sets
// m_drained. Before sendEndOfStream, false simply means the next frame can be sent.
bool Encoder::receive(Packet &packet)
{
    packet.reset();
    const int ret = avcodec_receive_packet(d->context.get(), packet.av());
    if (ret == AVERROR(EAGAIN))
        return false;
    if (ret == AVERROR_EOF) {
        m_drained = true;
        return false;
    }
    av::check(ret, MediaError::Kind::Encode, "avcodec_receive_packet");
    return true;
}

AVCodecContext *Encoder::av() const
{
    return d->context.get();
}

} // namespace ombrix::media
