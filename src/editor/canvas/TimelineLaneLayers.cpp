/*
 * Paints the lane stack's simple layers: the track with its kept-range tint, the dimming outside
 * that range, the dashed drop zone and the playhead line. Each paint() maps times to content x
 * through the context's geometry and clips or tests its shapes against the exposed rectangle
 * before drawing. The layers read the trim range and current time from EditorState at every paint,
 * while the drop zone's blend and the playhead's live time are set on the layers beforehand.
 * Symbol pictures and the label's text layout are kept between paints.
 */
#include "editor/canvas/TimelineLaneLayers.h"

#include "editor/canvas/TimelineBlockPainter.h"

#include "editor/state/EditorState.h"
#include "services/ui/SymbolImage.h"

#include <QCoreApplication>
#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace ombrix::editor {

namespace {

// Scales the colour's own alpha instead of replacing it: a colour already at 0.5 given 0.5 ends at
// 0.25.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

QColor blendColors(const QColor &from, const QColor &to, double t)
{
    const auto mix = [t](float a, float b) { return float(a + (b - a) * t); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()),
        mix(from.alphaF(), to.alphaF()));
}

// A rounded rectangle, filled or outlined, drawn as a plain rectangle where the
// corners are out of sight: the track of a long take is far wider than the viewport.
void fillRoundedSpan(QPainter &painter, const QRectF &rect, double radius, const QBrush &brush, const QRectF &exposed)
{
    // Only x is compared, so the shortcut covers the rect's full height whatever part of it is
    // exposed vertically.
    const bool cornersHidden = exposed.left() >= rect.left() + radius && exposed.right() <= rect.right() - radius;
    if (cornersHidden) {
        fillRectInBands(painter, QRectF(exposed.left(), rect.top(), exposed.width(), rect.height()), brush);
        return;
    }
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, brush);
}

void strokeRoundedSpan(QPainter &painter, const QRectF &rect, double radius, const QPen &pen, const QRectF &exposed)
{
    // When the corners are out of sight so are the left and right sides, which leaves just the top
    // and bottom edges to draw.
    const bool cornersHidden = exposed.left() >= rect.left() + radius && exposed.right() <= rect.right() - radius;
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (cornersHidden) {
        painter.drawLine(QPointF(exposed.left(), rect.top()), QPointF(exposed.right(), rect.top()));
        painter.drawLine(QPointF(exposed.left(), rect.bottom()), QPointF(exposed.right(), rect.bottom()));
        return;
    }
    painter.drawRoundedRect(rect, radius, radius);
}

} // namespace

void TimelineTrackLayer::paint(QPainter &painter, const TimelineLaneContext &context)
{
    const TimelineGeometry &g = *context.geometry;
    const double h = g.laneHeight();
    const QRectF track(0, 0, g.contentWidth, h);
    painter.setRenderHint(QPainter::Antialiasing, true);
    fillRoundedSpan(painter, track, 8, context.palette->raisedSurface, context.exposed);
    // The exposed stretch is widened by a point on both sides so that the straight edge lines end
    // outside what is being painted.
    strokeRoundedSpan(
        painter, track, 8, QPen(withAlpha(context.palette->hairline, 0.5), 1), context.exposed.adjusted(-1, 0, 1, 0));
    painter.setRenderHint(QPainter::Antialiasing, false);

    const double xs = g.x(context.state->trimStart());
    const double xe = g.x(context.state->trimEnd());
    // An inverted range must become an empty rectangle here, since QRectF::intersected() treats a
    // negative width as a normal span and the tint would appear.
    const QRectF kept(xs, 0, std::max(xe - xs, 0.0), h);
    const QRectF shown = kept.intersected(context.exposed);
    if (!shown.isEmpty())
        fillRectInBands(painter, shown, withAlpha(context.palette->ink, 0.06));
}

void TimelineDimmingLayer::paint(QPainter &painter, const TimelineLaneContext &context)
{
    const TimelineGeometry &g = *context.geometry;
    const double h = g.laneHeight();
    const double xs = g.x(context.state->trimStart());
    const double xe = g.x(context.state->trimEnd());
    static const QColor dim = QColor::fromRgbF(0, 0, 0, 0.18f);
    // Starts at 0, not at the track inset, so with a trim start of 0 the 8 points before the track
    // are still darkened.
    const QRectF before = QRectF(0, 0, std::max(xs, 0.0), h).intersected(context.exposed);
    if (!before.isEmpty())
        fillRectInBands(painter, before, dim);
    const QRectF after = QRectF(xe, 0, std::max(g.contentWidth - xe, 0.0), h).intersected(context.exposed);
    if (!after.isEmpty())
        fillRectInBands(painter, after, dim);
}

const QPixmap &TimelineSymbol::pixmap(const QColor &tint, double devicePixelRatio)
{
    // The tint is compared with its alpha, so a change of opacity alone also remakes the picture.
    // The returned reference shows the new picture after a later call with another tint or ratio.
    if (m_pixmap.isNull() || m_tint != tint.rgba() || m_ratio != devicePixelRatio) {
        m_tint = tint.rgba();
        m_ratio = devicePixelRatio;
        m_pixmap = app::SymbolImage::pixmap(m_name, m_size, tint, devicePixelRatio);
    }
    return m_pixmap;
}

TimelineDropZoneLayer::TimelineDropZoneLayer()
    : m_idleSymbol(QStringLiteral("plus.rectangle.on.folder"), QSize(12, 12))
    , m_hoverSymbol(QStringLiteral("plus.rectangle.on.folder"), QSize(12, 12))
{
    m_label.setText(QCoreApplication::translate("EditorTimelineView", "Drop media here"));
    m_label.setTextFormat(Qt::PlainText);
    m_label.setPerformanceHint(QStaticText::AggressiveCaching);
    m_font.setPixelSize(10);
    m_font.setWeight(QFont::Medium);
    // Laid out with the same font paint() sets, so size() can centre the row and drawing needs no
    // new layout for a changed font.
    m_label.prepare(QTransform(), m_font);
}

std::optional<TimelineDropZoneLayer::Zone> TimelineDropZoneLayer::zone(const TimelineLaneContext &context)
{
    const EditorState &state = *context.state;
    const double mediaEnd = timelineMediaEnd(state);
    // The kept range must pass the media's end by more than 0.05 seconds, so tiny differences
    // between the two show no zone.
    if (!(state.trimEnd() > mediaEnd + 0.05))
        return std::nullopt;
    const TimelineGeometry &g = *context.geometry;
    const double h = g.laneHeight();
    const double x0 = g.x(mediaEnd);
    const double w = std::max(g.x(state.trimEnd()) - x0, 0.0);
    Zone zone;
    zone.width = w;
    // A zone 120 points wide gets a box of 114, and its label is centred 57 points from the zone's
    // start. The label is placed from the right end, so it stays by the trim end as the zone
    // widens.
    zone.box = QRectF(x0 + 3, 4, std::max(w - 6, 0.0), std::max(h - 8, 0.0));
    zone.hasLabel = w > 110;
    zone.labelCentre = QPointF(x0 + w - 63, h / 2 - 4);
    return zone;
}

void TimelineDropZoneLayer::paint(QPainter &painter, const TimelineLaneContext &context)
{
    const std::optional<Zone> z = zone(context);
    // The box is grown by 2 points for this test, so antialiased edge pixels just outside it still
    // get repainted.
    if (!z || !z->box.adjusted(-2, -2, 2, 2).intersects(context.exposed))
        return;
    const TimelinePalette &palette = *context.palette;
    const double width = 1 + 0.6 * m_blend;
    const QColor stroke = blendColors(withAlpha(palette.muted, 0.45), withAlpha(palette.blue, 0.85), m_blend);
    QPen pen(stroke, width);
    // QPen measures dashes in pen widths, so dividing by the width keeps them 5 points on and 4
    // off while the line grows from 1 to 1.6. Flat caps matter too: square ones would lengthen
    // each dash by the pen width.
    pen.setDashPattern({ 5 / width, 4 / width });
    pen.setCapStyle(Qt::FlatCap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Stroked inside its border.
    const QRectF inner = z->box.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    if (inner.width() > 0 && inner.height() > 0)
        painter.drawRoundedRect(inner, 6 - width / 2, 6 - width / 2);
    painter.setRenderHint(QPainter::Antialiasing, false);

    if (!z->hasLabel)
        return;
    painter.setFont(m_font);
    const QSizeF textSize = m_label.size();
    const double symbolWidth = 12;
    const double rowWidth = symbolWidth + 5 + textSize.width();
    const double left = z->labelCentre.x() - rowWidth / 2;
    const double top = z->labelCentre.y();
    const QPointF symbolAt(left, top - 6);
    // Two pictures with tints that don't depend on the blend are cross-faded, so each stays cached
    // during the animation; a single blended tint would remake its pixmap at every step.
    if (m_blend < 1) {
        painter.setOpacity(1 - m_blend);
        painter.drawPixmap(symbolAt, m_idleSymbol.pixmap(withAlpha(palette.muted, 0.7), context.devicePixelRatio));
    }
    if (m_blend > 0) {
        painter.setOpacity(m_blend);
        painter.drawPixmap(symbolAt, m_hoverSymbol.pixmap(withAlpha(palette.blue, 0.95), context.devicePixelRatio));
    }
    // Opacity must be back at 1 before the text, whose colour already carries the blend and would
    // otherwise fade twice.
    painter.setOpacity(1);
    painter.setPen(blendColors(withAlpha(palette.muted, 0.7), withAlpha(palette.blue, 0.95), m_blend));
    painter.drawStaticText(QPointF(left + symbolWidth + 5, top - textSize.height() / 2), m_label);
}

double TimelinePlayheadLayer::position(const TimelineLaneContext &context, double time)
{
    double p = alignToDevicePixels(context.geometry->x(time), context.devicePixelRatio);
    // Clamping follows snapping, so rounding can't push the line past an end. The lower bound
    // comes last and wins when the content is under 2 points wide.
    p = std::min(p, context.geometry->contentWidth - 1);
    return std::max(p, 1.0);
}

double TimelinePlayheadLayer::time(const TimelineLaneContext &context) const
{
    // A live time of 0 still counts, as the test is whether the optional holds a value.
    return m_liveTime ? *m_liveTime : context.state->currentTime();
}

void TimelinePlayheadLayer::paint(QPainter &painter, const TimelineLaneContext &context)
{
    const double p = position(context, time(context));
    const QRectF line(p - 1, 0, 2, context.geometry->laneHeight());
    if (line.intersects(context.exposed))
        painter.fillRect(line, context.palette->recordingRed);
}

} // namespace ombrix::editor
