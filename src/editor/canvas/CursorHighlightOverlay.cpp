#include "editor/canvas/CursorHighlightOverlay.h"

#include "app/ui/SymbolImage.h"
#include "editor/canvas/OverlayLayer.h"
#include "editor/state/EditorState.h"
#include "model/CursorHighlightGeometry.h"

#include <QCache>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

namespace {

QColor withAlpha(QColor color, double factor)
{
    color.setAlphaF(float(std::clamp(color.alphaF() * factor, 0.0, 1.0)));
    return color;
}

QRectF square(const QPointF &centre, double side)
{
    return QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side);
}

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
    return blurBounds(square({}, model::kCursorInteractionSymbolSize), model::kCursorInteractionShadowRadius,
        model::kCursorInteractionShadowOffset);
}

void paintInteractionSymbol(OffscreenLayer &layer, const QString &symbol, qreal ratio)
{
    const int side = int(model::kCursorInteractionSymbolSize);
    const QPixmap image = app::SymbolImage::pixmap(symbol, QSize(side, side), Qt::white, ratio);
    if (image.isNull())
        return;
    layer.painter().drawPixmap(square({}, side), image, QRectF(image.rect()));
    layer.addShadow(withAlpha(Qt::black, model::kCursorInteractionShadowAlpha), model::kCursorInteractionShadowRadius,
        model::kCursorInteractionShadowOffset);
}

QRectF ringBounds(const model::CursorRingStyle &ring)
{
    const model::CursorRingGeometry geometry = model::cursorRingGeometry(ring.size);
    return blurBounds(square({}, geometry.haloDiameter + geometry.haloLineWidth + 2), geometry.haloBlurRadius)
        .united(blurBounds(square({}, geometry.ringDiameter + 2), geometry.ringShadowRadius));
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
    halo.painter().drawEllipse(square({}, geometry.haloDiameter));
    halo.blur(geometry.haloBlurRadius);
    halo.drawInto(layer.painter());

    // The border lies inside the ring's diameter.
    OffscreenLayer border(blurBounds(square({}, geometry.ringDiameter + 2), geometry.ringShadowRadius), ratio);
    border.painter().setPen(outlinePen(withAlpha(ring.color, geometry.ringAlpha), geometry.ringLineWidth));
    border.painter().setBrush(Qt::NoBrush);
    border.painter().drawEllipse(square({}, geometry.ringDiameter - geometry.ringLineWidth));
    border.addShadow(withAlpha(ring.color, geometry.ringShadowAlpha), geometry.ringShadowRadius);
    border.drawInto(layer.painter());
}

QRectF iconDiscBounds()
{
    return blurBounds(
        square({}, model::kCursorIconDiscDiameter + 2), model::kCursorIconShadowRadius, model::kCursorIconShadowOffset);
}

void paintIconDisc(OffscreenLayer &layer, const QString &symbol, const QColor &color, qreal ratio)
{
    const QRectF disc = square({}, model::kCursorIconDiscDiameter);
    OffscreenLayer back(layer.bounds(), ratio);
    back.painter().setPen(Qt::NoPen);
    back.painter().setBrush(withAlpha(color, model::kCursorIconDiscAlpha));
    back.painter().drawEllipse(disc);
    back.addShadow(withAlpha(Qt::black, model::kCursorIconShadowAlpha), model::kCursorIconShadowRadius,
        model::kCursorIconShadowOffset);
    QPainter &p = layer.painter();
    back.drawInto(p);

    const int side = int(model::kCursorIconSymbolSize);
    const QPixmap image = app::SymbolImage::pixmap(symbol, QSize(side, side), Qt::white, ratio);
    if (!image.isNull())
        p.drawPixmap(square({}, side), image, QRectF(image.rect()));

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

// The picture of an element, made on first use. Pictures are kept in a small cache of
// the GUI thread, which is where every overlay paints.
const LookPicture &elementPicture(Element element, const CursorHighlightPlan &plan, qreal ratio)
{
    static QCache<QString, LookPicture> cache(48);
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
    if (const LookPicture *cached = cache.object(key))
        return *cached;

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
    auto *picture = new LookPicture { QImage(), layer.bounds() };
    picture->image = layer.takeImage();
    cache.insert(key, picture);
    return *cache.object(key);
}

// The elements of a look, back to front: the pointer mark (when asked for and the plan
// draws one), then the ring or the icon disc.
QList<Element> lookElements(const CursorHighlightPlan &plan, bool withPointerMark)
{
    QList<Element> elements;
    if (withPointerMark && plan.drawsPointerMark)
        elements.append(plan.interactionSymbol ? Element::symbol : Element::arrow);
    if (plan.drawsRing())
        elements.append(Element::ring);
    if (plan.drawsIconDisc())
        elements.append(Element::iconDisc);
    return elements;
}

// Where a picture centred on `centre` goes, on whole device pixels.
QRectF snappedTarget(const LookPicture &picture, const QPointF &centre, qreal ratio)
{
    const QPointF topLeft = centre + picture.bounds.topLeft();
    const QPointF snapped(std::round(topLeft.x() * ratio) / ratio, std::round(topLeft.y() * ratio) / ratio);
    return QRectF(snapped, picture.bounds.size());
}

QRectF lookBounds(const CursorHighlightPlan &plan, const QPointF &centre, bool withPointerMark, qreal ratio)
{
    QRectF bounds;
    for (const Element element : lookElements(plan, withPointerMark))
        bounds = bounds.united(snappedTarget(elementPicture(element, plan, ratio), centre, ratio));
    return bounds;
}

QPointF placed(const QPointF &fraction, const QSizeF &size)
{
    return QPointF(fraction.x() * size.width(), fraction.y() * size.height());
}

} // namespace

QRectF cursorHighlightBounds(const CursorHighlightPlan &plan, const QSizeF &size, qreal devicePixelRatio)
{
    QRectF bounds = lookBounds(plan, placed(plan.point, size), true, devicePixelRatio);
    // Trail copies are never larger than the look.
    for (const CursorHighlightPlan::TrailCopy &copy : plan.trail)
        bounds = bounds.united(lookBounds(plan, placed(copy.point, size), false, devicePixelRatio));
    return bounds.adjusted(-1, -1, 1, 1);
}

void paintCursorHighlight(QPainter &painter, const CursorHighlightPlan &plan, const QSizeF &size)
{
    const qreal ratio = devicePixelRatio(painter);
    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // The trail beneath the main look, each later copy over the earlier ones; a copy
    // is the look (without its pointer mark) faded as one picture and shrunk about
    // its centre.
    const QList<Element> trailElements = lookElements(plan, false);
    for (const CursorHighlightPlan::TrailCopy &copy : plan.trail) {
        if (!(copy.opacity > 0) || !(copy.scale > 0))
            continue;
        painter.save();
        painter.setOpacity(std::min(copy.opacity, 1.0));
        painter.translate(placed(copy.point, size));
        painter.scale(copy.scale, copy.scale);
        for (const Element element : trailElements) {
            const LookPicture &picture = elementPicture(element, plan, ratio);
            painter.drawImage(picture.bounds, picture.image);
        }
        painter.restore();
    }
    const QPointF centre = placed(plan.point, size);
    for (const Element element : lookElements(plan, true)) {
        const LookPicture &picture = elementPicture(element, plan, ratio);
        painter.drawImage(snappedTarget(picture, centre, ratio), picture.image);
    }
    painter.restore();
}

// --- The widget ----------------------------------------------------------------------------

CursorHighlightOverlay::CursorHighlightOverlay(EditorState &state, QWidget *parent)
    : QWidget(parent)
    , m_state(&state)
{
    makeTransparentOverlay(*this);
    const auto watch = [this, &state](auto signal) { connect(&state, signal, this, &CursorHighlightOverlay::refresh); };
    watch(&EditorState::currentTimeChanged);
    watch(&EditorState::showCursorRingChanged);
    watch(&EditorState::cropRectChanged);
    watch(&EditorState::cursorVisualStyleChanged);
    watch(&EditorState::cursorIconSymbolChanged);
    watch(&EditorState::cursorRingStyleChanged);
    watch(&EditorState::cursorStyleOverridesChanged);
    watch(&EditorState::cursorMotionBlurChanged);
    watch(&EditorState::clipsChanged);
    watch(&EditorState::cursorInteractionsChanged);
    // A state going away takes the pointer with it.
    connect(&state, &QObject::destroyed, this, [this] {
        m_state = nullptr;
        refresh();
    });
    refresh();
}

CursorHighlightOverlay::~CursorHighlightOverlay() = default;

void CursorHighlightOverlay::setCurrentTime(std::optional<double> time)
{
    m_currentTime = time;
    refresh();
}

void CursorHighlightOverlay::setUsePlaybackClock(bool use)
{
    m_usePlaybackClock = use;
    refresh();
}

void CursorHighlightOverlay::setPlaybackTime(PlaybackTime playbackTime)
{
    m_playbackTime = std::move(playbackTime);
    refresh();
}

double CursorHighlightOverlay::drawnTime() const
{
    if (m_usePlaybackClock && m_playbackTime) {
        if (const std::optional<double> time = m_playbackTime())
            return *time;
    }
    if (m_currentTime)
        return *m_currentTime;
    return m_state ? m_state->currentTime() : 0.0;
}

QRect CursorHighlightOverlay::paintedArea(const std::optional<CursorHighlightPlan> &plan) const
{
    if (!plan)
        return {};
    return cursorHighlightBounds(*plan, QSizeF(size()), devicePixelRatioF()).toAlignedRect().intersected(rect());
}

void CursorHighlightOverlay::refresh()
{
    std::optional<CursorHighlightPlan> plan;
    if (m_state)
        plan = cursorHighlightPlan(*m_state, drawnTime());
    const QRect area = paintedArea(plan);
    if (plan == m_plan && area == m_paintedArea)
        return;
    const QRect dirty = m_paintedArea.united(area);
    m_plan = std::move(plan);
    m_paintedArea = area;
    if (!dirty.isEmpty())
        update(dirty);
}

void CursorHighlightOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    refresh();
}

void CursorHighlightOverlay::paintEvent(QPaintEvent *)
{
    if (!m_plan)
        return;
    QPainter painter(this);
    paintCursorHighlight(painter, *m_plan, QSizeF(size()));
}

} // namespace ombrix::editor
