#include "media/Scaler.h"

#include "media/Libav_p.h"

#include <algorithm>
#include <cstring>
#include <vector>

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

    // A context for src -> dst as this scaler converts them, on `threads` slice threads,
    // with the source's colour matrix `space` and range `full`.
    av::SwsPtr makeContext(const AVFrame *src, const AVFrame *dst, int threads, int space, int full) const
    {
        SwsContext *c = av::checkAlloc(sws_alloc_context(), "sws_alloc_context");
        av::SwsPtr made(c);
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
        return made;
    }

    void prepare(const AVFrame *src, const AVFrame *dst)
    {
        const int space = av::effectiveColorspace(src);
        const int full = av::isFullRange(src) ? 1 : 0;
        if (context && srcW == src->width && srcH == src->height && srcFormat == src->format && dstW == dst->width
            && dstH == dst->height && dstFormat == dst->format && srcSpace == space && srcFull == full)
            return;
        context.reset();
        context = makeContext(src, dst, options.threads > 0 ? options.threads : av::defaultSliceThreads(), space, full);
        srcW = src->width;
        srcH = src->height;
        srcFormat = src->format;
        dstW = dst->width;
        dstH = dst->height;
        dstFormat = dst->format;
        srcSpace = space;
        srcFull = full;
    }

    // The contexts of convertRegion(), one per part size, the latest used last.
    struct PartContext {
        int width = 0, height = 0, format = -1, space = -1, full = -1;
        av::SwsPtr context;
    };
    std::vector<PartContext> parts;
    static constexpr std::size_t kPartContexts = 24;

    // A part's context, with the colour details of its whole picture (the untagged
    // matrix follows the whole picture's height).
    SwsContext *partContext(const AVFrame *src, const AVFrame *dst, int space, int full)
    {
        for (auto it = parts.begin(); it != parts.end(); ++it) {
            if (it->width == src->width && it->height == src->height && it->format == src->format && it->space == space
                && it->full == full) {
                std::rotate(it, it + 1, parts.end());
                return parts.back().context.get();
            }
        }
        if (parts.size() >= kPartContexts)
            parts.erase(parts.begin());
        parts.push_back(
            PartContext { src->width, src->height, src->format, space, full, makeContext(src, dst, 1, space, full) });
        return parts.back().context.get();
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

bool Scaler::convertRegion(
    const Frame &source, uchar *data, int bytesPerLine, const QRegion &region, PixelFormat format)
{
    const AVFrame *f = source.av();
    if (!f || !f->data[0] || !f->data[1] || !f->data[2] || format != PixelFormat::Bgra)
        return false;
    if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P)
        return false;
    const int width = f->width;
    const int height = f->height;
    if (width <= 0 || height <= 0 || width % 16 != 0 || height % 2 != 0)
        return false;
    const int space = av::effectiveColorspace(f);
    const int full = av::isFullRange(f) ? 1 : 0;
    const QRect picture(0, 0, width, height);
    // Whole 16-pixel columns (the vector code's blocks, never past the row's end)
    // and row pairs (one chroma row each).
    QRegion parts;
    for (const QRect &r : region.intersected(picture)) {
        const int left = r.left() / 16 * 16;
        const int right = std::min(width, (r.right() + 1 + 15) / 16 * 16);
        const int top = r.top() / 2 * 2;
        const int bottom = std::min(height, (r.bottom() + 1 + 1) / 2 * 2);
        parts += QRect(left, top, right - left, bottom - top);
    }
    for (const QRect &r : parts) {
        // The part's planes, borrowed from the source's buffers.
        Frame from;
        AVFrame *s = from.av();
        s->width = r.width();
        s->height = r.height();
        s->format = f->format;
        s->data[0] = f->data[0] + qsizetype(r.top()) * f->linesize[0] + r.left();
        for (int plane = 1; plane <= 2; ++plane)
            s->data[plane] = f->data[plane] + qsizetype(r.top() / 2) * f->linesize[plane] + r.left() / 2;
        for (int plane = 0; plane <= 2; ++plane)
            s->linesize[plane] = f->linesize[plane];
        AVFrame to {};
        to.width = r.width();
        to.height = r.height();
        to.format = av::toAv(format);
        SwsContext *c = d->partContext(s, &to, space, full);
        uint8_t *destination[4]
            = { data + qsizetype(r.top()) * bytesPerLine + qsizetype(r.left()) * 4, nullptr, nullptr, nullptr };
        const int destinationStride[4] = { bytesPerLine, 0, 0, 0 };
        const int done = sws_scale(c, s->data, s->linesize, 0, r.height(), destination, destinationStride);
        av::check(done < 0 ? done : 0, MediaError::Kind::Other, "sws_scale");
    }
    return true;
}

} // namespace ombrix::media
