/*
 * Turns mouse gestures over one overlay into edits of its stored clip, and draws the outline and
 * handles around it. setInput() and setCanvasTransform() supply the state from which place()
 * derives the widget's geometry and mask. A press only records what was hit; the first move of at
 * least one reference unit sets an anchor, and the live frame is computed from that anchor.
 * Release goes through endGesture(), which clears the gesture before it hands out the edit. A
 * callback may delete the widget, so code that goes on after one checks a weak pointer first.
 */
#include "editor/canvas/DraggablePIP.h"

#include "editor/canvas/BorderColorPopover.h"
#include "editor/canvas/OverlayContextMenu.h"
#include "services/KovaTheme.h"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QHash>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>

namespace ombrix::editor {

using app::KovaTheme::Color;
using model::VideoOverlayClip;

namespace {

// Room around the overlay for the handles (half of one, its ring and its shadow).
constexpr double kPad = pip::kHandleSize / 2 + 4;

// The last border colour picked per overlay, for as long as the program runs: the
// canvas may make a new widget for the same overlay.
QHash<QUuid, QColor> &pickedColors()
{
    static QHash<QUuid, QColor> colors;
    return colors;
}

QPointF cornerOf(const QRectF &r, pip::Corner corner)
{
    switch (corner) {
    case pip::Corner::topLeft:
        return r.topLeft();
    case pip::Corner::topRight:
        return r.topRight();
    case pip::Corner::bottomLeft:
        return r.bottomLeft();
    case pip::Corner::bottomRight:
        break;
    }
    return r.bottomRight();
}

} // namespace

DraggablePIP::DraggablePIP(QWidget *canvas)
    : QWidget(canvas)
{
    setObjectName(QStringLiteral("draggablePIP"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    // Without tracking, moves with no button down would not arrive and the cursor could not follow
    // what lies under the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

DraggablePIP::~DraggablePIP()
{
    if (m_popover)
        m_popover->deleteLater();
}

void DraggablePIP::setInput(const VideoOverlayClip &clip, QSizeF canvas, double currentTime, bool isPlaying,
    bool isSelected, double cameraScale)
{
    // Compared before the fields are overwritten. The playhead time is left out: nothing painted
    // here depends on it, so a new time alone causes no new mask or repaint.
    const bool changed = !(clip == m_clip) || canvas != m_canvas || isSelected != m_selected
        || cameraScale != m_cameraScale || isPlaying != m_playing;
    m_clip = clip;
    // An empty size would make mouseMoveEvent() divide by zero.
    m_canvas = canvas.isEmpty() ? QSizeF(1920, 1080) : canvas;
    m_currentTime = currentTime;
    m_playing = isPlaying;
    m_selected = isSelected;
    m_cameraScale = cameraScale;
    setAccessibleName(clip.label.isEmpty() ? tr("Overlay") : clip.label);
    if (changed) {
        place();
        update();
    }
}

void DraggablePIP::setCanvasTransform(const QTransform &referenceToCanvas)
{
    if (referenceToCanvas == m_toCanvas)
        return;
    m_toCanvas = referenceToCanvas;
    place();
    update();
}

QRectF DraggablePIP::displayedFrame() const
{
    return m_liveFrame ? *m_liveFrame : m_clip.normalizedFrame;
}

std::optional<OverlayOverride> DraggablePIP::composeOverride() const
{
    // The same condition as in displayScale(), so the outline here and the composed picture agree
    // on the size.
    const bool fullSize = m_selected || m_interacting;
    if (!m_liveFrame && !fullSize)
        return std::nullopt;
    return OverlayOverride { m_clip.id, m_liveFrame, fullSize };
}

// Leaves out the display scale, so the handles on its corners keep to the frame whatever the
// camera scale is. Subtracting pos() turns canvas coordinates into this widget's own.
QRectF DraggablePIP::stackRect() const
{
    const QRectF onCanvas = m_toCanvas.mapRect(pip::displayedRect(displayedFrame(), m_canvas));
    return onCanvas.translated(-QPointF(pos()));
}

QRectF DraggablePIP::bodyRect() const
{
    const QRectF onCanvas = m_toCanvas.mapRect(pip::displayedRect(displayedFrame(), m_canvas, displayScale()));
    return onCanvas.translated(-QPointF(pos()));
}

QPainterPath DraggablePIP::bodyPath() const
{
    // The export's shape in reference units, brought on screen: the radius keeps its
    // meaning at every scale.
    const QPainterPath shape
        = pip::overlayShape(pip::displayedRect(displayedFrame(), m_canvas, displayScale()), m_clip.cornerRadius);
    return (m_toCanvas * QTransform::fromTranslate(-pos().x(), -pos().y())).map(shape);
}

void DraggablePIP::place()
{
    const QRectF onCanvas = m_toCanvas.mapRect(pip::displayedRect(displayedFrame(), m_canvas));
    // Handles are centred on the corners, so half of each lies outside the frame; for a 14 px
    // handle the pad is 11 px.
    const QRect area = onCanvas.adjusted(-kPad, -kPad, kPad, kPad).toAlignedRect();
    // Must come before the mask is built: bodyRect() and handleCentre() subtract pos() and would
    // otherwise use the old position.
    if (area != geometry())
        setGeometry(area);
    // Only the body and the handles take the mouse: elsewhere it reaches what lies below.
    const QRectF body = bodyRect();
    const QRectF reference = pip::displayedRect(displayedFrame(), m_canvas, displayScale());
    const double r0 = m_clip.cornerRadius;
    // A radius close to half the shorter side counts as round: for a 200 by 200 body the limit is
    // 99.5. From 999 up it is round at any size.
    const bool circle = r0 >= 999 || r0 >= std::min(reference.width(), reference.height()) / 2 - 0.5;
    QRegion region(body.adjusted(-2, -2, 2, 2).toAlignedRect(), circle ? QRegion::Ellipse : QRegion::Rectangle);
    if (m_selected) {
        // One pixel wider than the hit circle in handleAt(), so a point that hits a handle also
        // lies inside the mask and its events arrive here.
        const double r = pip::kHandleSize / 2 + 2;
        for (pip::Corner corner : pip::kCorners) {
            const QPointF c = handleCentre(corner);
            region += QRegion(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r).toAlignedRect(), QRegion::Ellipse);
        }
    }
    setMask(region);
}

QPointF DraggablePIP::handleCentre(pip::Corner corner) const
{
    return cornerOf(stackRect(), corner);
}

QPointF DraggablePIP::bodyCentre() const
{
    return bodyRect().center();
}

std::optional<pip::Corner> DraggablePIP::handleAt(const QPointF &local) const
{
    // Handles are drawn and added to the mask only while selected, so otherwise there is nothing
    // to hit.
    if (!m_selected)
        return std::nullopt;
    const double r = pip::kHandleSize / 2 + 1;
    // The handles lie above the body, the later ones on top.
    for (auto it = pip::kCorners.rbegin(); it != pip::kCorners.rend(); ++it) {
        const QPointF d = local - handleCentre(*it);
        if (d.x() * d.x() + d.y() * d.y() <= r * r)
            return *it;
    }
    return std::nullopt;
}

bool DraggablePIP::bodyContains(const QPointF &local) const
{
    return bodyPath().contains(local);
}

// Starts from the global position because place() moves this widget during a drag, which would
// shift a position local to it.
QPointF DraggablePIP::referencePoint(const QPointF &globalPos) const
{
    const QWidget *canvas = parentWidget();
    const QPointF onCanvas = canvas ? canvas->mapFromGlobal(globalPos) : mapToParent(mapFromGlobal(globalPos));
    return m_toCanvas.inverted().map(onCanvas);
}

void DraggablePIP::paintEvent(QPaintEvent *)
{
    if (!m_selected && !m_hovered && !m_interacting)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath body = bodyPath();
    const QColor orange = app::KovaTheme::color(Color::orange);
    if (m_selected || m_interacting) {
        QPen pen(orange, 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        p.strokePath(body, pen);
    } else {
        QColor soft = orange;
        soft.setAlphaF(0.55f);
        p.strokePath(body, QPen(soft, 1.5));
    }
    if (!m_selected)
        return;
    const QColor ring = app::KovaTheme::color(Color::blue);
    const double r = pip::kHandleSize / 2;
    for (pip::Corner corner : pip::kCorners) {
        const QPointF c = handleCentre(corner);
        // A soft shadow below the handle.
        QRadialGradient shade(c + QPointF(0, 2), r + 3);
        shade.setColorAt(0.55, QColor(0, 0, 0, 64));
        shade.setColorAt(1, QColor(0, 0, 0, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(shade);
        p.drawEllipse(c + QPointF(0, 2), r + 3, r + 3);
        p.setBrush(Qt::white);
        p.setPen(QPen(ring, 2));
        // The 2 px ring is centred on the ellipse's edge, so a radius of r - 1 puts the outer edge
        // at r.
        p.drawEllipse(c, r - 1, r - 1);
    }
}

void DraggablePIP::updateCursor(const QPointF &local)
{
    if (m_interacting && m_press == Press::body) {
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    // While a handle is held its corner decides the shape, even after the pointer has left the
    // handle.
    const std::optional<pip::Corner> handle = m_press == Press::handle ? std::optional(m_pressCorner) : handleAt(local);
    if (handle) {
        const bool falling = *handle == pip::Corner::topLeft || *handle == pip::Corner::bottomRight;
        setCursor(falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
    } else if (bodyContains(local)) {
        setCursor(Qt::OpenHandCursor);
    } else {
        unsetCursor();
    }
}

void DraggablePIP::mousePressEvent(QMouseEvent *event)
{
    // A second press during a gesture is passed on, so it cannot replace the recorded corner or
    // start point.
    if (event->button() != Qt::LeftButton || m_press != Press::none) {
        event->ignore();
        return;
    }
    const QPointF local = event->position();
    // Handles are tried first because they overlap the corners of the body.
    if (const std::optional<pip::Corner> handle = handleAt(local)) {
        m_press = Press::handle;
        m_pressCorner = *handle;
    } else if (bodyContains(local)) {
        m_press = Press::body;
    } else {
        event->ignore();
        return;
    }
    m_pressPoint = referencePoint(event->globalPosition());
    event->accept();
}

void DraggablePIP::mouseMoveEvent(QMouseEvent *event)
{
    if (m_press == Press::none) {
        updateCursor(event->position());
        return;
    }
    const QPointF at = referencePoint(event->globalPosition());
    const QPointF moved = at - m_pressPoint;
    // Once an anchor exists the travel test is skipped, so dragging back to the start still
    // updates the frame. Before that, a travel of (0.6, 0.7) has length 0.92 and is ignored, while
    // (0.8, 0.8) has 1.13 and starts the gesture.
    const bool started = m_moveAnchor || m_resizeAnchor;
    // A gesture starts after one reference unit of travel.
    if (!started && std::hypot(moved.x(), moved.y()) < 1)
        return;
    // Frames are fractions of the canvas: 96 units on a canvas 1920 wide give 0.05. The whole
    // travel since the press is applied to the anchor frame, so errors do not add up from move to
    // move.
    const double dx = moved.x() / m_canvas.width();
    const double dy = moved.y() / m_canvas.height();
    const QPointer<DraggablePIP> alive(this);
    if (m_press == Press::body) {
        if (!m_moveAnchor) {
            m_moveAnchor = m_clip.normalizedFrame;
            // Set before the callbacks, so a canvas that asks for composeOverride() from inside
            // one already gets full size.
            m_interacting = true;
            if (onSelect)
                onSelect();
            if (!alive)
                return;
            if (onBeginEdit)
                onBeginEdit();
            if (!alive)
                return;
        }
        m_liveFrame = pip::movedFrame(*m_moveAnchor, dx, dy);
    } else {
        if (!m_resizeAnchor || m_resizeAnchor->corner != m_pressCorner) {
            m_resizeAnchor = ResizeAnchor { m_pressCorner, m_clip.normalizedFrame };
            m_interacting = true;
            if (onBeginEdit)
                onBeginEdit();
            if (!alive)
                return;
        }
        m_liveFrame = pip::resizedFrame(m_resizeAnchor->corner, m_resizeAnchor->originalFrame, dx, dy);
    }
    place();
    update();
    updateCursor(event->position());
    if (onOverrideChanged)
        onOverrideChanged();
}

void DraggablePIP::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_press == Press::none) {
        event->ignore();
        return;
    }
    // Both are read before endGesture() clears them. A press that never became a drag has no live
    // frame and no interaction, so endGesture() calls nothing out and onSelect is the only
    // callback.
    const Press press = m_press;
    const bool dragged = m_moveAnchor || m_resizeAnchor;
    endGesture(true);
    if (press == Press::body && !dragged && onSelect)
        onSelect(); // a click
}

// Ends the press and, with commit, sends the live frame out as one edit; without commit the live
// frame is dropped.
void DraggablePIP::endGesture(bool commit)
{
    const std::optional<QRectF> live = m_liveFrame;
    const bool moving = m_moveAnchor.has_value();
    const bool wasInteracting = m_interacting;
    // Back to idle before the edit goes out: the canvas may draw from inside onUpdate.
    m_press = Press::none;
    m_moveAnchor.reset();
    m_resizeAnchor.reset();
    m_liveFrame.reset();
    m_interacting = false;
    const QPointer<DraggablePIP> alive(this);
    if (commit && live && onUpdate) {
        // A move is snapped, a resize keeps the frame as shown. The edit holds the frame by value,
        // so it does not depend on this widget.
        const QRectF frame = moving ? pip::snappedFrame(*live) : *live;
        onUpdate([frame](VideoOverlayClip &clip) { clip.normalizedFrame = frame; });
    }
    if (!alive)
        return;
    place();
    update();
    unsetCursor();
    if (wasInteracting && onOverrideChanged)
        onOverrideChanged();
}

void DraggablePIP::contextMenuEvent(QContextMenuEvent *event)
{
    const QPointF local = event->pos();
    // The mask is coarser than the rounded shape, so a point can reach the widget and still miss
    // both; the request then goes on to the canvas.
    if (!handleAt(local) && !bodyContains(local)) {
        event->ignore();
        return;
    }
    openContextMenu(event->globalPos());
    event->accept();
}

// Both callbacks may run after this widget is gone, hence the weak pointer. The rectangle given to
// the menu comes from the stored frame, not from a live one. popup() does not wait for a choice,
// so the caller gets the menu while it is open.
QMenu *DraggablePIP::openContextMenu(const QPoint &globalPos)
{
    OverlayMenuContext context;
    context.clip = m_clip;
    context.canvas = m_canvas;
    context.displayed = pip::displayedRect(m_clip.normalizedFrame, m_canvas);
    const QPointer<DraggablePIP> self(this);
    context.update = [self](const Edit &edit) {
        if (self && self->onUpdate)
            self->onUpdate(edit);
    };
    context.customColor = [self] {
        if (self)
            self->openBorderColorPopover();
    };
    QMenu *menu = makeOverlayContextMenu(this, context);
    menu->popup(globalPos);
    return menu;
}

QColor DraggablePIP::pickerColor() const
{
    return pickedColors().value(m_clip.id, app::KovaTheme::color(Color::orange));
}

bool DraggablePIP::showsBorderColorPicker() const
{
    return m_popover && m_popover->isVisible();
}

void DraggablePIP::openBorderColorPopover()
{
    if (!m_popover) {
        m_popover = new BorderColorPopover(this, pickerColor());
        connect(m_popover, &BorderColorPopover::applied, this, &DraggablePIP::applyPickedColor);
        // The well's colour is kept whether or not it was applied.
        connect(m_popover, &BorderColorPopover::cancelled, this,
            [this] { pickedColors().insert(m_clip.id, m_popover->color()); });
    } else {
        m_popover->setColor(pickerColor());
    }
    const QRectF stack = stackRect();
    m_popover->showAt(mapToGlobal(QPointF(stack.center().x(), stack.top() + 8)).toPoint());
}

void DraggablePIP::applyPickedColor(const QColor &color)
{
    // Stored first, so the choice is remembered even when no onUpdate is set.
    pickedColors().insert(m_clip.id, color);
    const QColor rgb = color.toRgb();
    const double red = rgb.redF();
    const double green = rgb.greenF();
    const double blue = rgb.blueF();
    const double alpha = rgb.alphaF();
    if (onUpdate) {
        onUpdate([=](VideoOverlayClip &clip) {
            clip.borderStyle = VideoOverlayClip::BorderStyle::colored(red, green, blue, alpha);
        });
    }
}

void DraggablePIP::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    updateCursor(event->position());
    update();
}

void DraggablePIP::leaveEvent(QEvent *)
{
    m_hovered = false;
    // A drag that leaves the widget keeps its cursor until the release.
    if (m_press == Press::none)
        unsetCursor();
    update();
}

} // namespace ombrix::editor
