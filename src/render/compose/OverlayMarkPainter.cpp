/*
 * Paints click, tap, long-press and swipe marks onto a painter and reports the rectangles they can
 * touch. Press and click marks become lists of layers, each placed by a fraction of the area,
 * enlarged by the caller's scale and drawn by paintMarkLayer; swipes have a path of their own.
 * Plain layers are drawn directly, while blurred or shadowed ones are made in an offscreen picture
 * that goes through one process-wide cache. The bounds functions walk the same layers and geometry
 * as the painting ones, so a change to one side has to be made on the other.
 */
#include "render/compose/OverlayMarkPainter.h"

#include "model/CursorHighlightGeometry.h"
#include "render/compose/OffscreenLayer.h"

#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <utility>

namespace ombrix::render {

using model::OverlayMarkLayer;

namespace {

QPen strokePen(const QColor &color, double width, Qt::PenCapStyle cap, Qt::PenJoinStyle join)
{
    QPen pen(color, width, Qt::SolidLine, cap, join);
    // Qt measures the limit from the join point, half the diagonal used above.
    pen.setMiterLimit(model::kCursorStrokeMiterLimit / 2);
    return pen;
}

// Leaves its pen and brush set on the painter, so callers drawing on a shared painter save and
// restore around it. A ring's line is centred on the circle's edge, so half of its width falls
// outside the diameter.
void drawShape(QPainter &painter, const QPointF &centre, const OverlayMarkLayer &layer, const QColor &color)
{
    const double diameter = std::max(0.0, layer.diameter);
    if (layer.shape == OverlayMarkLayer::Shape::ring) {
        painter.setPen(strokePen(color, layer.lineWidth, Qt::FlatCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
    }
    painter.drawEllipse(centredSquare(centre, diameter));
}

QRectF shapeBounds(const QPointF &centre, const OverlayMarkLayer &layer)
{
    const double stroke = layer.shape == OverlayMarkLayer::Shape::ring ? std::max(0.0, layer.lineWidth) : 0.0;
    return centredSquare(centre, std::max(0.0, layer.diameter) + stroke + 2);
}

QPointF placed(const QPointF &fraction, const QRectF &area)
{
    return QPointF(area.left() + fraction.x() * area.width(), area.top() + fraction.y() * area.height());
}

// Works on its own copy of the layer. A scale below 1 counts as 1, so marks grow with the scale
// but never shrink: a layer at 1.2 becomes 2.4 for scale 2 and stays 1.2 for scale 0.5.
OverlayMarkLayer scaled(OverlayMarkLayer layer, double scale)
{
    layer.scale *= std::max(1.0, scale);
    return layer;
}

// Every kind other than a long press gets the tap layers; callers branch off swipes before coming
// here.
QList<OverlayMarkLayer> pressLayers(const model::InteractionMark &mark)
{
    return mark.kind == model::CursorInteraction::Kind::longPress ? model::longPressLayers(mark.progress)
                                                                  : model::tapPressLayers(mark.progress);
}

// Where the unscaled layer can leave paint, blur and shadow included.
QRectF pictureBounds(const QPointF &centre, const OverlayMarkLayer &layer)
{
    QRectF bounds = shapeBounds(centre, layer);
    if (layer.blurRadius > 0)
        bounds = blurBounds(bounds, layer.blurRadius);
    // Grown after the blur because makeMarkLayer adds the shadow to the already blurred shape, so
    // the two reaches add up.
    if (layer.shadowAlpha > 0)
        bounds = blurBounds(bounds, layer.shadowRadius);
    return bounds;
}

} // namespace

// Scales the size about the centre, as the painting does. A layer scale below 1 is taken as 1,
// which gives a rectangle larger than the paint, never a smaller one.
QRectF markLayerBounds(const QPointF &centre, const OverlayMarkLayer &layer)
{
    const QRectF bounds = pictureBounds(centre, layer);
    const double scale = std::max(1.0, layer.scale);
    const QSizeF size = bounds.size() * scale;
    return QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size);
}

// The layer's opacity is left out because it is applied when the picture is drawn, so a fading
// layer can reuse one picture. Its scale enters only through the ratio. Anything new that alters
// the picture's pixels must be added here, or a stale picture would be returned.
MarkLayerKey markLayerKey(const QPointF &centre, const OverlayMarkLayer &layer, const QColor &color, qreal ratio)
{
    const QColor fill = withAlpha(color, layer.colorAlpha);
    const QColor shadow = withAlpha(color, layer.shadowAlpha);
    return { layer.shape, layer.diameter, layer.lineWidth, fill.rgba64(), layer.blurRadius, layer.shadowAlpha,
        shadow.rgba64(), layer.shadowRadius, ratio, centre.x(), centre.y() };
}

PictureCache<MarkLayerKey> &markLayerCache()
{
    // A picture comes back while its mark stays in place and its layer stays alike
    // (a bounce's halo, a dot once it has landed), or at the same place and moment of
    // a mark again: the pictures of the last marks drawn are enough.
    static PictureCache<MarkLayerKey> cache(kMarkLayerCacheBytes);
    return cache;
}

namespace {

// The blurred or shadowed layer drawn afresh, and the bounds it is drawn over.
std::pair<QRectF, QImage> makeMarkLayer(
    const QPointF &centre, const OverlayMarkLayer &layer, const QColor &color, qreal ratio)
{
    const QColor fill = withAlpha(color, layer.colorAlpha);
    OffscreenLayer offscreen(pictureBounds(centre, layer), ratio);
    drawShape(offscreen.painter(), centre, layer, fill);
    if (layer.blurRadius > 0)
        offscreen.blur(layer.blurRadius);
    if (layer.shadowAlpha > 0)
        offscreen.addShadow(withAlpha(color, layer.shadowAlpha), layer.shadowRadius);
    const QRectF drawn = offscreen.bounds();
    return { drawn, offscreen.takeImage() };
}

// Whether the key holds every value the layer's picture is made from exactly: colours
// kept as 16-bit components, and numbers that order.
bool cacheable(const MarkLayerKey &key, const QColor &color)
{
    const double values[] = { key.diameter, key.lineWidth, key.blurRadius, key.shadowAlpha, key.shadowRadius, key.ratio,
        key.centreX, key.centreY };
    return color.spec() == QColor::Rgb
        && std::all_of(std::begin(values), std::end(values), [](double v) { return std::isfinite(v); });
}

} // namespace

void paintMarkLayer(QPainter &painter, const QPointF &centre, const OverlayMarkLayer &layer, const QColor &color)
{
    const QColor fill = withAlpha(color, layer.colorAlpha);
    // The negated comparisons also reject NaN, which a plain "<= 0" would let through. A fill with
    // zero alpha skips the layer's shadow too.
    if (fill.alpha() == 0 || !(layer.opacity > 0) || !(layer.diameter > 0) || !(layer.scale > 0))
        return;
    painter.save();
    if (layer.scale != 1) {
        // Moves the centre to the origin, scales, then moves back, so the layer grows about its
        // own centre instead of sliding away from the mark.
        painter.translate(centre);
        painter.scale(layer.scale, layer.scale);
        painter.translate(-centre);
    }
    if (layer.blurRadius <= 0 && layer.shadowAlpha <= 0) {
        painter.setOpacity(painter.opacity() * std::min(layer.opacity, 1.0));
        drawShape(painter, centre, layer, fill);
    } else {
        // The marks of a take animate alike and a still mark repeats its layers: each
        // picture is made once (the layer's opacity is applied as it is drawn).
        const qreal ratio = devicePixelRatio(painter) * std::max(1.0, layer.scale);
        const MarkLayerKey key = markLayerKey(centre, layer, color, ratio);
        PictureCache<MarkLayerKey> &cache = markLayerCache();
        const bool keep = cacheable(key, color);
        // Shared ownership keeps the picture alive until it is drawn, whatever the cache drops
        // meanwhile.
        std::shared_ptr<const QImage> picture = keep ? cache.find(key) : nullptr;
        QRectF bounds;
        if (!picture) {
            auto [drawn, image] = makeMarkLayer(centre, layer, color, ratio);
            bounds = drawn;
            picture = std::make_shared<const QImage>(std::move(image));
            if (keep)
                picture = cache.insert(key, std::move(picture));
        } else {
            // The cache holds only the image, so its rectangle is worked out again from the same
            // bounds and ratio makeMarkLayer used. The two must agree, or a reused picture would
            // land shifted or stretched.
            bounds = OffscreenLayer::alignedBounds(pictureBounds(centre, layer), ratio);
        }
        OffscreenLayer::drawPicture(painter, bounds, *picture, layer.opacity);
    }
    painter.restore();
}

QRectF swipeBrushBounds(
    const QPointF &start, const QPointF &end, const model::SwipeBrushProgress &progress, double scale)
{
    const double k = std::max(1.0, scale);
    const QPointF head = start + (end - start) * progress.drawnFraction;
    // A swipe to the left or upward gives a negative width or height; without normalising, the
    // outward adjustment below would shrink the rectangle instead of growing it.
    const QRectF line = QRectF(start, head).normalized();
    // Half of the wider of glow line and head disc, since both are centred on the path, with 2
    // units to spare.
    const double reach = std::max(model::kSwipeGlowWidth, model::kSwipeHeadDiameter) * k / 2 + 2;
    return blurBounds(line.adjusted(-reach, -reach, reach, reach), model::kSwipeGlowBlurRadius * k);
}

// Draws the blurred glow first, then the sharp white core and the head disc over it. The path ends
// at the drawn fraction: from x 100 to 500 at 0.25, the head is at 200. The fade is multiplied
// into each colour's alpha.
void paintSwipeBrush(QPainter &painter, const QPointF &start, const QPointF &end,
    const model::SwipeBrushProgress &progress, double scale)
{
    if (!(progress.fade > 0))
        return;
    const double k = std::max(1.0, scale);
    const QPointF head = start + (end - start) * progress.drawnFraction;
    QPainterPath stroke(start);
    stroke.lineTo(head);

    OffscreenLayer glow(swipeBrushBounds(start, end, progress, k), devicePixelRatio(painter));
    glow.painter().setPen(strokePen(withAlpha(model::interactionMarkColor(), model::kSwipeGlowAlpha * progress.fade),
        model::kSwipeGlowWidth * k, Qt::RoundCap, Qt::RoundJoin));
    glow.painter().drawPath(stroke);
    glow.blur(model::kSwipeGlowBlurRadius * k);
    glow.drawInto(painter);

    painter.save();
    painter.setPen(strokePen(withAlpha(Qt::white, model::kSwipeCoreAlpha * progress.fade), model::kSwipeCoreWidth * k,
        Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(stroke);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(Qt::white, model::kSwipeHeadAlpha * progress.fade));
    painter.drawEllipse(centredSquare(head, model::kSwipeHeadDiameter * k));
    painter.restore();
}

void paintClickMark(QPainter &painter, const model::ClickMark &mark, const QRectF &area, double scale)
{
    const QPointF centre = placed(mark.point, area);
    for (const OverlayMarkLayer &layer : model::clickRingLayers(mark.style, mark.progress))
        paintMarkLayer(painter, centre, scaled(layer, scale), mark.color);
}

// Uniting with the initial null rectangle yields the other one, so the first layer sets the
// bounds, and a mark without layers returns a null rectangle.
QRectF clickMarkBounds(const model::ClickMark &mark, const QRectF &area, double scale)
{
    QRectF bounds;
    const QPointF centre = placed(mark.point, area);
    for (const OverlayMarkLayer &layer : model::clickRingLayers(mark.style, mark.progress))
        bounds = bounds.united(markLayerBounds(centre, scaled(layer, scale)));
    return bounds;
}

void paintInteractionMark(QPainter &painter, const model::InteractionMark &mark, const QRectF &area, double scale)
{
    if (mark.kind == model::CursorInteraction::Kind::swipe) {
        paintSwipeBrush(painter, placed(mark.start, area), placed(mark.end, area), mark.swipe, scale);
        return;
    }
    const QColor color = model::interactionMarkColor();
    for (const OverlayMarkLayer &layer : pressLayers(mark))
        paintMarkLayer(painter, placed(mark.start, area), scaled(layer, scale), color);
}

// Takes the same swipe or press branch as paintInteractionMark; a press uses only the mark's start
// point.
QRectF interactionMarkBounds(const model::InteractionMark &mark, const QRectF &area, double scale)
{
    if (mark.kind == model::CursorInteraction::Kind::swipe)
        return swipeBrushBounds(placed(mark.start, area), placed(mark.end, area), mark.swipe, scale);
    QRectF bounds;
    for (const OverlayMarkLayer &layer : pressLayers(mark))
        bounds = bounds.united(markLayerBounds(placed(mark.start, area), scaled(layer, scale)));
    return bounds;
}

} // namespace ombrix::render
