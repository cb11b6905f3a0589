/*
 * Drawing helpers for rounded shapes, drop shadows, masks, and cropped or resized pictures. Most
 * draw through the caller's painter and restore its state afterwards; the others return a new
 * image, null when the requested size is empty. Shadows are taken from a process-wide,
 * mutex-guarded cache of blurred templates and stretched to the rectangle, or blurred afresh when
 * the rectangle is too small for that. Cropped placement maps fractions to source pixels first and
 * then draws just the part that can land on the device.
 */
#include "render/compose/ImageBlocks.h"

#include "media/Frame.h"
#include "media/Scaler.h"
#include "render/compose/OffscreenLayer.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ombrix::render {

namespace {

// NaN would pass through std::clamp, so every non-finite value becomes 0, infinity included.
double unit(double value)
{
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
}

// How many device pixels one logical unit of `painter` covers.
double deviceScale(const QPainter &painter)
{
    const QTransform &transform = painter.deviceTransform();
    // The root of the area factor ignores rotation and mirroring; an uneven scale of 2 by 8 counts
    // as 4. Callers divide by the result, hence the fallback to 1.
    const double scale = std::sqrt(std::abs(transform.determinant()));
    return scale > 0 && std::isfinite(scale) ? scale : 1.0;
}

// A rounded rectangle's shadow picture in device pixels: the shape inset by `reach`
// from each side of a square of 2 x corner + 2 pixels, blurred. Its corners are
// `corner` pixels square; the two pixels between them are flat along the edge.
struct ShadowTemplate {
    // Opaque black before blurring; the opacity is applied when it is drawn, so one template
    // serves every opacity.
    QImage image;
    // Margin around the shape that leaves room for the blur to fade out.
    int reach = 0;
    int corner = 0;
};

ShadowTemplate makeShadowTemplate(double radiusPixels, double sigmaPixels)
{
    ShadowTemplate shadow;
    shadow.reach = int(std::ceil(kBlurReach * sigmaPixels)) + 1;
    // A corner holds the margin outside the shape, the curve, and the same reach inside it, beyond
    // which the curve no longer affects the blur. With radius 10 and reach 7 the corner is 24
    // pixels, the side 50 and the shape 36.
    shadow.corner = int(std::ceil(radiusPixels)) + 2 * shadow.reach;
    const int side = 2 * shadow.corner + 2;
    shadow.image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, which would otherwise show through around the shape.
    shadow.image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before blurImage() works on the same pixels.
        QPainter painter(&shadow.image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(
            roundedRectPath(
                QRectF(shadow.reach, shadow.reach, side - 2 * shadow.reach, side - 2 * shadow.reach), radiusPixels),
            Qt::black);
    }
    blurImage(shadow.image, sigmaPixels);
    return shadow;
}

// Returns a copy that shares its pixels with the cache, so it stays valid after the cache is
// cleared.
ShadowTemplate shadowTemplate(double radiusPixels, double sigmaPixels)
{
    static QMutex mutex;
    static QHash<QPair<qint64, qint64>, ShadowTemplate> cache;
    // A sixteenth of a pixel is below anything the eye can tell apart.
    const QPair<qint64, qint64> key { qint64(std::lround(radiusPixels * 16)), qint64(std::lround(sigmaPixels * 16)) };
    {
        // The lock is not held while a template is made, so a slow blur does not hold up other
        // threads. Two threads may make the same template at once; the later insert replaces an
        // equal picture.
        QMutexLocker lock(&mutex);
        const auto found = cache.constFind(key);
        if (found != cache.constEnd())
            return *found;
    }
    // Built from the rounded key, not the arguments, so the picture does not depend on which
    // caller came first.
    ShadowTemplate made = makeShadowTemplate(key.first / 16.0, key.second / 16.0);
    QMutexLocker lock(&mutex);
    // Bounds the memory by dropping everything at 32 entries; templates still in use are made
    // again on demand.
    if (cache.size() >= 32)
        cache.clear();
    cache.insert(key, made);
    return made;
}

// A transparent premultiplied canvas, or a null image for no size or no memory.
QImage transparentCanvas(QSize size)
{
    if (size.isEmpty())
        return {};
    QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
    if (!canvas.isNull())
        canvas.fill(Qt::transparent);
    return canvas;
}

} // namespace

QColor srgbColor(double red, double green, double blue, double alpha)
{
    return QColor::fromRgbF(float(unit(red)), float(unit(green)), float(unit(blue)), float(unit(alpha)));
}

QColor srgbColor(const model::VideoOverlayClip::BorderColor &color)
{
    return srgbColor(color.red, color.green, color.blue, color.alpha);
}

QPainterPath roundedRectPath(const QRectF &rect, double radius)
{
    QPainterPath path;
    const QRectF r = rect.normalized();
    // A radius over half the shorter side is cut down: 30 on a 100 x 40 rectangle becomes 20. A
    // non-finite radius gives square corners.
    const double limit = std::min(r.width(), r.height()) / 2;
    const double clamped = std::isfinite(radius) ? std::clamp(radius, 0.0, std::max(0.0, limit)) : 0.0;
    if (clamped > 0)
        path.addRoundedRect(r, clamped, clamped);
    else
        path.addRect(r);
    return path;
}

void fillRoundedRect(QPainter &painter, const QColor &color, const QRectF &rect, double radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedRectPath(rect, radius), color);
    painter.restore();
}

// Radius, blur and offset are in the painter's logical units. The template is made in device
// pixels, so it is as sharp as the target, and its measures are divided by the scale again for
// placement.
void drawDropShadow(
    QPainter &painter, const QRectF &rect, double radius, double opacity, double blur, const QPointF &offset)
{
    if (!(opacity > 0) || rect.isEmpty() || !rect.isValid())
        return;
    const double scale = deviceScale(painter);
    const double blurUnits = std::isfinite(blur) ? std::max(0.0, blur) : 0.0;
    const double radiusUnits
        = std::isfinite(radius) ? std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2) : 0.0;
    const ShadowTemplate shadow = shadowTemplate(radiusUnits * scale, blurUnits * kBlurSigmaPerRadius * scale);

    const QRectF shape = rect.translated(offset);
    const double reach = shadow.reach / scale;
    const double corner = shadow.corner / scale;
    const QRectF outer = shape.adjusted(-reach, -reach, reach, reach);
    painter.save();
    // Multiplies into the painter's own opacity so that a fade set by the caller still applies.
    painter.setOpacity(painter.opacity() * std::min(opacity, 1.0));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Neighbouring pieces share edges that may fall inside a pixel; antialiasing would blend both
    // partly there and leave visible seams.
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Below two corners in either direction the corner pieces would overlap. At exactly two, the
    // middle piece has no size and is skipped in the loop.
    if (outer.width() >= 2 * corner && outer.height() >= 2 * corner) {
        // Nine pieces: fixed corners, edges and middle stretched from the flat centre.
        const double c = shadow.corner;
        // The centre of the picture, between its two flat pixels. For a corner of 24 those are
        // pixels 24 and 25, and the source runs from 24.5 to 25.5, so smooth sampling stays off
        // the corners.
        const double mid = c + 1;
        const double xs[] = { outer.left(), outer.left() + corner, outer.right() - corner, outer.right() };
        const double ys[] = { outer.top(), outer.top() + corner, outer.bottom() - corner, outer.bottom() };
        const QRectF sources[3]
            = { QRectF(0, 0, c, c), QRectF(mid - 0.5, mid - 0.5, 1, 1), QRectF(c + 2, c + 2, c, c) };
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column) {
                const QRectF target(QPointF(xs[column], ys[row]), QPointF(xs[column + 1], ys[row + 1]));
                if (target.width() <= 0 || target.height() <= 0)
                    continue;
                const QRectF source(
                    sources[column].left(), sources[row].top(), sources[column].width(), sources[row].height());
                painter.drawImage(target, shadow.image, source);
            }
        }
    } else {
        // Too small for the template: the shape is drawn at its real size and blurred as a whole,
        // because the blurs of opposite edges run into each other.
        OffscreenLayer layer(outer, scale);
        layer.painter().fillPath(roundedRectPath(shape, radiusUnits), Qt::black);
        layer.blur(blurUnits);
        layer.drawInto(painter);
    }
    painter.restore();
}

// The rectangle is in canvas pixels, and whatever falls outside the canvas is cut off. Without a
// visible shadow the result is a fully transparent canvas.
QImage dropShadowImage(
    const QRectF &rect, double radius, double opacity, double blur, const QPointF &offset, QSize canvasSize)
{
    QImage canvas = transparentCanvas(canvasSize);
    if (canvas.isNull())
        return {};
    QPainter painter(&canvas);
    drawDropShadow(painter, rect, radius, opacity, blur, offset);
    return canvas;
}

// Keeps the image where the mask has alpha; the mask's colours do not matter. Both are placed
// unscaled at the top-left corner.
QImage maskedImage(const QImage &image, const QImage &mask, QSize canvasSize)
{
    QImage canvas = transparentCanvas(canvasSize);
    QImage cut = transparentCanvas(canvasSize);
    if (canvas.isNull() || cut.isNull())
        return {};
    QPainter painter(&canvas);
    painter.drawImage(QPointF(0, 0), image);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    {
        // The mask is first laid on a transparent layer of the full canvas size. DestinationIn
        // changes only the area the source covers, so a smaller mask drawn directly would leave
        // the image standing outside it.
        QPainter maskPainter(&cut);
        maskPainter.drawImage(QPointF(0, 0), mask);
    }
    painter.drawImage(QPointF(0, 0), cut);
    return canvas;
}

void drawImageInShape(QPainter &painter, const QImage &image, const QRectF &target, const QPainterPath &shape)
{
    if (image.isNull() || target.isEmpty())
        return;
    const double ratio = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1.0;
    const QSizeF logical = QSizeF(image.size()) / ratio;
    // Filling with the image as a brush gives the shape antialiased edges. A texture brush
    // repeats, so a shape reaching past the target would show the image again there.
    QBrush brush(image);
    QTransform placement;
    placement.translate(target.left(), target.top());
    placement.scale(target.width() / logical.width(), target.height() / logical.height());
    // The brush draws the image at its own device pixel ratio; undo it so the
    // transform alone places the image.
    placement.scale(1 / ratio, 1 / ratio);
    brush.setTransform(placement);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillPath(shape, brush);
    painter.restore();
}

void drawImageInRowBands(QPainter &painter, const QRectF &target, const QImage &image, const QRectF &source)
{
    constexpr int kBandRows = 64;
    const QTransform &m = painter.transform();
    // Bands meet without gaps or overlap only if their edges fall on device pixel edges, so a
    // scaled, rotated or fractionally shifted painter draws in one go.
    const bool wholePixels
        = m.type() <= QTransform::TxTranslate && m.dx() == std::round(m.dx()) && m.dy() == std::round(m.dy());
    const QRect rows = target.toAlignedRect();
    if (!wholePixels || rows.height() <= kBandRows) {
        painter.drawImage(target, image, source);
        return;
    }
    // Every band draws the same target and source and differs only in its clip, so the sampling
    // does not shift between bands. 150 rows take three bands; the last reaches past the target,
    // where nothing is drawn.
    for (int y = rows.top(); y <= rows.bottom(); y += kBandRows) {
        painter.save();
        painter.setClipRect(QRect(rows.left(), y, rows.width(), kBandRows), Qt::IntersectClip);
        painter.drawImage(target, image, source);
        painter.restore();
    }
}

// The crop is in fractions of the image. A missing crop, or one without a positive size, gives the
// whole image.
QRectF cropSourceRect(QSizeF imageSize, const std::optional<QRectF> &crop)
{
    QRectF source(QPointF(0, 0), imageSize);
    if (!crop || !(crop->width() > 0) || !(crop->height() > 0))
        return source;
    const double w = imageSize.width();
    const double h = imageSize.height();
    QRectF region(w * crop->x(), h * crop->y(), w * crop->width(), h * crop->height());
    // Keeps at least one pixel to sample. On a width of 1000, a crop at 0.9995 with width 0.0001
    // starts at 999.5, is moved to 999 and becomes 1 wide. setLeft() keeps the right edge, so the
    // width has to be set after it.
    if (region.width() < 1)
        region.setLeft(std::clamp(region.left(), 0.0, std::max(0.0, w - 1))), region.setWidth(1);
    if (region.height() < 1)
        region.setTop(std::clamp(region.top(), 0.0, std::max(0.0, h - 1))), region.setHeight(1);
    return region;
}

void placeCroppedImage(QPainter &painter, const QImage &image, const QRectF &target, const std::optional<QRectF> &crop)
{
    if (image.isNull() || !(target.width() > 0) || !(target.height() > 0))
        return;
    const QRectF source = cropSourceRect(QSizeF(image.size()), crop);
    // Only the part of the target that lands on the device.
    QRectF visible = target;
    if (const QPaintDevice *device = painter.device()) {
        const QRectF deviceRect(0, 0, device->width(), device->height());
        bool invertible = false;
        // A transform without an inverse cannot be mapped back, and the whole target is then kept.
        const QTransform toLogical = painter.deviceTransform().inverted(&invertible);
        if (invertible)
            visible = target.intersected(toLogical.mapRect(QRectF(
                deviceRect.topLeft() * device->devicePixelRatioF(), deviceRect.size() * device->devicePixelRatioF())));
    }
    if (visible.isEmpty())
        return;
    const double sx = source.width() / target.width();
    const double sy = source.height() / target.height();
    // Cuts the source in the same proportion as the target, so the picture does not shift. With
    // 1000 source pixels on a target from -500 to 1500 and a visible part from 0 to 800, the
    // source starts at 250 and is 400 wide.
    const QRectF visibleSource(source.left() + (visible.left() - target.left()) * sx,
        source.top() + (visible.top() - target.top()) * sy, visible.width() * sx, visible.height() * sy);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(visible, image, visibleSource);
    painter.restore();
}

QRectF aspectRect(model::VideoOverlayClip::MediaKind kind, QSizeF imageSize, const QRectF &target)
{
    if (!(imageSize.width() > 0) || !(imageSize.height() > 0) || !(target.width() > 0) || !(target.height() > 0))
        return target;
    const double sx = target.width() / imageSize.width();
    const double sy = target.height() / imageSize.height();
    // Video covers the target and may stick out, other media fit inside it. For 1600 x 900 in 400
    // x 400, video becomes about 711 x 400 and a picture 400 x 225.
    const double scale = kind == model::VideoOverlayClip::MediaKind::video ? std::max(sx, sy) : std::min(sx, sy);
    QRectF result(0, 0, imageSize.width() * scale, imageSize.height() * scale);
    result.moveCenter(target.center());
    return result;
}

QImage scaledImage(const QImage &image, QSize size)
{
    if (image.isNull() || size.isEmpty())
        return {};
    const QImage source = image.format() == QImage::Format_ARGB32_Premultiplied
        ? image
        : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Qt scales while both sides stay above half the source; if either shrinks to half or less,
    // the scaler below takes over. From 1000 x 1000, 600 x 600 stays here and 500 x 600 does not.
    if (size.width() * 2 > source.width() && size.height() * 2 > source.height())
        return source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Premultiplied pixels average correctly; libswscale keeps alpha as a channel.
    try {
        media::Scaler scaler({ media::Scaler::Quality::Smooth, 1 });
        media::Frame frame = media::Frame::video(size, media::PixelFormat::Bgra);
        scaler.convert(source.constBits(), int(source.bytesPerLine()), source.size(), media::PixelFormat::Bgra, frame);
        QImage result(size, QImage::Format_ARGB32_Premultiplied);
        if (result.isNull())
            return {};
        // Copied row by row because the frame and the image may pad their rows differently; a
        // pixel takes 4 bytes in both.
        for (int y = 0; y < size.height(); ++y)
            std::memcpy(
                result.scanLine(y), frame.data(0) + qsizetype(y) * frame.bytesPerLine(0), size_t(size.width()) * 4);
        return result;
    } catch (const std::exception &) {
        // A scaler failure does not reach the caller, who still gets a picture of the requested
        // size.
        return source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
}

} // namespace ombrix::render
