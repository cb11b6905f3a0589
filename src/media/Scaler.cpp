#include "media/Scaler.h"

#include "media/Libav_p.h"

#include <cstring>

namespace ombrix::media {

namespace {

bool isYuv(int format)
{
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(format));
    return desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3;
}

void noFree(void *, uint8_t *) { }

// Wraps caller memory as the planes of a packed picture without copying it.
Frame wrapPacked(const uchar *data, int bytesPerLine, QSize size, PixelFormat format)
{
    Frame frame;
    AVFrame *f = frame.av();
    f->width = size.width();
    f->height = size.height();
    f->format = av::toAv(format);
    if (f->format == AV_PIX_FMT_NONE || f->format == AV_PIX_FMT_PAL8
        || av_pix_fmt_count_planes(AVPixelFormat(f->format)) != 1)
        throw MediaError(
            MediaError::Kind::Unsupported, QStringLiteral("Scaler: caller memory must hold a packed format"));
    const size_t bytes = size_t(bytesPerLine) * size_t(size.height());
    f->buf[0]
        = av::checkAlloc(av_buffer_create(const_cast<uint8_t *>(data), bytes, noFree, nullptr, 0), "av_buffer_create");
    f->data[0] = const_cast<uint8_t *>(data);
    f->linesize[0] = bytesPerLine;
    return frame;
}

// libswscale's vector code writes whole blocks of pixels, up to 15 past the end of a
// row whose width is not a multiple of 16: past the last row that is past the caller's
// memory. Such pictures are converted into a padded frame of our own and copied.
bool writesPastRows(QSize size)
{
    return size.width() % 16 != 0;
}

void copyRows(const Frame &from, uchar *to, int bytesPerLine, QSize size, PixelFormat format)
{
    const int rowBytes = av_image_get_linesize(av::toAv(format), size.width(), 0);
    for (int y = 0; y < size.height(); ++y)
        std::memcpy(
            to + qsizetype(y) * bytesPerLine, from.data() + qsizetype(y) * from.bytesPerLine(), size_t(rowBytes));
}

} // namespace

struct Scaler::Private {
    Options options;
    av::SwsPtr context;
    Frame padded; // kept for the next picture of its size

    Frame &paddedFrame(QSize size, PixelFormat format)
    {
        if (padded.isEmpty() || padded.size() != size || padded.pixelFormat() != format)
            padded = Frame::video(size, format);
        return padded;
    }
    // What the prepared context was built for.
    int srcW = 0, srcH = 0, srcFormat = -1, dstW = 0, dstH = 0, dstFormat = -1;
    int srcSpace = -1, srcFull = -1;

    void prepare(const AVFrame *src, const AVFrame *dst)
    {
        const int space = av::effectiveColorspace(src);
        const int full = av::isFullRange(src) ? 1 : 0;
        if (context && srcW == src->width && srcH == src->height && srcFormat == src->format && dstW == dst->width
            && dstH == dst->height && dstFormat == dst->format && srcSpace == space && srcFull == full)
            return;
        context.reset();
        SwsContext *c = av::checkAlloc(sws_alloc_context(), "sws_alloc_context");
        context.reset(c);
        int flags = SWS_BICUBIC;
        if (options.quality == Quality::Fast)
            flags = SWS_BILINEAR;
        else if (options.quality == Quality::Smooth)
            flags = SWS_AREA;
        // RGB to RGB keeps every pixel's own colour: no chroma halved on the way, and
        // exactly the destination's width written.
        if (!isYuv(src->format) && !isYuv(dst->format))
            flags |= SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;
        av_opt_set_int(c, "srcw", src->width, 0);
        av_opt_set_int(c, "srch", src->height, 0);
        av_opt_set_int(c, "src_format", src->format, 0);
        av_opt_set_int(c, "dstw", dst->width, 0);
        av_opt_set_int(c, "dsth", dst->height, 0);
        av_opt_set_int(c, "dst_format", dst->format, 0);
        av_opt_set_int(c, "sws_flags", flags, 0);
        // Slices of a picture whose width is not a multiple of 16 spoil the first
        // pixels of each other's first rows (libswscale's vector code writes past a
        // row's end): such pictures are converted on one thread.
        const bool sliceable = src->width % 16 == 0 && dst->width % 16 == 0;
        const int threads = options.threads > 0 ? options.threads : av::defaultSliceThreads();
        av_opt_set_int(c, "threads", sliceable ? threads : 1, 0);
        av::check(sws_init_context(c, nullptr, nullptr), MediaError::Kind::Other, "sws_init_context");

        const bool srcYuv = isYuv(src->format);
        const bool dstYuv = isYuv(dst->format);
        const int srcTable = srcYuv ? space : SWS_CS_DEFAULT;
        const int dstTable = dstYuv ? (srcYuv ? space : SWS_CS_ITU709) : SWS_CS_DEFAULT;
        const int srcRange = srcYuv ? full : 1;
        const int dstRange = dstYuv ? (srcYuv ? full : 0) : 1;
        sws_setColorspaceDetails(
            c, sws_getCoefficients(srcTable), srcRange, sws_getCoefficients(dstTable), dstRange, 0, 1 << 16, 1 << 16);
        srcW = src->width;
        srcH = src->height;
        srcFormat = src->format;
        dstW = dst->width;
        dstH = dst->height;
        dstFormat = dst->format;
        srcSpace = space;
        srcFull = full;
    }

    void run(const AVFrame *src, AVFrame *dst)
    {
        if (src->width <= 0 || src->height <= 0 || dst->width <= 0 || dst->height <= 0)
            throw MediaError(MediaError::Kind::Other, QStringLiteral("Scaler: empty picture"));
        prepare(src, dst);
        if (!dst->buf[0])
            av::check(av_frame_get_buffer(dst, 0), MediaError::Kind::Other, "av_frame_get_buffer");
        av::check(sws_scale_frame(context.get(), dst, src), MediaError::Kind::Other, "sws_scale_frame");
        if (isYuv(dst->format)) {
            if (isYuv(src->format)) {
                dst->colorspace = src->colorspace;
                dst->color_range = src->color_range;
                dst->color_primaries = src->color_primaries;
                dst->color_trc = src->color_trc;
            } else {
                dst->colorspace = AVCOL_SPC_BT709;
                dst->color_range = AVCOL_RANGE_MPEG;
                dst->color_primaries = AVCOL_PRI_BT709;
                dst->color_trc = AVCOL_TRC_BT709;
            }
        }
    }
};

Scaler::Scaler()
    : Scaler(Options {})
{
}

Scaler::Scaler(Options options)
    : d(std::make_unique<Private>())
{
    d->options = options;
}

Scaler::~Scaler() = default;
Scaler::Scaler(Scaler &&) noexcept = default;
Scaler &Scaler::operator=(Scaler &&) noexcept = default;

void Scaler::convert(const Frame &source, Frame &destination)
{
    d->run(source.av(), destination.av());
    destination.av()->pts = source.av()->pts;
    destination.av()->time_base = source.av()->time_base;
}

void Scaler::convert(const Frame &source, uchar *data, int bytesPerLine, QSize size, PixelFormat format)
{
    Frame target = wrapPacked(data, bytesPerLine, size, format);
    if (writesPastRows(size)) {
        Frame &padded = d->paddedFrame(size, format);
        d->run(source.av(), padded.av());
        copyRows(padded, data, bytesPerLine, size, format);
        return;
    }
    d->run(source.av(), target.av());
}

void Scaler::convert(const uchar *data, int bytesPerLine, QSize size, PixelFormat format, Frame &destination)
{
    const Frame source = wrapPacked(data, bytesPerLine, size, format);
    d->run(source.av(), destination.av());
}

void Scaler::convert(const uchar *source, int sourceBytesPerLine, QSize sourceSize, PixelFormat sourceFormat,
    uchar *destination, int destinationBytesPerLine, QSize destinationSize, PixelFormat destinationFormat)
{
    const Frame from = wrapPacked(source, sourceBytesPerLine, sourceSize, sourceFormat);
    Frame to = wrapPacked(destination, destinationBytesPerLine, destinationSize, destinationFormat);
    if (writesPastRows(destinationSize)) {
        Frame &padded = d->paddedFrame(destinationSize, destinationFormat);
        d->run(from.av(), padded.av());
        copyRows(padded, destination, destinationBytesPerLine, destinationSize, destinationFormat);
        return;
    }
    d->run(from.av(), to.av());
}

} // namespace ombrix::media
