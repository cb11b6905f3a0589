/*
 * Shows the open take as a ruler above a stack of lanes, scrolls and zooms them, and turns pointer
 * input into scrubs or lane gestures. Signals from the state lead to relayout(), which rebuilds
 * the shared m_geometry, or just to a repaint; painting, hit tests and scrubs all read that
 * geometry, so it has to be current before they run. Layers paint from the bottom up and are asked
 * about input from the top down. A press that no layer takes becomes a scrub, whose times leave as
 * signals while the playhead shows a live time of its own.
 */
#include "editor/canvas/EditorTimelineView.h"

#include "editor/state/EditorState.h"
#include "foundation/Clock.h"
#include "services/KovaTheme.h"

#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

// Resolves the colours once for the appearance in force at the call. The result is a plain
// snapshot that does not follow later changes, so refreshPalette() has to fetch a new one.
TimelinePalette TimelinePalette::current()
{
    using app::KovaTheme::Color;
    const app::Appearance appearance = app::KovaTheme::currentAppearance();
    const auto c = [appearance](Color color) { return app::KovaTheme::resolve(color, appearance); };
    TimelinePalette palette;
    palette.panel = c(Color::paneBackground);
    palette.raisedSurface = c(Color::glassFill);
    palette.hairline = c(Color::border);
    palette.ink = c(Color::ink);
    palette.muted = c(Color::textTertiary);
    palette.blue = c(Color::blue);
    palette.recordingRed = c(Color::solidRed);
    palette.primaryText = c(Color::textPrimary);
    palette.dark = appearance == app::Appearance::Dark;
    return palette;
}

namespace {

constexpr int kTimelineWheelStep = 40; // points per wheel notch when scrolling
constexpr int kTimelineDropFadeMs = 120;

// The area outside a rounded corner of radius 8, for the top-left corner at (0, 0).
const QPainterPath &timelineCornerMask()
{
    // Built on first use and then shared. The rounded square is 32 wide, so inside the 8 by 8
    // square it has just its top-left arc; the other three corners come from mirroring this one
    // shape in paintEvent().
    static const QPainterPath mask = [] {
        QPainterPath square;
        square.addRect(0, 0, 8, 8);
        QPainterPath round;
        round.addRoundedRect(QRectF(0, 0, 32, 32), 8, 8);
        return square.subtracted(round);
    }();
    return mask;
}

} // namespace

EditorTimelineView::EditorTimelineView(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_clock(&Clock::system())
    , m_dropAnimation(new QVariantAnimation(this))
    , m_palette(TimelinePalette::current())
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(tr("Timeline"));
    // Qt no longer clears the viewport before a paint, so paintEvent() must fill each exposed
    // rectangle itself or old pixels would stay.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents, false);
    // Without tracking, move events arrive only while a button is held, which is why
    // mouseMoveEvent() deals with drags alone.
    viewport()->setMouseTracking(false);
    // The vertical bar runs beside the lanes only: a gap as tall as the ruler above it.
    m_rulerGap = new QWidget(this);
    m_rulerGap->setFixedHeight(int(TimelineGeometry::rulerHeight));
    m_rulerGap->setAutoFillBackground(true);
    addScrollBarWidget(m_rulerGap, Qt::AlignTop);
    horizontalScrollBar()->setSingleStep(kTimelineWheelStep);
    verticalScrollBar()->setSingleStep(kTimelineWheelStep / 2);

    m_dropAnimation->setDuration(kTimelineDropFadeMs);
    m_dropAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_dropAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_dropZone.setBlend(value.toDouble());
        viewport()->update();
    });

    // The list is in paint order and must stay sorted by z, because addLaneItem() finds its place
    // by binary search. An added item with z 30, for example, lands after the dimming and before
    // the drop zone. The frame tells contextFor() which part of the lanes the item is given.
    m_layers = {
        { &m_track, 0, LaneFrame::whole },
        { &m_zoomLane, 0, LaneFrame::zoomLane },
        { &m_clipStrip, 0, LaneFrame::clipStrip },
        { &m_muteMarkers, 0, LaneFrame::whole },
        { &m_dimming, 30, LaneFrame::whole },
        { &m_dropZone, 31, LaneFrame::whole },
        { &m_trimHandles, 40, LaneFrame::whole },
        { &m_playhead, 80, LaneFrame::whole },
    };

    // A trim drag moves the playhead with the trim point and shows it in the preview as
    // a scrub does: it begins, reports its times and ends, so that the displayed time
    // goes back to the playhead afterwards.
    m_trimHandles.setReports({ [this](std::optional<double> time) { setLiveScrubTime(time); },
        [this](double time) { Q_EMIT scrubbed(time); }, [this] { Q_EMIT scrubBegan(); },
        [this] { Q_EMIT scrubEnded(); } });

    // The rows repaint themselves when a thumbnail or waveform arrives or a preview moves.
    m_clipStrip.setRepaintRequest([this](const QRectF &lanes) {
        // A null rectangle asks for the whole viewport. Any other is in lane coordinates and has
        // to be moved by the ruler and the scroll offsets first.
        if (lanes.isNull()) {
            viewport()->update();
            return;
        }
        const QRectF shown(viewportPoint(lanes.topLeft()), lanes.size());
        // Rounded outwards to whole pixels and widened by two, so that soft edges and lines drawn
        // across the border are repainted too.
        viewport()->update(shown.toAlignedRect().adjusted(-2, -2, 2, 2));
    });

    connect(&app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this,
        &EditorTimelineView::refreshPalette);
    // Besides the colours, this call does the first layout, through listsChanged().
    refreshPalette();
}

EditorTimelineView::~EditorTimelineView()
{
    // Connections made with this view as context would otherwise last until the QObject
    // destructor, when the members their lambdas use are already gone.
    for (const QMetaObject::Connection &connection : m_stateConnections)
        disconnect(connection);
}

void EditorTimelineView::setState(EditorState *state)
{
    if (m_state == state)
        return;
    // A running gesture ends while m_state is still the old take, so the pressed item gets a
    // context for the take it was changing.
    if (m_press == Press::scrub)
        scrubFinished();
    else if (m_press == Press::item && m_pressedItem)
        m_pressedItem->cancelled(laneContext());
    m_press = Press::none;
    m_pressedItem = nullptr;
    for (const QMetaObject::Connection &connection : m_stateConnections)
        disconnect(connection);
    m_stateConnections.clear();
    m_state = state;
    // Clears the live time at once; the reset that scrubFinished() queues would come only after
    // the new take has been shown.
    setLiveScrubTime(std::nullopt);
    connectState();
    listsChanged();
}

void EditorTimelineView::connectState()
{
    if (!m_state)
        return;
    EditorState *s = m_state;
    // Keeps the handle of each connection, so that setState() and the destructor can cut them all
    // without naming the signals again.
    const auto watch
        = [this, s](auto signal, auto slot) { m_stateConnections.push_back(connect(s, signal, this, slot)); };
    const auto lists = [this] { listsChanged(); };
    const auto extent = [this] {
        relayout();
        viewport()->update();
    };
    const auto repaint = [this] { viewport()->update(); };
    watch(&EditorState::clipsChanged, lists);
    watch(&EditorState::zoomRegionsChanged, lists);
    watch(&EditorState::muteRegionsChanged, lists);
    watch(&EditorState::voiceClipsChanged, lists);
    watch(&EditorState::videoOverlaysChanged, lists);
    watch(&EditorState::durationChanged, extent);
    watch(&EditorState::trimStartChanged, repaint);
    watch(&EditorState::trimEndChanged, extent);
    watch(&EditorState::selectedZoomIDChanged, repaint);
    watch(&EditorState::selectedMuteIDChanged, repaint);
    watch(&EditorState::selectedClipIDChanged, repaint);
    watch(&EditorState::selectedScreenClipIDChanged, repaint);
    watch(&EditorState::selectedVideoOverlayIDChanged, repaint);
    // Playback changes the time often, so this repaints the playhead's narrow strips instead of
    // the whole viewport.
    watch(&EditorState::currentTimeChanged, [this] { updatePlayhead(); });
    // QObject sends destroyed from its own destructor, when the EditorState part no longer exists.
    // A pressed item is therefore dropped here without the cancelled() call that setState() makes,
    // as that call would hand it a context for the take.
    m_stateConnections.push_back(connect(s, &QObject::destroyed, this, [this] {
        // The take went away under the panel: end what it was doing and show nothing.
        if (m_press == Press::scrub)
            scrubFinished();
        m_press = Press::none;
        m_pressedItem = nullptr;
        m_stateConnections.clear();
        setLiveScrubTime(std::nullopt);
        listsChanged();
    }));
}

void EditorTimelineView::listsChanged()
{
    // The layout comes first, because the contexts passed to the items below point at m_geometry.
    // The size hint depends on the lanes as well, hence the updateGeometry() afterwards.
    relayout();
    if (m_state) {
        for (const Layer &layer : m_layers)
            layer.item->stateChanged(contextFor(layer));
    }
    updateGeometry();
    viewport()->update();
}

void EditorTimelineView::refreshPalette()
{
    m_palette = TimelinePalette::current();
    QPalette gap = m_rulerGap->palette();
    gap.setColor(QPalette::Window, m_palette.panel);
    // The palette change event goes to the gap widget and not to this view, so it does not come
    // back through changeEvent() and start another refresh.
    m_rulerGap->setPalette(gap);
    listsChanged();
}

void EditorTimelineView::setViewportHeight(std::optional<double> height)
{
    if (m_viewportHeight == height)
        return;
    m_viewportHeight = height;
    updateGeometry();
    relayout();
    viewport()->update();
}

void EditorTimelineView::setMediaDropTarget(bool target)
{
    if (m_mediaDropTarget == target)
        return;
    m_mediaDropTarget = target;
    // The fade starts from the blend now on screen, so a change of mind halfway does not jump. If
    // the target goes away at a blend of 0.4, the zone fades from 0.4 to 0, again over the full
    // duration.
    m_dropAnimation->stop();
    m_dropAnimation->setStartValue(m_dropZone.blend());
    m_dropAnimation->setEndValue(target ? 1.0 : 0.0);
    m_dropAnimation->start();
}

void EditorTimelineView::setClock(Clock *clock)
{
    // Null goes back to the system clock, so the throttles in liveCallback() and scrubChanged()
    // can use m_clock without a check.
    m_clock = clock ? clock : &Clock::system();
}

void EditorTimelineView::relayout()
{
    // Changing a scroll bar's policy can resize the viewport and bring resizeEvent() back here.
    // That inner call returns at once, and the loop below picks up the new size instead.
    if (m_inRelayout)
        return;
    m_inRelayout = true;
    // Scroll bars that appear or go take room from the viewport: measure again then.
    for (int pass = 0; pass < 3; ++pass) {
        // The size this pass is computed for. If it still holds at the end, the layout has
        // settled; the limit of three passes ends the case where a bar that appears makes itself
        // unnecessary and goes again.
        const QSize measured = viewport()->size();
        TimelineGeometryInput input;
        // Before the panel is first laid out its viewport has no size of its own.
        input.measured = testAttribute(Qt::WA_Resized) || isVisible() ? QSizeF(measured) : QSizeF();
        input.viewportHeight = m_viewportHeight;
        input.zoomScale = m_zoomScale;
        if (m_state) {
            input.overlayLanes = TimelineLaneStackLayout::overlayLaneCount(*m_state);
            input.hasAudio = !m_state->voiceClips().isEmpty();
            input.hasZoom = !m_state->zoomRegions().isEmpty();
            input.contentExtent = timelineContentExtent(*m_state);
            input.rememberedExtent = m_extentMemory.update(m_state->recordingID(), input.contentExtent);
        }
        m_geometry = TimelineGeometry::make(input);

        // Close to scale 1 the horizontal bar stays hidden, but its range is set below all the
        // same, so a frame slightly wider than the viewport can still be scrolled with the wheel.
        const bool zoomed = m_zoomScale > 1.01 || m_zoomScale < 0.99;
        setHorizontalScrollBarPolicy(zoomed ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(m_geometry.scrollsVertically ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        QScrollBar *h = horizontalScrollBar();
        // Rounded up so that the last fraction of a point can be reached: a frame of 1000.4 in a
        // viewport of 800 gives a range of 0 to 201. A frame that fits gives 0 to 0, which also
        // pulls the current value back to 0.
        h->setRange(0, int(std::ceil(std::max(m_geometry.frameWidth - m_geometry.viewportWidth, 0.0))));
        h->setPageStep(std::max(int(m_geometry.viewportWidth), 1));
        QScrollBar *v = verticalScrollBar();
        const double verticalRange
            = m_geometry.scrollsVertically ? m_geometry.lanesContentHeight - m_geometry.lanesViewportHeight : 0;
        v->setRange(0, int(std::ceil(std::max(verticalRange, 0.0))));
        v->setPageStep(std::max(int(m_geometry.lanesViewportHeight), 1));
        if (viewport()->size() == measured)
            break;
    }
    m_inRelayout = false;
    // Every relayout is followed by a full repaint.
    m_paintedPlayhead = playheadPosition();
}

void EditorTimelineView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
    viewport()->update();
}

void EditorTimelineView::scrollContentsBy(int, int)
{
    // The ruler follows the horizontal offset alone while the lanes follow both, so everything is
    // drawn again at the new offsets. After that, a strip computed with the new offset also
    // matches the old playhead line.
    viewport()->update();
}

void EditorTimelineView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refreshPalette();
}

QSize EditorTimelineView::sizeHint() const
{
    double natural = 0;
    if (m_state)
        natural = TimelineLaneStackLayout::forState(*m_state, 0, true).totalHeight;
    else
        natural = TimelineLaneStackLayout::compute(0, false, false, 0).totalHeight;
    const double height = TimelineGeometry::panelHeight(m_viewportHeight, natural);
    // The width is just a preference, as the view expands sideways. The height is rounded up so
    // that the last lane does not lose a fraction of a point.
    return QSize(640, int(std::ceil(std::max(height, 0.0))));
}

QSize EditorTimelineView::minimumSizeHint() const
{
    return QSize(120, int(TimelineGeometry::minVisibleHeight));
}

double EditorTimelineView::contentX(double viewportX) const
{
    // With the view scrolled by 200, a pointer at 50 is at 250 in the content.
    return viewportX + horizontalScrollBar()->value();
}

double EditorTimelineView::laneY(double viewportY) const
{
    // The ruler does not scroll vertically, so its height comes off before the offset is added.
    // Once scrolled, a point on the ruler still gives a plausible lane position, so callers test
    // the viewport position first.
    return viewportY - TimelineGeometry::rulerHeight + verticalScrollBar()->value();
}

QPointF EditorTimelineView::viewportPoint(QPointF lanePoint) const
{
    // The exact inverse of contentX() and laneY(); the three have to change together.
    return QPointF(lanePoint.x() - horizontalScrollBar()->value(),
        lanePoint.y() + TimelineGeometry::rulerHeight - verticalScrollBar()->value());
}

bool EditorTimelineView::inLanes(double viewportY) const
{
    // The lower edge is excluded. Testing before the scroll offset is added keeps lanes hidden
    // under the ruler or below the visible part from taking input.
    return viewportY >= TimelineGeometry::rulerHeight
        && viewportY < TimelineGeometry::rulerHeight + m_geometry.lanesViewportHeight;
}

TimelineLaneContext EditorTimelineView::laneContext() const
{
    TimelineLaneContext context;
    context.state = m_state;
    // The context points at this view's own geometry and palette, so it is meant for the duration
    // of one call; the next relayout() changes what it refers to.
    context.geometry = &m_geometry;
    context.palette = &m_palette;
    context.devicePixelRatio = devicePixelRatioF();
    context.frame = QRectF(0, 0, m_geometry.contentWidth, m_geometry.laneHeight());
    // Everything counts as exposed by default; paintEvent() narrows this to the part being
    // painted.
    context.exposed = context.frame;
    return context;
}

TimelineLaneContext EditorTimelineView::contextFor(const Layer &layer) const
{
    // Only the frame differs between layers. Points handed to items with it stay in coordinates of
    // the whole lane area, not relative to the frame.
    TimelineLaneContext context = laneContext();
    const double z = m_geometry.lanes.zoomHeight;
    const double h = m_geometry.laneHeight();
    switch (layer.frame) {
    case LaneFrame::whole:
        break;
    case LaneFrame::zoomLane:
        context.frame = QRectF(0, 0, m_geometry.contentWidth, z);
        break;
    case LaneFrame::clipStrip:
        // The strip starts where the zoom lane ends: with lanes 120 high and a zoom lane of 30 it
        // runs from 30 to 120. Without a zoom lane it takes the full height.
        context.frame = QRectF(0, z, m_geometry.contentWidth, std::max(h - z, 0.0));
        break;
    }
    return context;
}

void EditorTimelineView::addLaneItem(TimelineLaneItem *item, int z)
{
    if (!item)
        return;
    // The first layer with a greater z marks the place, so an item goes above those already there
    // with the same z.
    const auto at = std::upper_bound(
        m_layers.begin(), m_layers.end(), z, [](int value, const Layer &layer) { return value < layer.z; });
    m_layers.insert(at, Layer { item, z, LaneFrame::whole });
    if (m_state)
        item->stateChanged(laneContext());
    viewport()->update();
}

void EditorTimelineView::removeLaneItem(TimelineLaneItem *item)
{
    // The gesture ends without a call to the item, and the moves and the release that follow no
    // longer reach it.
    if (m_pressedItem == item) {
        m_pressedItem = nullptr;
        m_press = Press::none;
    }
    // Removes each entry for the item but does not delete the item itself.
    std::erase_if(m_layers, [item](const Layer &layer) { return layer.item == item; });
    viewport()->update();
}

// --- Painting ---------------------------------------------------------------------------

void EditorTimelineView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const double hOffset = horizontalScrollBar()->value();
    const double vOffset = verticalScrollBar()->value();
    const double width = viewport()->width();
    const QRectF rulerRow(0, 0, width, TimelineGeometry::rulerHeight);
    const QRectF laneRows(0, TimelineGeometry::rulerHeight, width, m_geometry.lanesViewportHeight);
    // The lane container: content width by the lanes' content height, rounded.
    const QRectF container(0, 0, m_geometry.contentWidth, m_geometry.lanesContentHeight);
    // Rectangles close together (the old and the new playhead line) are painted as one:
    // each pass walks every layer.
    const QRegion &region = event->region();
    // Counted in 64 bits, as is the bounding area, so the products cannot overflow on large
    // surfaces.
    qint64 exposedArea = 0;
    for (const QRect &rect : region)
        exposedArea += qint64(rect.width()) * rect.height();
    const QRect bounds = region.boundingRect();
    // One rectangle is used when it covers at most twice the exposed area. Two playhead strips 4
    // wide and 100 high that start 6 apart expose 800 and have bounds of 10 by 100, or 1000, so
    // they merge. At 50 apart the bounds are 5400, and they are painted separately.
    const bool asOne = region.rectCount() > 1 && qint64(bounds.width()) * bounds.height() <= 2 * exposedArea;
    const QRect single[] = { bounds };
    const QRect *begin = asOne ? std::begin(single) : region.begin();
    const QRect *end = asOne ? std::end(single) : region.end();
    for (const QRect *it = begin; it != end; ++it) {
        const QRect &rect = *it;
        painter.setClipRect(rect);
        painter.fillRect(rect, m_palette.panel);
        if (!m_state)
            continue;

        const QRectF ruler = rulerRow.intersected(QRectF(rect));
        if (!ruler.isEmpty()) {
            // The clip is set before the translation because the painter reads it in its current
            // coordinates, which here are still those of the viewport. This is also why each part
            // ends with resetTransform().
            painter.setClipRect(ruler);
            painter.setTransform(QTransform::fromTranslate(-hOffset, 0));
            // The range is in content coordinates and one unit wider on both sides, so that marks
            // centred just outside the clip still show their visible half.
            m_ruler.paint(painter, m_geometry, m_palette, ruler.left() + hOffset - 1, ruler.right() + hOffset + 1);
            painter.resetTransform();
        }

        const QRectF lanes = laneRows.intersected(QRectF(rect));
        if (lanes.isEmpty())
            continue;
        const double dy = TimelineGeometry::rulerHeight - vOffset;
        const QRectF exposed = lanes.translated(hOffset, -dy).intersected(container);
        if (exposed.isEmpty())
            continue;
        painter.setClipRect(exposed.translated(-hOffset, dy));
        painter.setTransform(QTransform::fromTranslate(-hOffset, dy));
        for (const Layer &layer : m_layers) {
            TimelineLaneContext layerContext = contextFor(layer);
            layerContext.exposed = exposed;
            layer.item->paint(painter, layerContext);
        }
        // The container's rounded corners.
        const QPainterPath &mask = timelineCornerMask();
        const double right = container.right();
        const double bottom = container.bottom();
        const QTransform base = QTransform::fromTranslate(-hOffset, dy);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const struct {
            double x, y, sx, sy;
        } corners[] = { { 0, 0, 1, 1 }, { right, 0, -1, 1 }, { 0, bottom, 1, -1 }, { right, bottom, -1, -1 } };
        // The corners are painted over the finished layers in the panel's colour, so they round
        // off whatever the items drew there. A scale of -1 mirrors the top-left shape inwards: at
        // a right edge of 500 the area begins at 492. Corners outside the exposed part are
        // skipped.
        for (const auto &corner : corners) {
            const QRectF area(
                std::min(corner.x, corner.x + 8 * corner.sx), std::min(corner.y, corner.y + 8 * corner.sy), 8, 8);
            if (!area.intersects(exposed))
                continue;
            QTransform t = base;
            t.translate(corner.x, corner.y);
            t.scale(corner.sx, corner.sy);
            painter.setTransform(t);
            painter.fillPath(mask, m_palette.panel);
        }
        // Switched off again so that the next rectangle's fills and layers start with the same
        // setting as the first.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.resetTransform();
    }
}

double EditorTimelineView::playheadPosition() const
{
    if (!m_state)
        return 0;
    const TimelineLaneContext context = laneContext();
    return TimelinePlayheadLayer::position(context, m_playhead.time(context));
}

QRect EditorTimelineView::playheadStrip(double position) const
{
    const double x = position - horizontalScrollBar()->value();
    // For a playhead at 100.5 the strip starts at 98 and covers four pixels, which leaves room
    // around the line at any fraction of a pixel.
    const int left = int(std::floor(x - 1)) - 1;
    return QRect(left, int(TimelineGeometry::rulerHeight), 4, int(std::ceil(m_geometry.lanesViewportHeight)));
}

void EditorTimelineView::updatePlayhead()
{
    if (!m_state)
        return;
    const double position = playheadPosition();
    // An unchanged position needs no paint. Otherwise the old and the new strip are both
    // requested, and Qt can deliver them in one paint event, where paintEvent() may join them.
    if (position == m_paintedPlayhead)
        return;
    if (m_paintedPlayhead >= 0)
        viewport()->update(playheadStrip(m_paintedPlayhead));
    viewport()->update(playheadStrip(position));
    m_paintedPlayhead = position;
}

// --- Pointer ----------------------------------------------------------------------------

const EditorTimelineView::Layer *EditorTimelineView::layerAt(QPointF lanePoint) const
{
    // Goes backwards through the list, so the layer painted last gets the first say. The returned
    // pointer goes into m_layers and is good only until a layer is added or removed.
    for (auto it = m_layers.rbegin(); it != m_layers.rend(); ++it) {
        const TimelineLaneContext context = contextFor(*it);
        if (it->item->hitTest(context, lanePoint))
            return &*it;
    }
    return nullptr;
}

void EditorTimelineView::mousePressEvent(QMouseEvent *event)
{
    // One gesture at a time: a second press during a drag, like other buttons, is left to the
    // parent widget.
    if (event->button() != Qt::LeftButton || !m_state || m_press != Press::none) {
        event->ignore();
        return;
    }
    const QPointF position = event->position();
    const double x = contentX(position.x());
    if (position.y() < TimelineGeometry::rulerHeight) {
        if (x < 0 || x > m_geometry.contentWidth) {
            event->ignore();
            return;
        }
        // Set before scrubChanged(), which sends signals: if a slot changes the take, setState()
        // can then see the scrub and end it.
        m_press = Press::scrub;
        event->accept();
        scrubChanged(x);
        return;
    }
    if (!inLanes(position.y())) {
        event->ignore();
        return;
    }
    const QPointF lanePoint(x, laneY(position.y()));
    if (const Layer *layer = layerAt(lanePoint)) {
        // The press is recorded before the item hears of it, so that a removeLaneItem() or
        // setState() made from pressed() finds the gesture and clears it. The layer pointer is not
        // used after that call.
        m_press = Press::item;
        m_pressedItem = layer->item;
        // Moves and the release rebuild the context from this frame kind, so the item sees the
        // current geometry even if the lanes changed during the drag.
        m_pressedFrame = layer->frame;
        event->accept();
        layer->item->pressed(contextFor(*layer), lanePoint);
        viewport()->update(); // the item's gesture shows in its look
        return;
    }
    // Empty lane space scrubs just as the ruler does, but a press beside or below the content is
    // passed on.
    if (x < 0 || x > m_geometry.contentWidth || lanePoint.y() < 0 || lanePoint.y() > m_geometry.laneHeight()) {
        event->ignore();
        return;
    }
    m_press = Press::scrub;
    event->accept();
    scrubChanged(x);
}

void EditorTimelineView::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF position = event->position();
    const double x = contentX(position.x());
    if (m_press == Press::scrub && m_state) {
        scrubChanged(x);
    } else if (m_press == Press::item && m_pressedItem && m_state) {
        // A temporary layer that carries the frame kind to contextFor(), which does not look at z.
        Layer layer { m_pressedItem, 0, m_pressedFrame };
        m_pressedItem->moved(contextFor(layer), QPointF(x, laneY(position.y())));
        viewport()->update();
    } else {
        event->ignore();
    }
}

void EditorTimelineView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The gesture is cleared before any handler runs, so a slot that switches the take or removes
    // the item does not end it a second time.
    const Press press = std::exchange(m_press, Press::none);
    TimelineLaneItem *item = std::exchange(m_pressedItem, nullptr);
    if (press == Press::scrub) {
        scrubFinished();
    } else if (press == Press::item && item && m_state) {
        const QPointF position = event->position();
        Layer layer { item, 0, m_pressedFrame };
        item->released(contextFor(layer), QPointF(contentX(position.x()), laneY(position.y())));
        viewport()->update();
    }
}

void EditorTimelineView::contextMenuEvent(QContextMenuEvent *event)
{
    // The Menu key and Shift+F10 open the selected clip's menu.
    if (m_state && event->reason() == QContextMenuEvent::Keyboard) {
        // The selection's menu does not depend on where the event points. If the strip has none to
        // show, the lookup by position below still runs.
        const Layer strip { &m_clipStrip, 0, LaneFrame::clipStrip };
        if (m_clipStrip.contextMenuForSelection(contextFor(strip), event->globalPos(), this)) {
            event->accept();
            return;
        }
    }
    if (!m_state || !inLanes(event->pos().y())) {
        event->ignore();
        return;
    }
    const QPointF lanePoint(contentX(event->pos().x()), laneY(event->pos().y()));
    // Each layer is asked directly, without hitTest(), so an item can offer a menu where it does
    // not take presses; the first to answer true ends the search.
    for (auto it = m_layers.rbegin(); it != m_layers.rend(); ++it) {
        if (it->item->contextMenu(contextFor(*it), lanePoint, event->globalPos(), this)) {
            event->accept();
            return;
        }
    }
    event->ignore();
}

bool EditorTimelineView::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto *help = static_cast<QHelpEvent *>(event);
        QString text;
        if (m_state && inLanes(help->pos().y())) {
            const QPointF lanePoint(contentX(help->pos().x()), laneY(help->pos().y()));
            for (auto it = m_layers.rbegin(); it != m_layers.rend() && text.isEmpty(); ++it)
                text = it->item->toolTip(contextFor(*it), lanePoint);
        }
        if (text.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), text, viewport());
        }
        // Returns true even when there is no text, because the event has been dealt with either
        // way.
        return true;
    }
    case QEvent::NativeGesture: {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        const double anchorX = gesture->position().x();
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            // A pinch adds up its changes from 1 and applies the sum to the scale it began with.
            // From a scale of 2, steps of 0.1 and 0.15 give 1.25 times 2, or 2.5; multiplying the
            // current scale each time would compound them. Movement past a zoom limit stays in the
            // sum and has to be undone before the scale changes again.
            m_pinchMagnification = 1.0;
            break;
        case Qt::ZoomNativeGesture:
            if (!m_pinchMagnification)
                m_pinchMagnification = 1.0;
            *m_pinchMagnification += gesture->value();
            applyZoom(*m_pinchMagnification * m_zoomAnchor, anchorX);
            break;
        case Qt::EndNativeGesture:
            if (m_pinchMagnification) {
                applyZoom(*m_pinchMagnification * m_zoomAnchor, anchorX);
                // The scale reached, after clamping, becomes the base of the next pinch.
                m_zoomAnchor = m_zoomScale;
                m_pinchMagnification.reset();
            }
            break;
        default:
            return QAbstractScrollArea::viewportEvent(event);
        }
        event->accept();
        return true;
    }
    default:
        return QAbstractScrollArea::viewportEvent(event);
    }
}

void EditorTimelineView::wheelEvent(QWheelEvent *event)
{
    const QPoint angle = event->angleDelta();
    if (event->modifiers() & Qt::ControlModifier) {
        const int notches = angle.y() != 0 ? angle.y() : angle.x();
        if (notches == 0) {
            event->ignore();
            return;
        }
        // A notch is 120 units. Finer wheels give fractions of the exponent, so two events of 60
        // zoom as far as one of 120, and the same turn back restores the scale unless a limit was
        // reached.
        applyZoom(m_zoomScale * std::pow(wheelZoomStep, notches / 120.0), event->position().x());
        m_zoomAnchor = m_zoomScale;
        event->accept();
        return;
    }
    // Exact pixel distances are preferred where the device gives them. Otherwise a notch of 120
    // becomes 40 points, and a half turn of 60 becomes 20.
    QPointF delta
        = !event->pixelDelta().isNull() ? QPointF(event->pixelDelta()) : QPointF(angle) / 120.0 * kTimelineWheelStep;
    // Shift turns a vertical wheel sideways, unless the event already has a horizontal part.
    if ((event->modifiers() & Qt::ShiftModifier) && delta.x() == 0)
        delta = QPointF(delta.y(), 0);
    QScrollBar *h = horizontalScrollBar();
    QScrollBar *v = verticalScrollBar();
    const int hBefore = h->value();
    const int vBefore = v->value();
    h->setValue(h->value() - int(std::round(delta.x())));
    v->setValue(v->value() - int(std::round(delta.y())));
    // At the end of the range nothing moves, and the event is passed on so that an enclosing
    // scroll area can use it.
    if (h->value() == hBefore && v->value() == vBefore)
        event->ignore();
    else
        event->accept();
}

// --- Zoom -------------------------------------------------------------------------------

void EditorTimelineView::applyZoom(double scale, double anchorViewportX)
{
    scale = std::clamp(scale, TimelineGeometry::minZoom, TimelineGeometry::maxZoom);
    if (scale == m_zoomScale)
        return;
    // The time under the anchor, unclamped, stays under it.
    const double anchorContentX = contentX(anchorViewportX);
    // Has to be read from the old geometry, before relayout() replaces it. With a track of 800 for
    // 20 s, a point 200 past the inset is at 5 s; points outside the track give times below zero
    // or past the end.
    const double time = (anchorContentX - TimelineGeometry::edgeInset) / m_geometry.trackWidth * m_geometry.shownLength;
    m_zoomScale = scale;
    // Sets the scroll range for the new scale first, as the old range could cut off the offset set
    // below. At the ends of the new range the bar still limits it, and the anchored time then
    // shifts.
    relayout();
    const double offset = m_geometry.x(time) - anchorViewportX;
    horizontalScrollBar()->setValue(int(std::round(offset)));
    viewport()->update();
    Q_EMIT zoomScaleChanged(m_zoomScale);
}

void EditorTimelineView::setZoomScale(double scale)
{
    applyZoom(scale, viewport()->width() / 2.0);
    // applyZoom() leaves m_zoomAnchor alone because a pinch needs it fixed; a change from outside
    // has to move it, or the next pinch would start from an older scale.
    m_zoomAnchor = m_zoomScale;
}

// --- Scrubbing --------------------------------------------------------------------------

void EditorTimelineView::setLiveScrubTime(std::optional<double> time)
{
    // No value hands the playhead back to the take's own time.
    m_playhead.setLiveTime(time);
    updatePlayhead();
}

void EditorTimelineView::liveCallback(double time, bool forced)
{
    // A forced call skips the wait but still restarts the interval for the next one.
    const qint64 now = m_clock->nowMs();
    if (!forced && m_lastLiveScrubCallbackAt
        && double(now - *m_lastLiveScrubCallbackAt) < liveScrubCallbackInterval * 1000)
        return;
    m_lastLiveScrubCallbackAt = now;
    // Queued, so the slots run after the current mouse event is finished. The time is copied into
    // the call, and the call is dropped if the view is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, time] { Q_EMIT scrubLive(time); }, Qt::QueuedConnection);
}

void EditorTimelineView::scrubChanged(double x)
{
    // The first call of a drag opens the scrub. The selection is cleared and scrubBegan sent
    // before any time is reported, and since slots may take the state away, it is checked again.
    if (!m_isScrubbing) {
        m_isScrubbing = true;
        ++m_scrubGeneration;
        m_state->clearSelection();
        Q_EMIT scrubBegan();
        if (!m_state)
            return;
    }
    const double t = timelineScrubTime(x, m_geometry, m_state->trimStart(), m_state->trimEnd());
    setLiveScrubTime(t);
    // Kept for scrubFinished(), so that the last position is reported even when the throttle below
    // swallowed it.
    m_pendingScrubTime = t;
    // When playback is to resume after the scrub, the live reports are left out during the drag;
    // the final one from scrubFinished() still goes out.
    if (!m_state->resumePlaybackAfterTimelineScrub())
        liveCallback(t, false);
    const qint64 now = m_clock->nowMs();
    // With an interval of 100 ms, for example, moves at 0, 40, 80 and 110 ms would be reported at
    // 0 and 110.
    if (!m_lastScrubCallbackAt || double(now - *m_lastScrubCallbackAt) >= scrubCallbackInterval * 1000) {
        m_lastScrubCallbackAt = now;
        Q_EMIT scrubbed(t);
    }
}

void EditorTimelineView::scrubFinished()
{
    // Empty if no scrub time is waiting. The live report is queued while scrubbed goes out at
    // once, so listeners get scrubbed, then scrubEnded, and scrubLive last.
    if (const std::optional<double> pending = std::exchange(m_pendingScrubTime, std::nullopt)) {
        liveCallback(*pending, true);
        Q_EMIT scrubbed(*pending);
    }
    if (m_isScrubbing) {
        m_isScrubbing = false;
        Q_EMIT scrubEnded();
    }
    // The playhead goes back to the take's time once the callbacks above have run; a
    // scrub begun in between keeps its own live time.
    const quint64 generation = m_scrubGeneration;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            // If the scrub that ended was number 5 and a new press has made it 6, this call does
            // nothing, even when number 6 is already over; that scrub's own queued call then does
            // the reset.
            if (!m_isScrubbing && generation == m_scrubGeneration)
                setLiveScrubTime(std::nullopt);
        },
        Qt::QueuedConnection);
}

} // namespace ombrix::editor
