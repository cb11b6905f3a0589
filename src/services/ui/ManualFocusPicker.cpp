/*
 * Shows a focus marker over a picture and turns mouse input into requests for a new point. A press
 * chooses between dragging the marker and moving the point straight to the pointer, and that
 * choice holds through the moves until release. Requests go out through focusRequested; the marker
 * moves when the owner calls setFocusPoint(), which repaints it. Points are fractions of the
 * widget's size, converted to pixels for painting and hit testing.
 */
#include "services/ui/ManualFocusPicker.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace ombrix::app {

namespace {

// The marker with its shadow, drawn once.
const QImage &markerImage()
{
    static const QImage image = [] {
        const int side = int(ManualFocusPicker::kMarkerFrame);
        // Runs twice: in opaque black for the silhouette, so the shadow's strength does not depend
        // on the shapes' own translucency, then in the real colours.
        const auto drawShapes = [](QPainter &p, bool shadow) {
            const QPointF c(ManualFocusPicker::kMarkerFrame / 2, ManualFocusPicker::kMarkerFrame / 2);
            const auto colour = [shadow](QColor wanted) { return shadow ? QColor(0, 0, 0, 255) : wanted; };
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(colour(QColor(255, 255, 255, 217)), 1.5));
            p.drawEllipse(c, 30, 30);
            p.setPen(QPen(colour(QColor(0, 0, 0, 115)), 0.8));
            p.drawEllipse(c, 30, 30);
            p.setPen(Qt::NoPen);
            p.setBrush(colour(QColor(255, 255, 255, 242)));
            p.drawEllipse(c, 4, 4);
            p.setBrush(colour(QColor(255, 255, 255, 217)));
            p.drawRect(QRectF(c.x() - 0.5, c.y() - 14, 1, 28));
            p.drawRect(QRectF(c.x() - 14, c.y() - 0.5, 28, 1));
        };
        QImage silhouette(side, side, QImage::Format_ARGB32_Premultiplied);
        silhouette.fill(Qt::transparent);
        {
            QPainter p(&silhouette);
            p.setRenderHint(QPainter::Antialiasing);
            // Drops the shadow 2 pixels. The ring's outer edge at 30.75, plus this shift and the
            // blur's reach of 4, comes to 36.75, inside the frame's half side of 40.
            p.translate(0, 2);
            drawShapes(p, true);
        }
        // Shadow: the silhouette's alpha blurred by a radius of 4, black at 40 %.
        QImage shadow(side, side, QImage::Format_ARGB32_Premultiplied);
        shadow.fill(Qt::transparent);
        constexpr int r = 4;
        std::vector<float> alpha(size_t(side * side)), pass(size_t(side * side));
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                alpha[size_t(y * side + x)] = float(qAlpha(silhouette.pixel(x, y))) / 255.f;
        // One box blur of 9 samples along each axis, rows into pass and then columns out of it;
        // clamped indices repeat the edge pixels.
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                float sum = 0;
                for (int k = -r; k <= r; ++k)
                    sum += alpha[size_t(y * side + std::clamp(x + k, 0, side - 1))];
                pass[size_t(y * side + x)] = sum / (2 * r + 1);
            }
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                float sum = 0;
                for (int k = -r; k <= r; ++k)
                    sum += pass[size_t(std::clamp(y + k, 0, side - 1) * side + x)];
                // Full coverage gives an alpha of 0.4 * 255 = 102. Black has the same channel
                // values premultiplied or not, so setPixel() needs no conversion.
                const int a = int(std::lround(sum / (2 * r + 1) * 0.4f * 255.f));
                shadow.setPixel(x, y, qRgba(0, 0, 0, a));
            }
        QPainter p(&shadow);
        p.setRenderHint(QPainter::Antialiasing);
        drawShapes(p, false);
        return shadow;
    }();
    return image;
}

} // namespace

ManualFocusPicker::ManualFocusPicker(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(false);
}

void ManualFocusPicker::setFocusPoint(QPointF focus)
{
    // Nothing is emitted here, so the owner may call this from its focusRequested handler without
    // starting a loop.
    if (m_focus == focus)
        return;
    m_focus = focus;
    update();
}

QPointF ManualFocusPicker::markerCentre() const
{
    return { m_focus.x() * width(), m_focus.y() * height() };
}

QPointF ManualFocusPicker::fractionOf(QPointF location) const
{
    // The minimum of 1 avoids dividing by zero in an empty widget. A pointer outside gives
    // fractions below 0 or above 1.
    return { location.x() / std::max(width(), 1), location.y() / std::max(height(), 1) };
}

void ManualFocusPicker::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QPointF c = markerCentre();
    p.drawImage(QPointF(c.x() - kMarkerFrame / 2, c.y() - kMarkerFrame / 2), markerImage());
}

void ManualFocusPicker::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    const QPointF at = event->position();
    m_pressAt = at;
    // A circular hit test, so a press in a corner of the marker's square frame counts as
    // background.
    if (QLineF(at, markerCentre()).length() <= kMarkerFrame / 2) {
        m_drag = Drag::marker;
        // The starting point is kept because m_focus may change during the drag as the owner
        // answers; adding the whole movement to it would count earlier steps twice.
        m_dragAnchor = m_focus;
        Q_EMIT focusRequested(*m_dragAnchor);
    } else {
        m_drag = Drag::background;
        Q_EMIT focusRequested(fractionOf(at));
    }
    event->accept();
}

void ManualFocusPicker::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF at = event->position();
    if (m_drag == Drag::background) {
        Q_EMIT focusRequested(fractionOf(at));
    } else if (m_drag == Drag::marker) {
        if (!m_dragAnchor)
            m_dragAnchor = m_focus;
        const QPointF moved = at - m_pressAt;
        // Movement is measured from the press, so the marker does not jump to the pointer when
        // grabbed off centre. From 0.5, a 40-pixel drag in a widget 200 wide requests 0.7.
        Q_EMIT focusRequested({ m_dragAnchor->x() + moved.x() / std::max(width(), 1),
            m_dragAnchor->y() + moved.y() / std::max(height(), 1) });
    }
    event->accept();
}

void ManualFocusPicker::mouseReleaseEvent(QMouseEvent *event)
{
    // The last position is requested before the drag state is cleared, since mouseMoveEvent() does
    // nothing once m_drag is none.
    if (m_drag == Drag::marker)
        mouseMoveEvent(event);
    else if (m_drag == Drag::background)
        Q_EMIT focusRequested(fractionOf(event->position()));
    m_drag = Drag::none;
    m_dragAnchor.reset();
    event->accept();
}

} // namespace ombrix::app
