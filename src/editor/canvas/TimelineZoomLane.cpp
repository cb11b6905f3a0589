/*
 * Draws the zoom segments in their lane and turns pointer input on them into moves, resizes and
 * menu actions. stateChanged indexes the stored regions by time, and placeMeeting turns those near
 * an x range into frames sorted from back to front. Both paint and hitAt go through it, so the
 * segment drawn on top is also the one hit. The pointer handlers pass events to m_drag and then
 * call syncLiveValues, whose copies replace the stored times or frame while placing. Shadows,
 * labels and grips are drawn once into pixmaps and reused.
 */
#include "editor/canvas/TimelineZoomLane.h"

#include "editor/state/EditorState.h"
#include "services/ui/KovaGlassSurface.h"
#include "services/ui/SymbolImage.h"

#include <QAction>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

namespace {

constexpr double kZoomSymbolSize = 8;
constexpr double kFollowSymbolSize = 7;
constexpr double kZoomLabelSpacing = 4;
constexpr double kZoomLabelPadding = 6;
constexpr double kZoomHandleCapsuleInset = 3;
// Limits the label cache, which would otherwise grow with each new level, tint and pixel ratio.
constexpr size_t kZoomLabelsKept = 32;

QString zoomText(const char *text)
{
    return QCoreApplication::translate("EditorTimelineView", text);
}

} // namespace

// A scale of 2 reads "2.0x". The text is also part of the key of the label cache, so scales that
// round to the same text share one picture.
QString TimelineZoomLane::levelLabel(double scale)
{
    return QString::asprintf("%.1fx", scale);
}

// The menu ends its levels with a multiplication sign, where the bars use a plain "x".
QString TimelineZoomLane::levelMenuTitle(double scale)
{
    return QString::asprintf("%.1f", scale) + QChar(0x00D7);
}

// Built afresh for each press, move and release, so a track that changes its width or shown length
// during a drag is followed.
ZoomDragGeometry TimelineZoomLane::dragGeometry(const TimelineLaneContext &context)
{
    ZoomDragGeometry g;
    g.inset = TimelineGeometry::edgeInset;
    g.trackWidth = context.geometry->trackWidth;
    g.shownLength = context.geometry->shownLength;
    g.devicePixelRatio = context.devicePixelRatio;
    return g;
}

// The minimum is applied before the alignment to device pixels. On a 600-point track showing 60 s,
// a 2 s zoom comes to 20 points, unless the minimum is larger.
double TimelineZoomLane::visualWidth(double seconds, const TimelineGeometry &geometry, double devicePixelRatio)
{
    return alignToDevicePixels(
        std::max(TimelineGeometry::minZoomVisualWidth, seconds / geometry.shownLength * geometry.trackWidth),
        devicePixelRatio);
}

TimelineZoomLane::Placement TimelineZoomLane::place(const TimelineLaneContext &context, int index) const
{
    const ZoomRegion &region = context.state->zoomRegions().at(index);
    double start = region.start;
    double end = region.end;
    // During a drag the live times stand in for the stored ones of the same region.
    if (m_liveZoom && m_liveZoom->id == region.id) {
        start = m_liveZoom->start;
        end = m_liveZoom->end;
    }
    double x = 0;
    double width = 0;
    // A live frame goes further and sets the position and width directly, whatever the times give.
    if (m_liveZoomFrame && m_liveZoomFrame->id == region.id) {
        x = m_liveZoomFrame->x;
        width = m_liveZoomFrame->width;
    } else {
        x = alignToDevicePixels(context.x(start), context.devicePixelRatio);
        // A region whose end lies before its start counts as empty and gets the minimum width.
        width = visualWidth(std::max(end - start, 0.0), *context.geometry, context.devicePixelRatio);
    }
    Placement placement;
    placement.index = index;
    placement.frame = QRectF(x, context.frame.top(), width, std::max(context.frame.height(), 0.0));
    placement.active = (m_liveZoom && m_liveZoom->id == region.id) || (m_dragAnchorID && *m_dragAnchorID == region.id);
    placement.selected = context.state->selectedZoomID() == region.id;
    // Being dragged is tested first, so a segment that is both dragged and selected takes activeZ.
    placement.z = placement.active ? activeZ : placement.selected ? selectedZ : 0;
    return placement;
}

// Replaces the contents of `out` with the segments whose frames touch from..to, in drawing order,
// the topmost last.
void TimelineZoomLane::placeMeeting(
    const TimelineLaneContext &context, double from, double to, std::vector<Placement> &out) const
{
    out.clear();
    const TimelineGeometry &g = *context.geometry;
    const QList<ZoomRegion> &regions = context.state->zoomRegions();
    // The index only narrows the choice by time. The real frame decides, since it may be widened,
    // aligned or taken from a drag.
    const auto consider = [&](int i) {
        const Placement p = place(context, i);
        if (p.frame.right() >= from && p.frame.left() <= to)
            out.push_back(p);
    };
    // A short zoom is drawn wider than its time span, so the query reaches out by the minimum
    // width. Without this a segment would vanish while part of it was still exposed.
    const double slack = TimelineGeometry::minZoomVisualWidth + 2;
    int liveIndex = -1;
    m_index.forEachMeeting(g.timeAt(from - slack), g.timeAt(to + slack), [&](int i) {
        // The index dates from the last stateChanged, so a position past the end of a shorter list
        // is passed over.
        if (i >= regions.size())
            return;
        const QUuid &id = regions[i].id;
        // The live segment is left out here and added once below. Handling it in both places would
        // list it twice.
        if ((m_liveZoom && m_liveZoom->id == id) || (m_liveZoomFrame && m_liveZoomFrame->id == id)) {
            liveIndex = i;
            return;
        }
        consider(i);
    });
    // A segment being dragged can be anywhere, whatever its stored times say.
    if (m_liveZoom || m_liveZoomFrame) {
        for (int i = 0; i < regions.size(); ++i) {
            const QUuid &id = regions[i].id;
            if ((m_liveZoom && m_liveZoom->id == id) || (m_liveZoomFrame && m_liveZoomFrame->id == id)) {
                liveIndex = i;
                break;
            }
        }
        if (liveIndex >= 0)
            consider(liveIndex);
    }
    // The stable sort keeps segments of equal z in the order they were added, so overlapping
    // neighbours do not swap places between paints.
    std::stable_sort(out.begin(), out.end(), [](const Placement &a, const Placement &b) { return a.z < b.z; });
}

void TimelineZoomLane::stateChanged(const TimelineLaneContext &context)
{
    m_index.clear();
    const QList<ZoomRegion> &regions = context.state->zoomRegions();
    for (int i = 0; i < regions.size(); ++i)
        m_index.add(regions[i].start, std::max(regions[i].end, regions[i].start + 0.05), i);
    m_index.finish();
    // Room for every region, so that refilling the list in paint need not allocate.
    m_scratch.reserve(size_t(regions.size()) + 1);
}

void TimelineZoomLane::paint(QPainter &painter, const TimelineLaneContext &context)
{
    if (context.frame.height() <= 0 || !context.frame.intersects(context.exposed))
        return;
    placeMeeting(context, context.exposed.left(), context.exposed.right(), m_scratch);
    for (const Placement &placement : m_scratch)
        paintSegment(painter, context, placement);
}

// Returns the shadow pieces for a bar of this height, made on first use. The reference points into
// a vector that the next call may change, so it must not be kept across calls.
const TimelineZoomLane::Shadow &TimelineZoomLane::shadow(bool active, double height, double ratio)
{
    // Heights are compared in whole device pixels, so tiny differences between lane heights share
    // one picture.
    const int heightPixels = int(std::lround(height * ratio));
    for (const Shadow &s : m_shadows) {
        if (s.active == active && s.heightPixels == heightPixels && s.ratio == ratio)
            return s;
    }
    // Holds at most eight pictures, and the one made first goes first.
    if (m_shadows.size() >= 8)
        m_shadows.erase(m_shadows.begin());
    // Black under the bar: 14 % spread 6 points and 3 down while dragged, else 6 %
    // spread 3 and 1 down. Made once as two ends and a middle column that stretches.
    const double opacity = active ? 0.14 : 0.06;
    const double spread = active ? 6 : 3;
    Shadow s;
    s.active = active;
    s.heightPixels = heightPixels;
    s.ratio = ratio;
    // Half the spread, rounded up to whole device pixels: a spread of 3 at ratio 1.5 is 2.25
    // pixels, which becomes 3 pixels or 2 points.
    s.margin = std::ceil(spread / 2 * ratio) / ratio;
    // Each end covers the margin and the rounded corner, which leaves the column between them free
    // of curves, so it can be stretched to any width.
    s.capWidth = std::ceil((s.margin + barRadius) * ratio) / ratio;
    const int capPixels = int(std::lround(s.capWidth * ratio));
    const int marginPixels = int(std::lround(s.margin * ratio));
    const int widthPixels = 2 * capPixels + 1;
    const int fullHeight = heightPixels + 2 * marginPixels;
    QPixmap whole(widthPixels, fullHeight);
    whole.setDevicePixelRatio(ratio);
    whole.fill(Qt::transparent);
    {
        QPainter p(&whole);
        p.setRenderHint(QPainter::Antialiasing, true);
        const QRectF bar(s.margin, s.margin, widthPixels / ratio - 2 * s.margin, height);
        app::KovaGlassSurface::paintShadow(p, bar, barRadius, opacity, spread, 0);
    }
    s.left = whole.copy(0, 0, capPixels, fullHeight);
    s.middle = whole.copy(capPixels, 0, 1, fullHeight);
    s.right = whole.copy(capPixels + 1, 0, capPixels, fullHeight);
    for (QPixmap *piece : { &s.left, &s.middle, &s.right })
        piece->setDevicePixelRatio(ratio);
    m_shadows.push_back(std::move(s));
    return m_shadows.back();
}

// Returns the picture of a segment's label: symbol, level and, for a zoom that follows the cursor,
// a second symbol. As with shadow, the reference is good only until the next call.
const QPixmap &TimelineZoomLane::label(const TimelineLaneContext &context, const ZoomRegion &region, bool active)
{
    const QColor tint = context.palette->primaryText;
    const double ratio = context.devicePixelRatio;
    // A dragged segment shows the magnifier alone, so one key serves all levels. Otherwise the key
    // is like "2.0x" or "2.0x+f", and tint and ratio are compared beside it.
    const QString key = active ? QStringLiteral("active")
                               : levelLabel(region.scale) + (region.followCursor ? QStringLiteral("+f") : QString());
    for (const Label &l : m_labels) {
        if (l.key == key && l.tint == tint.rgba() && l.ratio == ratio)
            return l.pixmap;
    }
    if (m_labels.size() >= kZoomLabelsKept)
        m_labels.erase(m_labels.begin());
    Label l;
    l.key = key;
    l.tint = tint.rgba();
    l.ratio = ratio;
    const QPixmap magnifier = app::SymbolImage::pixmap(
        QStringLiteral("plus.magnifyingglass"), QSize(int(kZoomSymbolSize), int(kZoomSymbolSize)), tint, ratio);
    if (active) {
        l.pixmap = magnifier;
    } else {
        // The size is 9 only once this setup has run, so it happens a single time.
        if (m_levelFont.pixelSize() != 9) {
            m_levelFont = QFont(QStringLiteral("monospace"));
            m_levelFont.setStyleHint(QFont::TypeWriter);
            m_levelFont.setPixelSize(9);
            m_levelFont.setWeight(QFont::DemiBold);
        }
        const QString text = levelLabel(region.scale);
        const QFontMetricsF metrics(m_levelFont);
        const double textWidth = std::ceil(metrics.horizontalAdvance(text));
        const double height = std::max(std::ceil(metrics.height()), kZoomSymbolSize);
        // For text 20 points wide this is 12 + 8 + 4 + 20 = 44 points, and the follow symbol with
        // its gap adds 11 more.
        double width = 2 * kZoomLabelPadding + kZoomSymbolSize + kZoomLabelSpacing + textWidth;
        if (region.followCursor)
            width += kZoomLabelSpacing + kFollowSymbolSize;
        QPixmap pixmap(int(std::ceil(width * ratio)), int(std::ceil(height * ratio)));
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        {
            QPainter p(&pixmap);
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setRenderHint(QPainter::TextAntialiasing, true);
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            double x = kZoomLabelPadding;
            p.drawPixmap(QPointF(x, (height - kZoomSymbolSize) / 2), magnifier);
            x += kZoomSymbolSize + kZoomLabelSpacing;
            p.setFont(m_levelFont);
            p.setPen(tint);
            // The box is a point wider than the measured text, but x then advances by the text
            // width alone, which keeps to the total computed above.
            p.drawText(QRectF(x, 0, textWidth + 1, height), Qt::AlignLeft | Qt::AlignVCenter, text);
            x += textWidth;
            if (region.followCursor) {
                x += kZoomLabelSpacing;
                p.setOpacity(0.85);
                p.drawPixmap(QPointF(x, (height - kFollowSymbolSize) / 2),
                    app::SymbolImage::pixmap(QStringLiteral("cursorarrow.motionlines"),
                        QSize(int(kFollowSymbolSize), int(kFollowSymbolSize)), tint, ratio));
            }
        }
        l.pixmap = pixmap;
    }
    m_labels.push_back(std::move(l));
    return m_labels.back().pixmap;
}

// Paints one segment from back to front: shadow, bar with outline, label, grips.
void TimelineZoomLane::paintSegment(QPainter &painter, const TimelineLaneContext &context, const Placement &p)
{
    const QRectF bar = p.frame.adjusted(0, barInset, 0, -barInset);
    if (bar.width() <= 0 || bar.height() <= 0)
        return;
    const TimelinePalette &palette = *context.palette;
    const double ratio = std::max(1.0, context.devicePixelRatio);
    const ZoomRegion &region = context.state->zoomRegions().at(p.index);
    // The caller's smoothing hint is saved here and put back at the end. It is off in between
    // because the pictures are placed on device pixels and smoothing would only blur them.
    const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);

    // The shadow, then the bar.
    const Shadow &s = shadow(p.active, bar.height(), ratio);
    // The cached pieces leave the same margin above and below the bar. The downward shift is added
    // here, as they are placed.
    const double offset = p.active ? 3 : 1;
    const double top = bar.top() - s.margin + offset;
    const double height = s.left.height() / ratio;
    const double outerLeft = bar.left() - s.margin;
    const double outerRight = bar.right() + s.margin;
    painter.drawPixmap(QPointF(outerLeft, top), s.left);
    painter.drawPixmap(QPointF(outerRight - s.capWidth, top), s.right);
    // A 40-point bar with a margin of 2 and ends of 8 leaves 44 - 16 = 28 points to stretch over.
    // On a very narrow bar this is zero or less, and the two ends are drawn alone.
    const double middle = outerRight - outerLeft - 2 * s.capWidth;
    if (middle > 0)
        painter.drawPixmap(QRectF(outerLeft + s.capWidth, top, middle, height), s.middle, s.middle.rect());

    QColor outline = p.selected ? palette.primaryText : palette.hairline;
    // Scales the alpha the palette colour already has, so a translucent hairline becomes fainter
    // still.
    outline.setAlphaF(float(outline.alphaF() * (p.selected ? 0.45 : 0.35)));
    const double outlineWidth = p.selected ? 1.5 : 0.5;
    m_blocks.draw(painter, bar, palette.panel, outline, outlineWidth, barRadius, ratio);

    // The label, centred; one wider than its bar is cut inside the outline's sides (it
    // is shorter than the bar's straight sides, so the corners never meet it).
    const QPixmap &text = label(context, region, p.active);
    const QSizeF textSize = text.deviceIndependentSize();
    const QPointF textAt(alignToDevicePixels(bar.center().x() - textSize.width() / 2, ratio),
        alignToDevicePixels(bar.center().y() - textSize.height() / 2, ratio));
    // The outline's width rounded up to whole device pixels: 0.5 at ratio 1 counts as 1 point, 1.5
    // at ratio 2 stays 1.5.
    const double inner = std::ceil(outlineWidth * ratio) / ratio;
    const double cutLeft = std::max(textAt.x(), bar.left() + inner);
    const double cutRight = std::min(textAt.x() + textSize.width(), bar.right() - inner);
    if (cutLeft <= textAt.x() && cutRight >= textAt.x() + textSize.width()) {
        painter.drawPixmap(textAt, text);
    } else if (cutRight > cutLeft) {
        // The source is in the pixmap's own pixels and the target in points. With 30 points free,
        // a 44-point label loses 7 on each side, and at ratio 2 the source starts at 14 and is 60
        // wide.
        const QRectF source((cutLeft - textAt.x()) * ratio, 0, (cutRight - cutLeft) * ratio, text.height());
        painter.drawPixmap(QRectF(cutLeft, textAt.y(), cutRight - cutLeft, textSize.height()), text, source);
    }

    // The handles' grips: a white capsule inset 3 points from each end.
    const QPixmap &grip = gripPicture(ratio);
    // Half of the grip's 14 points, which centres it on the bar.
    const double gripTop = alignToDevicePixels(bar.center().y() - 7, ratio);
    painter.drawPixmap(QPointF(alignToDevicePixels(bar.left() + kZoomHandleCapsuleInset, ratio), gripTop), grip);
    // The grip is drawn from its left edge, so its own 2 points come off as well to give both ends
    // the same inset.
    painter.drawPixmap(QPointF(alignToDevicePixels(bar.right() - kZoomHandleCapsuleInset - 2, ratio), gripTop), grip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

// Keeps one picture, for the ratio used last, and makes it again when the ratio changes.
const QPixmap &TimelineZoomLane::gripPicture(double ratio)
{
    if (m_grip.isNull() || m_gripRatio != ratio) {
        m_gripRatio = ratio;
        m_grip = QPixmap(int(std::ceil(2 * ratio)), int(std::ceil(14 * ratio)));
        m_grip.setDevicePixelRatio(ratio);
        m_grip.fill(Qt::transparent);
        QPainter p(&m_grip);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(1, 1, 1, 0.55f));
        p.drawRoundedRect(QRectF(0, 0, 2, 14), 1, 1);
    }
    return m_grip;
}

// --- Pointer ----------------------------------------------------------------------------

std::optional<TimelineZoomLane::Hit> TimelineZoomLane::hitAt(const TimelineLaneContext &context, QPointF point) const
{
    // This also turns away a point outside the lane, even where a dragged frame reaches.
    if (!context.state || !context.frame.contains(point))
        return std::nullopt;
    // A list of its own leaves the one paint reuses untouched.
    std::vector<Placement> placed;
    placeMeeting(context, point.x() - 1, point.x() + 1, placed);
    // The list runs from back to front, so walking it in reverse finds the topmost segment first.
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        const QRectF &frame = it->frame;
        if (point.x() < frame.left() || point.x() > frame.right() || point.y() < frame.top()
            || point.y() > frame.bottom())
            continue;
        Hit hit;
        hit.index = it->index;
        // The end is tested first. On a segment narrower than two handle widths the zones overlap,
        // the end wins there and no part acts as the bar.
        if (point.x() >= frame.right() - TimelineGeometry::edgeHandleWidth)
            hit.part = Part::endHandle;
        else if (point.x() <= frame.left() + TimelineGeometry::edgeHandleWidth)
            hit.part = Part::startHandle;
        else
            hit.part = Part::bar;
        return hit;
    }
    return std::nullopt;
}

bool TimelineZoomLane::hitTest(const TimelineLaneContext &context, QPointF point) const
{
    return hitAt(context, point).has_value();
}

void TimelineZoomLane::pressed(const TimelineLaneContext &context, QPointF point)
{
    const std::optional<Hit> hit = hitAt(context, point);
    if (!hit) {
        // A press on empty space drops whatever drag was still held, and the live values are
        // cleared to match.
        m_drag.cancel();
        syncLiveValues();
        return;
    }
    const ZoomDragMode mode = hit->part == Part::endHandle ? ZoomDragMode::resizeEnd
        : hit->part == Part::startHandle                   ? ZoomDragMode::resizeStart
                                                           : ZoomDragMode::move;
    // The drag is given the region's id instead of its position, which could shift if the list
    // changed before the release.
    m_drag.press(*context.state, context.state->zoomRegions().at(hit->index).id, mode, point, dragGeometry(context));
    syncLiveValues();
}

void TimelineZoomLane::moved(const TimelineLaneContext &context, QPointF point)
{
    m_drag.moveTo(*context.state, point, dragGeometry(context));
    syncLiveValues();
}

void TimelineZoomLane::released(const TimelineLaneContext &context, QPointF point)
{
    m_drag.release(*context.state, point, dragGeometry(context));
    syncLiveValues();
}

void TimelineZoomLane::cancelled(const TimelineLaneContext &)
{
    m_drag.cancel();
    syncLiveValues();
}

// Copies the drag's present state into the members that place and placeMeeting read. It has to
// follow each call that changes m_drag, or segments would be drawn and hit where they were before.
void TimelineZoomLane::syncLiveValues()
{
    m_liveZoom = m_drag.liveZoom();
    m_liveZoomFrame = m_drag.liveZoomFrame();
    // Only the id is kept, enough for place to mark the segment as active while the drag holds an
    // anchor.
    m_dragAnchorID = m_drag.dragAnchor() ? std::optional<QUuid>(m_drag.dragAnchor()->id) : std::nullopt;
}

QString TimelineZoomLane::toolTip(const TimelineLaneContext &context, QPointF point) const
{
    const std::optional<Hit> hit = hitAt(context, point);
    // The bar itself has no tooltip. Only the two handles explain what dragging them does.
    if (!hit || hit->part == Part::bar)
        return {};
    return hit->part == Part::startHandle ? zoomText("Drag to change zoom start") : zoomText("Drag to change zoom end");
}

bool TimelineZoomLane::contextMenu(
    const TimelineLaneContext &context, QPointF point, QPoint globalPosition, QWidget *parent)
{
    const std::optional<Hit> hit = hitAt(context, point);
    if (!hit)
        return false;
    // A copy, because the menu stays open after this method returns and the list may change
    // meanwhile.
    const ZoomRegion region = context.state->zoomRegions().at(hit->index);
    const QUuid id = region.id;
    QPointer<EditorState> state(context.state);
    auto *menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Wraps an action so that it runs only while the editor state still exists. Its captures are
    // held by value, as they outlive this call.
    const auto act = [state](auto action) {
        return [state, action] {
            if (state)
                action(*state);
        };
    };
    QObject::connect(menu->addAction(zoomText("Delete zoom")), &QAction::triggered, menu,
        act([id](EditorState &s) { ZoomMenuAction::remove(s, id); }));
    menu->addSeparator();
    QAction *follow = menu->addAction(zoomText("Follow cursor"));
    follow->setCheckable(true);
    // Set before the signal is connected, so showing the present value does not count as a change
    // by the user.
    follow->setChecked(region.followCursor);
    QObject::connect(follow, &QAction::toggled, menu, [state, id](bool checked) {
        if (state)
            ZoomMenuAction::setFollowCursor(*state, id, checked);
    });
    menu->addSeparator();
    QMenu *levels = menu->addMenu(zoomText("Zoom level"));
    for (const double level : ZoomMenuAction::levels) {
        // With the top menu as context object the connection ends when that menu deletes itself on
        // closing.
        QObject::connect(levels->addAction(levelMenuTitle(level)), &QAction::triggered, menu,
            act([id, level](EditorState &s) { ZoomMenuAction::setScale(s, id, level); }));
    }
    menu->addSeparator();
    QObject::connect(menu->addAction(zoomText("Move start to playhead")), &QAction::triggered, menu,
        act([id](EditorState &s) { ZoomMenuAction::moveStartToPlayhead(s, id); }));
    QObject::connect(menu->addAction(zoomText("Move end to playhead")), &QAction::triggered, menu,
        act([id](EditorState &s) { ZoomMenuAction::moveEndToPlayhead(s, id); }));
    // Does not wait for a choice: true only tells the caller that a menu was shown.
    menu->popup(globalPosition);
    return true;
}

} // namespace ombrix::editor
