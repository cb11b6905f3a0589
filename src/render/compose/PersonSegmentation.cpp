/*
 * Keeps a person sharp and blurs what surrounds them in an overlay picture. blurBackground turns
 * the amount into a radius, has gaussianBlurred make the blurred copy, stretches the mask to the
 * picture's size, softens it with the same function, then mixes sharp and blurred pixels by the
 * mask's grey. The segmenter made here answers every picture with no mask, and for that answer
 * blurBackground returns its input untouched. No state is held between calls.
 */
#include "render/compose/PersonSegmentation.h"

#include "render/compose/OffscreenLayer.h"
#include "render/ExportLog.h"
#include "render/SceneRenderSnapshot.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace ombrix::render {

using exporting::lcExport;

PersonSegmenter::~PersonSegmenter() = default;

namespace {

class NoMaskPersonSegmenter final : public PersonSegmenter {
public:
    std::optional<QImage> personMask(const QImage &) override { return std::nullopt; }
};

} // namespace

std::shared_ptr<PersonSegmenter> makePlatformPersonSegmenter()
{
    return std::make_shared<NoMaskPersonSegmenter>();
}

void logBackgroundBlurAvailability(const SceneRenderSnapshot &snapshot)
{
    const bool asked = std::any_of(snapshot.videoOverlays.begin(), snapshot.videoOverlays.end(),
        [](const auto &o) { return o.mediaKind == model::VideoOverlayClip::MediaKind::video && o.backgroundBlur > 0; });
    if (asked)
        qCInfo(lcExport).noquote() << QStringLiteral(
            "background blur unavailable: no person segmentation on this platform; overlays stay sharp");
}

double backgroundBlurRadius(double amount)
{
    // An amount of 0.5 gives 16, and 1 or more gives 28. The added 4 makes even a small amount
    // visibly blurred, so amounts near zero have to be turned away earlier, as blurBackground
    // does.
    return std::min(amount, 1.0) * 24 + 4;
}

QImage gaussianBlurred(const QImage &picture, double radius)
{
    // Written as a negated comparison so that a NaN radius also returns the picture as it is.
    if (picture.isNull() || !(radius > 0))
        return picture;
    // The margin covers the blur's reach plus one pixel, so what pixels at the border mix with is
    // repeated edge colour, not emptiness.
    const int pad = int(std::ceil(radius * kBlurSigmaPerRadius * kBlurReach)) + 1;
    const int w = picture.width();
    const int h = picture.height();
    const QImage source = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage padded(w + 2 * pad, h + 2 * pad, QImage::Format_ARGB32_Premultiplied);
    if (padded.isNull())
        return picture;
    // The picture with its edge pixels repeated outward.
    for (int y = 0; y < padded.height(); ++y) {
        // With a pad of 3, padded rows 0 to 3 all read source row 0. Columns are clamped in the
        // same way.
        const auto *row = reinterpret_cast<const quint32 *>(source.constScanLine(std::clamp(y - pad, 0, h - 1)));
        auto *out = reinterpret_cast<quint32 *>(padded.scanLine(y));
        for (int x = 0; x < padded.width(); ++x)
            out[x] = row[std::clamp(x - pad, 0, w - 1)];
    }
    blurImage(padded, radius * kBlurSigmaPerRadius);
    QImage result = padded.copy(pad, pad, w, h);
    if (picture.format() != QImage::Format_ARGB32_Premultiplied)
        result = result.convertToFormat(picture.format());
    return result;
}

QImage blurBackground(const QImage &picture, double amount, const std::optional<QImage> &mask)
{
    if (!(amount > 0.0001) || !mask || mask->isNull() || picture.isNull())
        return picture;
    const QImage blurred
        = gaussianBlurred(picture, backgroundBlurRadius(amount)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The mask stretched over the picture, softened a little.
    QImage soft(picture.size(), QImage::Format_ARGB32_Premultiplied);
    soft.fill(Qt::black);
    {
        // The inner block ends the painter before the mask picture is blurred and read.
        QPainter p(&soft);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(QPointF(0, 0), QSizeF(picture.size())), mask->convertToFormat(QImage::Format_RGB32));
    }
    soft = gaussianBlurred(soft, 2.0);
    const QImage sharp = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage out(picture.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < picture.height(); ++y) {
        const auto *a = reinterpret_cast<const quint32 *>(sharp.constScanLine(y));
        const auto *b = reinterpret_cast<const quint32 *>(blurred.constScanLine(y));
        const auto *m = reinterpret_cast<const quint32 *>(soft.constScanLine(y));
        auto *o = reinterpret_cast<quint32 *>(out.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            // The softened mask is used as a weight per pixel, so grey edges give a gradual
            // passage from sharp to blurred.
            const quint32 k = qGray(m[x]); // 255: the person, sharp
            quint32 px = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const quint32 ca = (a[x] >> shift) & 0xff;
                const quint32 cb = (b[x] >> shift) & 0xff;
                // The weights add up to 255 and the 127 rounds to nearest: 200 and 100 at k = 128
                // give 38427 / 255 = 150. Alpha is mixed like the colours, which keeps the result
                // validly premultiplied.
                px |= ((ca * k + cb * (255 - k) + 127) / 255) << shift;
            }
            o[x] = px;
        }
    }
    if (picture.format() != QImage::Format_ARGB32_Premultiplied)
        out = out.convertToFormat(picture.format());
    return out;
}

} // namespace ombrix::render
