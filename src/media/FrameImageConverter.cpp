/*
 * Converts decoded frames to QImages, correcting the pixel aspect ratio, fitting a maximum size
 * and applying the display transform. outputSize() fixes the final size for the conversions, which
 * scale in one pass and then mirror or turn if needed. The pool variant writes straight into a
 * pooled picture when it can and otherwise goes through the plain one. updateImage() redoes only
 * changed parts of an earlier picture and declines whenever a full conversion is required.
 */
#include "media/FrameImageConverter.h"

#include "media/Libav_p.h"
#include "media/PicturePool.h"
#include "media/Scaler.h"

#include <QTransform>

#include <cmath>
#include <cstring>

namespace ombrix::media {

// Both scalers live as long as the converter; each conversion picks one by how strongly it shrinks
// the picture.
struct FrameImageConverter::Private {
    explicit Private(int threads)
        : good(Scaler::Options { Scaler::Quality::Good, threads })
        , smooth(Scaler::Options { Scaler::Quality::Smooth, threads })
    {
    }
    Scaler good;
    Scaler smooth;
};

FrameImageConverter::FrameImageConverter(int threads)
    : d(std::make_unique<Private>(threads))
{
}
FrameImageConverter::~FrameImageConverter() = default;
// A moved-from converter has given up its scalers and must not convert until it is assigned again.
FrameImageConverter::FrameImageConverter(FrameImageConverter &&) noexcept = default;
FrameImageConverter &FrameImageConverter::operator=(FrameImageConverter &&) noexcept = default;

namespace {

// The stored picture's size once the pixel aspect ratio applies (not yet turned).
QSize aspectCorrected(QSize coded, Rational sar)
{
    // Only the width changes: 1440x1080 with a ratio of 4:3 becomes 1920x1080. A very narrow
    // result is kept at one pixel or more.
    if (sar.isValid() && sar.num != sar.den)
        coded.setWidth(std::max(1, int(std::lround(coded.width() * sar.toDouble()))));
    return coded;
}

} // namespace

// The aspect ratio refers to the stored axes, so it is applied before the transform may swap them;
// the limit applies to the upright picture, so it comes last.
QSize FrameImageConverter::outputSize(QSize codedSize, const Geometry &geometry)
{
    const QSize shown = geometry.displayTransform.displayedSize(aspectCorrected(codedSize, geometry.sampleAspectRatio));
    return fitWithin(shown, geometry.maxSize);
}

QImage FrameImageConverter::toImage(const Frame &frame, const Geometry &geometry)
{
    const AVFrame *f = frame.av();
    if (f->width <= 0 || f->height <= 0)
        throw MediaError(MediaError::Kind::Decode, QStringLiteral("FrameImageConverter: empty picture"));
    const QSize shown = outputSize(frame.size(), geometry);
    // Scale before turning: the scaler writes the picture at its final size on its
    // stored axes.
    const QSize target = geometry.displayTransform.swapsAxes() ? shown.transposed() : shown;
    // A format without a descriptor is treated as opaque.
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    const bool alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
    QImage image(target, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        throw MediaError(MediaError::Kind::Other, QStringLiteral("FrameImageConverter: out of memory"));
    // Shrinking either axis to less than half counts as strong: 1920x1080 to 960x540 still uses
    // the good scaler, to 640x360 the smooth one.
    const bool strongDownscale = target.width() * 2 < f->width || target.height() * 2 < f->height;
    Scaler &scaler = strongDownscale ? d->smooth : d->good;
    scaler.convert(frame, image.bits(), int(image.bytesPerLine()), target, PixelFormat::Bgra);
    // Premultiplied only after scaling, since the scaler writes plain BGRA into the image.
    if (alpha)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    // Mirror first, then turn: for a quarter turn the other order would give a different picture.
    const DisplayTransform &t = geometry.displayTransform;
    if (t.mirrored)
        image = image.mirrored(true, false);
    if (t.clockwiseDegrees != 0)
        image = image.transformed(QTransform().rotate(t.clockwiseDegrees));
    return image;
}

QImage FrameImageConverter::toImage(
    const Frame &frame, const Geometry &geometry, PicturePool &pool, std::stop_token stop)
{
    const AVFrame *f = frame.av();
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    const bool alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
    // An empty picture also takes this branch, so that toImage() throws before the pool is asked
    // for anything.
    if (f->width <= 0 || f->height <= 0 || alpha || !geometry.displayTransform.isIdentity()) {
        // Rare sources (alpha, turned or mirrored): the plain conversion, then one copy.
        const QImage made = toImage(frame, geometry);
        QImage pooled = pool.acquire(made.size(), made.format(), stop);
        // The two images may pad their rows differently, so rows are copied one by one, up to the
        // shorter stride.
        const qsizetype rowBytes = std::min(made.bytesPerLine(), pooled.bytesPerLine());
        uchar *to = pooled.bits();
        for (int y = 0; y < made.height(); ++y)
            std::memcpy(to + y * pooled.bytesPerLine(), made.constScanLine(y), size_t(rowBytes));
        return pooled;
    }
    const QSize target = outputSize(frame.size(), geometry);
    QImage image = pool.acquire(target, QImage::Format_RGB32, stop);
    // The same threshold as in the plain conversion, so both variants choose the same scaler for a
    // frame.
    const bool strongDownscale = target.width() * 2 < f->width || target.height() * 2 < f->height;
    Scaler &scaler = strongDownscale ? d->smooth : d->good;
    // bits() on a freshly acquired, unshared picture does not detach.
    scaler.convert(frame, image.bits(), int(image.bytesPerLine()), target, PixelFormat::Bgra);
    return image;
}

// False means the caller has to convert the whole frame instead. The checks come before any write,
// so a refusal by them leaves the image as it was.
bool FrameImageConverter::updateImage(
    const Frame &frame, const Geometry &geometry, QImage &image, const QRegion &changed)
{
    const AVFrame *f = frame.av();
    // Frame and image must match pixel for pixel. The image must also be unshared, because bits()
    // would otherwise copy all of it first, defeating the partial update.
    if (f->width <= 0 || f->height <= 0 || !geometry.displayTransform.isIdentity()
        || outputSize(frame.size(), geometry) != frame.size() || image.size() != frame.size()
        || image.format() != QImage::Format_RGB32 || !image.isDetached())
        return false;
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    if (!desc || (desc->flags & AV_PIX_FMT_FLAG_ALPHA))
        return false;
    // As toImage() converts a picture kept at its own size.
    return d->good.convertRegion(frame, image.bits(), int(image.bytesPerLine()), changed, PixelFormat::Bgra);
}

} // namespace ombrix::media
