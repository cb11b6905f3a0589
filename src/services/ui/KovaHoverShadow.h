#pragma once

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QVariantAnimation>
#include <QWidget>

class QPainter;

namespace ombrix::app {

// The lift a card or button gets while the pointer is over it: it grows by 1.5 %
// about its centre and gains a shadow (black 22 %, radius 14, 5 points down), eased
// out over 0.14 s, and returns when the pointer leaves. Installed on a widget that
// paints itself: the widget scales its drawing with applyScale(); the shadow, which
// reaches past the widget, is drawn on its parent beneath it.
class KovaHoverShadow final : public QObject {
    Q_OBJECT
public:
    static constexpr qreal kScale = 1.015;
    static constexpr qreal kShadowOpacity = 0.22;
    static constexpr qreal kShadowRadius = 14;
    static constexpr qreal kShadowOffsetY = 5;
    static constexpr int kDurationMs = 140;

    // Installs the lift on `target` (once; a second call returns the first helper).
    static KovaHoverShadow *install(QWidget *target, qreal corner);
    // The helper installed on `target`, or null.
    static KovaHoverShadow *of(const QWidget *target);

    bool isHovering() const { return m_hovering; }
    // 0 at rest, 1 fully lifted.
    qreal progress() const { return m_progress; }
    qreal scale() const { return 1.0 + (kScale - 1.0) * m_progress; }
    // Scales `painter` about the centre of `rect` by the current scale.
    void applyScale(QPainter &painter, const QRectF &rect) const;
    // Sets the pointer state (also what the enter and leave events do).
    void setHovering(bool hovering);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    KovaHoverShadow(QWidget *target, qreal corner);
    void watchParent();
    void paintShadow();
    void repaint();

    QPointer<QWidget> m_target;
    QPointer<QWidget> m_parent;
    qreal m_corner;
    bool m_hovering = false;
    qreal m_progress = 0;
    QVariantAnimation m_animation;
};

} // namespace ombrix::app
