#pragma once

#include <QPointF>
#include <QWidget>

#include <optional>

namespace ombrix::app {

// An overlay on which the user places a focus point over a picture. The point is in
// fractions of the view's width and height (origin top-left) and is never clamped.
// The picker never changes its point itself: it asks through focusRequested and the
// owner passes the value back with setFocusPoint. A press on the background jumps
// the point there and dragging keeps moving it; a drag of the marker moves the point
// by the drag's distance from where it started.
class ManualFocusPicker final : public QWidget {
    Q_OBJECT
public:
    explicit ManualFocusPicker(QWidget *parent = nullptr);

    QPointF focusPoint() const { return m_focus; }
    void setFocusPoint(QPointF focus);

    // The marker's 80 × 80 frame; its hit area is the inscribed circle.
    static constexpr qreal kMarkerFrame = 80;

Q_SIGNALS:
    void focusRequested(QPointF focus);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPointF markerCentre() const;
    QPointF fractionOf(QPointF location) const;

    QPointF m_focus { 0.5, 0.5 };
    enum class Drag { none, background, marker };
    Drag m_drag = Drag::none;
    QPointF m_pressAt;
    std::optional<QPointF> m_dragAnchor;
};

} // namespace ombrix::app
