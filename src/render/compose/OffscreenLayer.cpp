/*
 * Blurs pixels in memory and keeps an offscreen picture that can be painted, blurred, given a
 * shadow and drawn back into its target. A Gaussian becomes three box filters, each run along the
 * rows into a scratch buffer and then down the columns back into the image, so the work per pixel
 * hardly depends on the radius. The layer opens its painter on demand, and an operation that reads
 * or replaces the picture ends that painter first. Painting therefore comes before blur or
 * addShadow, and takeImage comes last because it leaves the layer without a picture.
 */
#include "render/compose/OffscreenLayer.h"

#include <QPaintDevice>

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace ombrix::render {

// Alpha 0.8 times 0.5 gives 0.4; times 2 it is held at 1.
QColor withAlpha(QColor color, double factor)
{
    color.setAlphaF(float(std::clamp(color.alphaF() * factor, 0.0, 1.0)));
    return color;
}

QRectF centredSquare(const QPointF &centre, double side)
{
    return QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side);
}

namespace {

// Widths of three box filters whose sequence approximates a Gaussian of `sigma`.
std::array<int, 3> boxSizesForGaussian(double sigma)
{
    constexpr int n = 3;
    // A box of odd width w has the variance (w * w - 1) / 12, so this is the width at which n
    // equal boxes add up to sigma squared. For sigma 2 it is the root of 17, about 4.12.
    const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = int(std::floor(ideal));
    // Only an odd width has a centre pixel, without which the picture would shift sideways: 4
    // becomes 3 here, and upper is 5.
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    // How many boxes take the lower width to come nearest the wanted variance. For sigma 2 this is
    // -24 / -16 = 1.5, rounded to 2, so the widths are 3, 3, 5; for sigma 0.5 they are 1, 1, 1.
    const double idealLowerCount
        = (12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4.0 * lower - 4);
    const int lowerCount = int(std::lround(idealLowerCount));
    std::array<int, 3> sizes {};
    for (int i = 0; i < n; ++i)
        sizes[i] = i < lowerCount ? lower : upper;
    return sizes;
}

// The mean of a box's sums with a fixed-point reciprocal of the box width instead of
// divisions: (total x reciprocal + half) >> 24, at most 255.
constexpr int kMeanShift = 24;

// Divides the four sums of a pixel together. The reciprocal is 2^24 / (2r + 1) rounded to nearest:
// for r = 1 it is 5592405, and a sum of 255 gives 85.
struct BoxMean {
    explicit BoxMean(int r)
        : reciprocal(_mm_set1_epi64x(((qint64(1) << kMeanShift) + r) / (2 * r + 1)))
        , half(_mm_set1_epi64x(qint64(1) << (kMeanShift - 1)))
    {
    }
    // Four channel sums (blue, green, red, alpha: at most 255 x the box width each) to
    // one pixel.
    quint32 pixel(__m128i sums) const
    {
        // The multiply reads just the low 32 bits of each 64-bit half, that is lanes 0 and 2.
        // Lanes 1 and 3 are shifted down for a second multiply and merged back afterwards.
        const __m128i even = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(sums, reciprocal), half), kMeanShift);
        const __m128i odd
            = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(sums, 32), reciprocal), half), kMeanShift);
        __m128i means = _mm_or_si128(even, _mm_slli_epi64(odd, 32));
        // Saturation keeps each mean at most 255.
        means = _mm_packs_epi32(means, means);
        return quint32(_mm_cvtsi128_si32(_mm_packus_epi16(means, means)));
    }
    __m128i reciprocal;
    __m128i half;
};

// A pixel's channels as four 32-bit lanes.
__m128i channels(quint32 pixel)
{
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(pixel)), zero), zero);
}

// One box pass of radius `r` along a row of `count` premultiplied pixels, from
// `source` to `target`; pixels beyond the ends count as transparent.
void boxPass(const quint32 *source, quint32 *target, int count, int r)
{
    // The caller goes on from the target buffer, so a box of width 1 still has to copy.
    if (r <= 0) {
        std::copy_n(source, count, target);
        return;
    }
    const BoxMean mean(r);
    __m128i sums = _mm_setzero_si128();
    // Entries 0 to r - 1 are summed ahead and entry r joins at i = 0, so the window is i - r to i
    // + r. With r = 1, the values 255, 0, 0 become 85, 85, 0.
    for (int i = 0; i < std::min(r, count); ++i)
        sums = _mm_add_epi32(sums, channels(source[i]));
    for (int i = 0; i < count; ++i) {
        if (i + r < count)
            sums = _mm_add_epi32(sums, channels(source[i + r]));
        // The pixel leaving the window is read from source again, so source and target must be
        // separate buffers; otherwise an already blurred value would be subtracted.
        if (i - r - 1 >= 0)
            sums = _mm_sub_epi32(sums, channels(source[i - r - 1]));
        target[i] = mean.pixel(sums);
    }
}

// The same pass down every column of a `width` x `height` picture at once, row after
// row (a column at a time would touch a new cache line for every pixel): the same sums
// and means, so the same pixels.
void boxPassDown(const quint32 *source, quint32 *target, int width, int height, int stride, int r)
{
    if (r <= 0) {
        for (int y = 0; y < height; ++y)
            std::copy_n(source + qsizetype(y) * stride, width, target + qsizetype(y) * stride);
        return;
    }
    const BoxMean mean(r);
    // Per column: its four channel sums.
    std::vector<qint32> sums(size_t(width) * 4, 0);
    // The vector guarantees the alignment of a qint32 only, hence the unaligned loads and stores
    // through these pointers.
    const auto sumsOf = [&](int x) { return reinterpret_cast<__m128i *>(sums.data() + qsizetype(x) * 4); };
    const auto addRow = [&](int y) {
        const quint32 *row = source + qsizetype(y) * stride;
        for (int x = 0; x < width; ++x)
            _mm_storeu_si128(sumsOf(x), _mm_add_epi32(_mm_loadu_si128(sumsOf(x)), channels(row[x])));
    };
    for (int y = 0; y < std::min(r, height); ++y)
        addRow(y);
    for (int y = 0; y < height; ++y) {
        // A null row lies outside the picture and adds or removes nothing, which is how the edges
        // count as transparent.
        const quint32 *added = y + r < height ? source + qsizetype(y + r) * stride : nullptr;
        const quint32 *removed = y - r - 1 >= 0 ? source + qsizetype(y - r - 1) * stride : nullptr;
        quint32 *out = target + qsizetype(y) * stride;
        for (int x = 0; x < width; ++x) {
            __m128i sum = _mm_loadu_si128(sumsOf(x));
            if (added)
                sum = _mm_add_epi32(sum, channels(added[x]));
            if (removed)
                sum = _mm_sub_epi32(sum, channels(removed[x]));
            _mm_storeu_si128(sumsOf(x), sum);
            out[x] = mean.pixel(sum);
        }
    }
}

// The mean of a box's alpha sum, as BoxMean takes it.
uchar alphaMean(qint32 sum, qint64 reciprocal)
{
    constexpr qint64 kHalf = qint64(1) << (kMeanShift - 1);
    return uchar(std::min<qint64>((sum * reciprocal + kHalf) >> kMeanShift, 255));
}

// One box pass of radius `r` (at least 1) along a row of `count` alpha values, from
// `source` to `target`: the sums and means of boxPass.
void alphaBoxPass(const uchar *source, uchar *target, int count, int r)
{
    // Must round exactly as BoxMean does, or blurAlpha would drift from the alpha that blurImage
    // produces.
    const qint64 reciprocal = ((qint64(1) << kMeanShift) + r) / (2 * r + 1);
    qint32 sum = 0;
    for (int i = 0; i < std::min(r, count); ++i)
        sum += source[i];
    for (int i = 0; i < count; ++i) {
        if (i + r < count)
            sum += source[i + r];
        if (i - r - 1 >= 0)
            sum -= source[i - r - 1];
        target[i] = alphaMean(sum, reciprocal);
    }
}

// The same pass down every column at once, row after row, as boxPassDown.
void alphaBoxPassDown(const uchar *source, uchar *target, int width, int height, qsizetype stride, int r)
{
    const qint64 reciprocal = ((qint64(1) << kMeanShift) + r) / (2 * r + 1);
    std::vector<qint32> sums(size_t(width), 0);
    for (int y = 0; y < std::min(r, height); ++y) {
        const uchar *row = source + y * stride;
        for (int x = 0; x < width; ++x)
            sums[size_t(x)] += row[x];
    }
    for (int y = 0; y < height; ++y) {
        const uchar *added = y + r < height ? source + (y + r) * stride : nullptr;
        const uchar *removed = y - r - 1 >= 0 ? source + (y - r - 1) * stride : nullptr;
        uchar *out = target + y * stride;
        for (int x = 0; x < width; ++x) {
            qint32 sum = sums[size_t(x)];
            if (added)
                sum += added[x];
            if (removed)
                sum -= removed[x];
            sums[size_t(x)] = sum;
            out[x] = alphaMean(sum, reciprocal);
        }
    }
}

} // namespace

void blurImage(QImage &image, double sigma)
{
    // The negated comparison also turns away a NaN sigma.
    if (!(sigma >= 0.25) || image.isNull())
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width();
    const int h = image.height();
    const int stride = int(image.bytesPerLine() / 4);
    // bits() detaches the image first, so other QImage copies that shared its data keep their
    // pixels.
    auto *pixels = reinterpret_cast<quint32 *>(image.bits());
    std::vector<quint32> scratch(size_t(stride) * size_t(h));
    // Each turn ends with the result back in the image, ready as the source of the next box.
    for (const int size : boxSizesForGaussian(sigma)) {
        const int r = (size - 1) / 2;
        for (int y = 0; y < h; ++y)
            boxPass(pixels + qsizetype(y) * stride, scratch.data() + qsizetype(y) * stride, w, r);
        boxPassDown(scratch.data(), pixels, w, h, stride, r);
    }
}

void blurAlpha(QImage &alpha, double sigma)
{
    // Another format is left untouched here, where blurImage would convert it.
    if (!(sigma >= 0.25) || alpha.isNull() || alpha.format() != QImage::Format_Alpha8)
        return;
    const int w = alpha.width();
    const int h = alpha.height();
    const qsizetype stride = alpha.bytesPerLine();
    uchar *pixels = alpha.bits();
    std::vector<uchar> scratch(size_t(stride) * size_t(h));
    for (const int size : boxSizesForGaussian(sigma)) {
        const int r = (size - 1) / 2;
        // With radius 0 both passes would only copy to scratch and back.
        if (r <= 0)
            continue;
        for (int y = 0; y < h; ++y)
            alphaBoxPass(pixels + y * stride, scratch.data() + y * stride, w, r);
        alphaBoxPassDown(scratch.data(), pixels, w, h, stride, r);
    }
}

QRectF blurBounds(const QRectF &content, double radius, const QPointF &offset)
{
    // Radius 12 reaches 12 * 1 * 3 + 1 = 37 points. The three boxes for sigma 12 are 23, 23 and 25
    // wide and spread 11 + 11 + 12 = 34 pixels, which fits inside.
    const double reach = std::max(0.0, radius) * kBlurSigmaPerRadius * kBlurReach + 1;
    return content.united(content.translated(offset).adjusted(-reach, -reach, reach, reach));
}

QRectF OffscreenLayer::alignedBounds(const QRectF &bounds, qreal devicePixelRatio)
{
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
    // Whole device pixels, so the picture lands back on the pixel grid it was drawn on.
    const double left = std::floor(bounds.left() * ratio);
    // At ratio 2 a left edge of 10.3 is 20.6 pixels, floored to 20 and so 10.0; a right edge of
    // 30.3 is 60.6, raised to 61 and so 30.5.
    const double top = std::floor(bounds.top() * ratio);
    const double right = std::ceil(bounds.right() * ratio);
    const double bottom = std::ceil(bounds.bottom() * ratio);
    return QRectF(left / ratio, top / ratio, (right - left) / ratio, (bottom - top) / ratio);
}

OffscreenLayer::OffscreenLayer(const QRectF &bounds, qreal devicePixelRatio)
    : m_devicePixelRatio(devicePixelRatio > 0 ? devicePixelRatio : 1)
{
    m_bounds = alignedBounds(bounds, m_devicePixelRatio);
    // The size is a whole number of pixels divided by the ratio; rounding removes the
    // floating-point error of multiplying back, where truncation could lose a pixel.
    const double width = std::round(m_bounds.width() * m_devicePixelRatio);
    const double height = std::round(m_bounds.height() * m_devicePixelRatio);
    // At least one pixel each way, since empty bounds would otherwise give a null image that
    // cannot be painted on.
    m_image = QImage(std::max(1, int(width)), std::max(1, int(height)), QImage::Format_ARGB32_Premultiplied);
    m_image.setDevicePixelRatio(m_devicePixelRatio);
    m_image.fill(Qt::transparent);
}

// m_painter is declared after m_image and so is destroyed before it, as a QPainter must end before
// its device goes.
OffscreenLayer::~OffscreenLayer() = default;

QPainter &OffscreenLayer::painter()
{
    // The reference stays valid until the next operation that ends painting. A later call opens a
    // new painter with fresh state on the same picture, so pens, clips and transforms set before
    // are gone.
    if (!m_painter) {
        m_painter.emplace(&m_image);
        m_painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        m_painter->translate(-m_bounds.topLeft());
    }
    return *m_painter;
}

void OffscreenLayer::endPainting()
{
    m_painter.reset();
}

void OffscreenLayer::blur(double radius)
{
    endPainting();
    blurImage(m_image, radius * kBlurSigmaPerRadius * m_devicePixelRatio);
}

void OffscreenLayer::addShadow(const QColor &color, double radius, const QPointF &offset)
{
    endPainting();
    if (color.alpha() == 0)
        return;
    // A shared copy that detaches when tint starts painting, which leaves m_image as drawn.
    // SourceIn then keeps the copy's alpha and replaces its colour.
    QImage shadow = m_image;
    {
        QPainter tint(&shadow);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(QRectF(QPointF(0, 0), QSizeF(shadow.size()) / m_devicePixelRatio), color);
    }
    blurImage(shadow, radius * kBlurSigmaPerRadius * m_devicePixelRatio);
    QImage combined(m_image.size(), QImage::Format_ARGB32_Premultiplied);
    combined.setDevicePixelRatio(m_devicePixelRatio);
    combined.fill(Qt::transparent);
    {
        QPainter compose(&combined);
        compose.setRenderHint(QPainter::SmoothPixmapTransform);
        // The shadow is cut off at the layer's edge, so the layer needs bounds from blurBounds
        // with the same radius and offset.
        compose.drawImage(offset, shadow);
        compose.drawImage(QPointF(0, 0), m_image);
    }
    m_image = std::move(combined);
}

void OffscreenLayer::drawPicture(QPainter &target, const QRectF &bounds, const QImage &picture, double opacity)
{
    if (!(opacity > 0))
        return;
    target.save();
    // Multiplied with the opacity already set on the target, so nested groups fade together.
    target.setOpacity(target.opacity() * std::min(opacity, 1.0));
    target.setRenderHint(QPainter::SmoothPixmapTransform);
    target.drawImage(bounds, picture);
    target.restore();
}

void OffscreenLayer::drawInto(QPainter &target, double opacity)
{
    endPainting();
    drawPicture(target, m_bounds, m_image, opacity);
}

QImage OffscreenLayer::takeImage()
{
    endPainting();
    return std::exchange(m_image, QImage());
}

qreal devicePixelRatio(const QPainter &painter)
{
    // A painter that is not active has no device and counts as ratio 1.
    const QPaintDevice *device = painter.device();
    return device ? device->devicePixelRatioF() : 1.0;
}

} // namespace ombrix::render
