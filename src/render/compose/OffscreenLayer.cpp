#include "render/compose/OffscreenLayer.h"

#include <QPaintDevice>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace ombrix::render {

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
    const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const double idealLowerCount
        = (12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4.0 * lower - 4);
    const int lowerCount = int(std::lround(idealLowerCount));
    std::array<int, 3> sizes {};
    for (int i = 0; i < n; ++i)
        sizes[i] = i < lowerCount ? lower : upper;
    return sizes;
}

// One box pass of radius `r` along a line of `count` premultiplied pixels, `stride`
// apart, from `source` to `target`; pixels beyond the ends count as transparent. The
// mean is taken with a fixed-point reciprocal of the box width instead of divisions.
void boxPass(const quint32 *source, quint32 *target, int count, int stride, int r)
{
    if (r <= 0) {
        for (int i = 0; i < count; ++i)
            target[i * stride] = source[i * stride];
        return;
    }
    constexpr int kShift = 24;
    const qint64 reciprocal = ((qint64(1) << kShift) + r) / (2 * r + 1);
    constexpr qint64 kHalf = qint64(1) << (kShift - 1);
    const auto mean = [reciprocal](qint64 total) { return quint32((total * reciprocal + kHalf) >> kShift); };
    // Channels summed in place: alpha, red, green, blue.
    qint64 a = 0, red = 0, green = 0, blue = 0;
    const auto add = [&](quint32 pixel) {
        a += pixel >> 24;
        red += (pixel >> 16) & 0xff;
        green += (pixel >> 8) & 0xff;
        blue += pixel & 0xff;
    };
    const auto remove = [&](quint32 pixel) {
        a -= pixel >> 24;
        red -= (pixel >> 16) & 0xff;
        green -= (pixel >> 8) & 0xff;
        blue -= pixel & 0xff;
    };
    for (int i = 0; i < std::min(r, count); ++i)
        add(source[i * stride]);
    for (int i = 0; i < count; ++i) {
        if (i + r < count)
            add(source[(i + r) * stride]);
        if (i - r - 1 >= 0)
            remove(source[(i - r - 1) * stride]);
        target[i * stride] = (std::min<quint32>(mean(a), 255) << 24) | (std::min<quint32>(mean(red), 255) << 16)
            | (std::min<quint32>(mean(green), 255) << 8) | std::min<quint32>(mean(blue), 255);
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
    constexpr int kShift = 24;
    const qint64 reciprocal = ((qint64(1) << kShift) + r) / (2 * r + 1);
    constexpr qint64 kHalf = qint64(1) << (kShift - 1);
    const auto mean = [reciprocal](qint64 total) {
        return std::min<quint32>(quint32((total * reciprocal + kHalf) >> kShift), 255);
    };
    // Per column: alpha, red, green, blue.
    std::vector<qint32> sums(size_t(width) * 4, 0);
    const auto addRow = [&](int y, qint32 sign) {
        const quint32 *row = source + qsizetype(y) * stride;
        qint32 *sum = sums.data();
        for (int x = 0; x < width; ++x, sum += 4) {
            const quint32 pixel = row[x];
            sum[0] += sign * qint32(pixel >> 24);
            sum[1] += sign * qint32((pixel >> 16) & 0xff);
            sum[2] += sign * qint32((pixel >> 8) & 0xff);
            sum[3] += sign * qint32(pixel & 0xff);
        }
    };
    for (int y = 0; y < std::min(r, height); ++y)
        addRow(y, 1);
    for (int y = 0; y < height; ++y) {
        if (y + r < height)
            addRow(y + r, 1);
        if (y - r - 1 >= 0)
            addRow(y - r - 1, -1);
        quint32 *out = target + qsizetype(y) * stride;
        const qint32 *sum = sums.data();
        for (int x = 0; x < width; ++x, sum += 4)
            out[x] = (mean(sum[0]) << 24) | (mean(sum[1]) << 16) | (mean(sum[2]) << 8) | mean(sum[3]);
    }
}

} // namespace

void blurImage(QImage &image, double sigma)
{
    if (!(sigma >= 0.25) || image.isNull())
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width();
    const int h = image.height();
    const int stride = int(image.bytesPerLine() / 4);
    auto *pixels = reinterpret_cast<quint32 *>(image.bits());
    std::vector<quint32> scratch(size_t(stride) * size_t(h));
    for (const int size : boxSizesForGaussian(sigma)) {
        const int r = (size - 1) / 2;
        for (int y = 0; y < h; ++y)
            boxPass(pixels + y * stride, scratch.data() + y * stride, w, 1, r);
        boxPassDown(scratch.data(), pixels, w, h, stride, r);
    }
}

QRectF blurBounds(const QRectF &content, double radius, const QPointF &offset)
{
    const double reach = std::max(0.0, radius) * kBlurSigmaPerRadius * kBlurReach + 1;
    return content.united(content.translated(offset).adjusted(-reach, -reach, reach, reach));
}

OffscreenLayer::OffscreenLayer(const QRectF &bounds, qreal devicePixelRatio)
    : m_devicePixelRatio(devicePixelRatio > 0 ? devicePixelRatio : 1)
{
    // Whole device pixels, so the picture lands back on the pixel grid it was drawn on.
    const double left = std::floor(bounds.left() * m_devicePixelRatio);
    const double top = std::floor(bounds.top() * m_devicePixelRatio);
    const double right = std::ceil(bounds.right() * m_devicePixelRatio);
    const double bottom = std::ceil(bounds.bottom() * m_devicePixelRatio);
    m_bounds = QRectF(left / m_devicePixelRatio, top / m_devicePixelRatio, (right - left) / m_devicePixelRatio,
        (bottom - top) / m_devicePixelRatio);
    m_image
        = QImage(std::max(1, int(right - left)), std::max(1, int(bottom - top)), QImage::Format_ARGB32_Premultiplied);
    m_image.setDevicePixelRatio(m_devicePixelRatio);
    m_image.fill(Qt::transparent);
}

OffscreenLayer::~OffscreenLayer() = default;

QPainter &OffscreenLayer::painter()
{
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
        compose.drawImage(offset, shadow);
        compose.drawImage(QPointF(0, 0), m_image);
    }
    m_image = std::move(combined);
}

void OffscreenLayer::drawInto(QPainter &target, double opacity)
{
    endPainting();
    if (!(opacity > 0))
        return;
    target.save();
    target.setOpacity(target.opacity() * std::min(opacity, 1.0));
    target.setRenderHint(QPainter::SmoothPixmapTransform);
    target.drawImage(m_bounds, m_image);
    target.restore();
}

QImage OffscreenLayer::takeImage()
{
    endPainting();
    return std::exchange(m_image, QImage());
}

qreal devicePixelRatio(const QPainter &painter)
{
    const QPaintDevice *device = painter.device();
    return device ? device->devicePixelRatioF() : 1.0;
}

} // namespace ombrix::render
