/*
 * Adds a hover effect to a widget through event filters on it and its parent. Hover events start
 * an animation of the progress between 0 and 1; each step updates both widgets, and the parent's
 * paint event draws the shadow for the current progress. The target grows only if its own painting
 * calls applyScale().
 */
#include "services/ui/KovaHoverShadow.h"

#include "services/ui/KovaGlassSurface.h"

#include <QEasingCurve>
#include <QEvent>
#include <QPainter>

namespace ombrix::app {

namespace {
const char *const kProperty = "ombrix.hoverShadow";
}

KovaHoverShadow *KovaHoverShadow::install(QWidget *target, qreal corner)
{
    // A widget has one effect at most: a second call returns the first one and ignores the new
    // corner. The target must not be null here.
    if (KovaHoverShadow *existing = of(target))
        return existing;
    return new KovaHoverShadow(target, corner);
}

KovaHoverShadow *KovaHoverShadow::of(const QWidget *target)
{
    return target ? qobject_cast<KovaHoverShadow *>(target->property(kProperty).value<QObject *>()) : nullptr;
}

KovaHoverShadow::KovaHoverShadow(QWidget *target, qreal corner)
    : QObject(target)
    , m_target(target)
    , m_corner(corner)
{
    // Stored as a QObject pointer because of() reads exactly that type.
    target->setProperty(kProperty, QVariant::fromValue<QObject *>(this));
    target->setAttribute(Qt::WA_Hover);
    target->installEventFilter(this);
    m_animation.setDuration(kDurationMs);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toReal();
        repaint();
    });
    watchParent();
}

void KovaHoverShadow::watchParent()
{
    // The parent is watched because the shadow lies outside the target's own rectangle. After a
    // move to another parent, the filter must leave the old one.
    QWidget *parent = m_target ? m_target->parentWidget() : nullptr;
    if (parent == m_parent)
        return;
    if (m_parent)
        m_parent->removeEventFilter(this);
    m_parent = parent;
    if (m_parent)
        m_parent->installEventFilter(this);
}

void KovaHoverShadow::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    // Starting from the present progress avoids a jump: leaving at 0.4 runs from 0.4 to 0, over
    // the full duration.
    m_animation.stop();
    m_animation.setStartValue(m_progress);
    m_animation.setEndValue(hovering ? 1.0 : 0.0);
    m_animation.start();
}

void KovaHoverShadow::applyScale(QPainter &painter, const QRectF &rect) const
{
    if (m_progress <= 0)
        return;
    // Scaling works from the origin, so the centre is moved there and back. The painter is not
    // restored, as the caller's drawing needs the transform.
    const QPointF centre = rect.center();
    painter.translate(centre);
    painter.scale(scale(), scale());
    painter.translate(-centre);
}

void KovaHoverShadow::repaint()
{
    if (!m_target)
        return;
    m_target->update();
    if (m_parent) {
        // Covers the shadow's radius and offset with 2 pixels to spare; too small an area would
        // leave traces of the old shadow.
        const int reach = int(kShadowRadius + kShadowOffsetY) + 2;
        m_parent->update(m_target->geometry().adjusted(-reach, -reach, reach, reach));
    }
}

void KovaHoverShadow::paintShadow()
{
    if (!m_target || !m_parent || m_progress <= 0 || !m_target->isVisible() || !m_target->isEnabled())
        return;
    // A painter may be opened on a widget only during its paint event, so this must be called from
    // there.
    QPainter painter(m_parent);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF shape = QRectF(m_target->geometry());
    const QPointF centre = shape.center();
    // Resizing keeps the top left corner in place, so the centre has to be set again.
    shape.setSize(shape.size() * scale());
    shape.moveCenter(centre);
    KovaGlassSurface::paintShadow(
        painter, shape, m_corner, kShadowOpacity * m_progress, kShadowRadius * m_progress, kShadowOffsetY * m_progress);
}

bool KovaHoverShadow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_target) {
        switch (event->type()) {
        // One entry can bring both events; setHovering() ignores the second.
        case QEvent::Enter:
        case QEvent::HoverEnter:
            setHovering(true);
            break;
        case QEvent::Leave:
        case QEvent::HoverLeave:
        case QEvent::Hide:
            setHovering(false);
            break;
        case QEvent::ParentChange:
            watchParent();
            break;
        case QEvent::EnabledChange:
            if (!m_target->isEnabled())
                setHovering(false);
            break;
        default:
            break;
        }
    } else if (watched == m_parent && event->type() == QEvent::Paint) {
        // This comes before the parent's own painting, so what the parent draws lies over the
        // shadow.
        paintShadow();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace ombrix::app
