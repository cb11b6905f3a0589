#include "render/compose/CursorHighlightPainter.h"

#include "model/CursorHighlightGeometry.h"
#include "render/compose/OffscreenLayer.h"
#include "render/compose/SymbolPicture.h"

#include <QCache>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace ombrix::render {

using editor::CursorHighlightPlan;

namespace {

QPen outlinePen(const QColor &color, double width)
{
    QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    // Qt measures the limit from the join point, half the diagonal the limit counts.
    pen.setMiterLimit(model::kCursorStrokeMiterLimit / 2);
    return pen;
}

// --- Elements of a look ------------------------------------------------------------------
// Each element is drawn centred on the point (0, 0); bounds hold its blurs and shadows.

QRectF arrowBounds()
{
    const model::CursorArrowGeometry arrow = model::cursorArrowGeometry({});
    const double stroke = arrow.outlineWidth / 2 + 1;
    return blurBounds(arrow.frame.adjusted(-stroke, -stroke, stroke, stroke), arrow.shadowRadius, arrow.shadowOffset);
}

void paintArrow(OffscreenLayer &layer)
{
    // The point (0, 0) is the pointer, where the tip goes.
    const model::CursorArrowGeometry arrow = model::cursorArrowGeometry({});
    const QPainterPath outline = model::cursorPointerShape(arrow.frame);
    QPainter &p = layer.painter();
    p.strokePath(outline, outlinePen(withAlpha(Qt::white, arrow.outlineAlpha), arrow.outlineWidth));
    p.fillPath(outline, withAlpha(Qt::black, arrow.fillAlpha));
    p.strokePath(outline, outlinePen(withAlpha(Qt::black, arrow.innerStrokeAlpha), arrow.innerStrokeWidth));
    layer.addShadow(withAlpha(Qt::black, arrow.shadowAlpha), arrow.shadowRadius, arrow.shadowOffset);
}

QRectF symbolBounds()
{
    return blurBounds(centredSquare({}, model::kCursorInteractionSymbolSize), model::kCursorInteractionShadowRadius,
        model::kCursorInteractionShadowOffset);
}

void paintInteractionSymbol(OffscreenLayer &layer, const QString &symbol, qreal ratio)
{
    const int side = int(model::kCursorInteractionSymbolSize);
    const QImage image = SymbolPicture::image(symbol, QSize(side, side), Qt::white, ratio);
    if (image.isNull())
        return;
    layer.painter().drawImage(centredSquare({}, side), image);
    layer.addShadow(withAlpha(Qt::black, model::kCursorInteractionShadowAlpha), model::kCursorInteractionShadowRadius,
        model::kCursorInteractionShadowOffset);
}

QRectF ringBounds(const model::CursorRingStyle &ring)
{
    const model::CursorRingGeometry geometry = model::cursorRingGeometry(ring.size);
    return blurBounds(centredSquare({}, geometry.haloDiameter + geometry.haloLineWidth + 2), geometry.haloBlurRadius)
        .united(blurBounds(centredSquare({}, geometry.ringDiameter + 2), geometry.ringShadowRadius));
}

// Halo and ring, composited together into one picture.
void paintRing(OffscreenLayer &layer, const model::CursorRingStyle &ring, qreal ratio)
{
    const model::CursorRingGeometry geometry = model::cursorRingGeometry(ring.size);
    if (!(geometry.ringDiameter > 0))
        return;
    OffscreenLayer halo(layer.bounds(), ratio);
    halo.painter().setPen(outlinePen(withAlpha(ring.color, geometry.haloAlpha), geometry.haloLineWidth));
    halo.painter().setBrush(Qt::NoBrush);
    halo.painter().drawEllipse(centredSquare({}, geometry.haloDiameter));
    halo.blur(geometry.haloBlurRadius);
    halo.drawInto(layer.painter());

    // The border lies inside the ring's diameter.
    OffscreenLayer border(blurBounds(centredSquare({}, geometry.ringDiameter + 2), geometry.ringShadowRadius), ratio);
    border.painter().setPen(outlinePen(withAlpha(ring.color, geometry.ringAlpha), geometry.ringLineWidth));
    border.painter().setBrush(Qt::NoBrush);
    border.painter().drawEllipse(centredSquare({}, geometry.ringDiameter - geometry.ringLineWidth));
    border.addShadow(withAlpha(ring.color, geometry.ringShadowAlpha), geometry.ringShadowRadius);
    border.drawInto(layer.painter());
}

QRectF iconDiscBounds()
{
    return blurBounds(centredSquare({}, model::kCursorIconDiscDiameter + 2), model::kCursorIconShadowRadius,
        model::kCursorIconShadowOffset);
}

void paintIconDisc(OffscreenLayer &layer, const QString &symbol, const QColor &color, qreal ratio)
{
    const QRectF disc = centredSquare({}, model::kCursorIconDiscDiameter);
    OffscreenLayer back(layer.bounds(), ratio);
    back.painter().setPen(Qt::NoPen);
    back.painter().setBrush(withAlpha(color, model::kCursorIconDiscAlpha));
    back.painter().drawEllipse(disc);
    back.addShadow(withAlpha(Qt::black, model::kCursorIconShadowAlpha), model::kCursorIconShadowRadius,
        model::kCursorIconShadowOffset);
    QPainter &p = layer.painter();
    back.drawInto(p);

    const int side = int(model::kCursorIconSymbolSize);
    const QImage image = SymbolPicture::image(symbol, QSize(side, side), Qt::white, ratio);
    if (!image.isNull())
        p.drawImage(centredSquare({}, side), image);

    p.setPen(outlinePen(withAlpha(Qt::white, model::kCursorIconOutlineAlpha), model::kCursorIconOutlineWidth));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(disc);
}

// --- Pictures of the elements ------------------------------------------------------------
// An element looks the same wherever it is drawn, so it is drawn once per look and
// pixel ratio and then only placed. Pictures are placed on whole device pixels, which
// keeps them sharp; the placement is off the exact point by at most half a device
// pixel.

struct LookPicture {
    QImage image; // at the pixel ratio it was made for
    QRectF bounds; // logical, relative to the element's centre
};

enum class Element { arrow, symbol, ring, iconDisc };

// The picture of an element, made on first use and kept in a small process-wide
// cache (the preview and several export workers draw at once). `ratio` is the device
// pixel ratio times the look's scale, so a zoomed look is drawn from its vectors at
// the size it lands at.
LookPicture elementPicture(Element element, const CursorHighlightPlan &plan, qreal ratio)
{
    static QMutex mutex;
    static QCache<QString, LookPicture> cache(96);
    const QString colour = QString::number(plan.ring.color.rgba64(), 16);
    QString key;
    switch (element) {
    case Element::arrow:
        key = QStringLiteral("arrow");
        break;
    case Element::symbol:
        key = QStringLiteral("symbol:") + plan.interactionSymbol.value_or(QString());
        break;
    case Element::ring:
        key = QStringLiteral("ring:%1:%2").arg(colour).arg(plan.ring.size);
        break;
    case Element::iconDisc:
        key = QStringLiteral("icon:%1:%2").arg(colour, plan.iconSymbol);
        break;
    }
    key += QStringLiteral("@%1").arg(ratio);
    {
        QMutexLocker lock(&mutex);
        if (const LookPicture *cached = cache.object(key))
            return *cached;
    }

    QRectF bounds;
    switch (element) {
    case Element::arrow:
        bounds = arrowBounds();
        break;
    case Element::symbol:
        bounds = symbolBounds();
        break;
    case Element::ring:
        bounds = ringBounds(plan.ring);
        break;
    case Element::iconDisc:
        bounds = iconDiscBounds();
        break;
    }
    OffscreenLayer layer(bounds, ratio);
    switch (element) {
    case Element::arrow:
        paintArrow(layer);
        break;
    case Element::symbol:
        paintInteractionSymbol(layer, plan.interactionSymbol.value_or(QString()), ratio);
        break;
    case Element::ring:
        paintRing(layer, plan.ring, ratio);
        break;
    case Element::iconDisc:
        paintIconDisc(layer, plan.iconSymbol, plan.ring.color, ratio);
        break;
    }
    LookPicture picture { QImage(), layer.bounds() };
    picture.image = layer.takeImage();
    QMutexLocker lock(&mutex);
    cache.insert(key, new LookPicture(picture));
    return picture;
}

// The elements of a look, back to front: the pointer mark (when asked for and the plan
// draws one), then the ring or the icon disc; only those of `layers`.
QList<Element> lookElements(const CursorHighlightPlan &plan, bool withPointerMark, CursorHighlightLayers layers)
{
    QList<Element> elements;
    const bool underRing = plan.pointerMarkUnderRing();
    const bool markWanted
        = layers == CursorHighlightLayers::all || (layers == CursorHighlightLayers::pointerMarkUnderRing) == underRing;
    if (withPointerMark && plan.drawsPointerMark && markWanted)
        elements.append(plan.interactionSymbol ? Element::symbol : Element::arrow);
    if (layers == CursorHighlightLayers::pointerMarkUnderRing)
        return elements;
    if (plan.drawsRing())
        elements.append(Element::ring);
    if (plan.drawsIconDisc())
        elements.append(Element::iconDisc);
    return elements;
}

// The picture scale of a look drawn `scale` times its size: quantised, so that a
// zoom in motion reuses a handful of pictures.
double pictureScale(double scale)
{
    return std::max(1.0, std::round(scale * 8) / 8);
}

// Where a picture centred on `centre` goes at `scale`, its corner on a whole device
// pixel.
QRectF snappedTarget(const LookPicture &picture, const QPointF &centre, qreal ratio, double scale)
{
    const QPointF topLeft = centre + picture.bounds.topLeft() * scale;
    const QPointF snapped(std::round(topLeft.x() * ratio) / ratio, std::round(topLeft.y() * ratio) / ratio);
    return QRectF(snapped, picture.bounds.size() * scale);
}

QRectF lookBounds(const CursorHighlightPlan &plan, const QPointF &centre, bool withPointerMark, qreal ratio,
    double scale, CursorHighlightLayers layers)
{
    QRectF bounds;
    for (const Element element : lookElements(plan, withPointerMark, layers))
        bounds = bounds.united(
            snappedTarget(elementPicture(element, plan, ratio * pictureScale(scale)), centre, ratio, scale));
    return bounds;
}

QPointF placed(const QPointF &fraction, const QSizeF &size)
{
    return QPointF(fraction.x() * size.width(), fraction.y() * size.height());
}

} // namespace

QRectF cursorHighlightBounds(const CursorHighlightPlan &plan, const QSizeF &size, qreal devicePixelRatio,
    double lookScale, CursorHighlightLayers layers)
{
    const double scale = std::max(1.0, std::isfinite(lookScale) ? lookScale : 1.0);
    QRectF bounds = lookBounds(plan, placed(plan.point, size), true, devicePixelRatio, scale, layers);
    // Trail copies are never larger than the look.
    if (layers != CursorHighlightLayers::pointerMarkUnderRing) {
        for (const CursorHighlightPlan::TrailCopy &copy : plan.trail)
            bounds = bounds.united(lookBounds(plan, placed(copy.point, size), false, devicePixelRatio, scale, layers));
    }
    return bounds.adjusted(-1, -1, 1, 1);
}

void paintCursorHighlight(QPainter &painter, const CursorHighlightPlan &plan, const QSizeF &size, double lookScale,
    CursorHighlightLayers layers)
{
    const qreal ratio = devicePixelRatio(painter);
    const double scale = std::max(1.0, std::isfinite(lookScale) ? lookScale : 1.0);
    const qreal pictureRatio = ratio * pictureScale(scale);
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // The trail beneath the main look, each later copy over the earlier ones; a copy
    // is the look (without its pointer mark) faded as one picture and shrunk about
    // its centre.
    const QList<Element> trailElements
        = layers == CursorHighlightLayers::pointerMarkUnderRing ? QList<Element>() : lookElements(plan, false, layers);
    for (const CursorHighlightPlan::TrailCopy &copy : plan.trail) {
        if (!(copy.opacity > 0) || !(copy.scale > 0) || trailElements.isEmpty())
            continue;
        painter.save();
        painter.setOpacity(std::min(copy.opacity, 1.0));
        painter.translate(placed(copy.point, size));
        painter.scale(copy.scale * scale, copy.scale * scale);
        for (const Element element : trailElements) {
            const LookPicture picture = elementPicture(element, plan, pictureRatio);
            painter.drawImage(picture.bounds, picture.image);
        }
        painter.restore();
    }
    const QPointF centre = placed(plan.point, size);
    for (const Element element : lookElements(plan, true, layers)) {
        const LookPicture picture = elementPicture(element, plan, pictureRatio);
        painter.drawImage(snappedTarget(picture, centre, ratio, scale), picture.image);
    }
    painter.restore();
}

} // namespace ombrix::render
