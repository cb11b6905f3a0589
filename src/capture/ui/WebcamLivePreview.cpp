/*
 * Paints a camera session's newest frame so that it covers the widget. A frame signal only
 * schedules an update; paintEvent() then fetches whatever frame is latest, so the preview skips
 * frames when painting falls behind. drawPicture() scales and mirrors for both the plain and the
 * shaped preview.
 */
#include "capture/ui/WebcamLivePreview.h"

#include "capture/CameraSession.h"

#include <QPainter>

#include <algorithm>

namespace ombrix::capture {

WebcamLivePreview::WebcamLivePreview(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
}

void WebcamLivePreview::setSession(CameraSession *session)
{
    if (m_session == session)
        return;
    // Drops the earlier session's connection, so its frames no longer cause repaints here.
    QObject::disconnect(m_frames);
    m_session = session;
    if (session)
        m_frames = connect(session, &CameraSession::frameAvailable, this, qOverload<>(&QWidget::update));
    update();
    Q_EMIT sessionChanged(session);
}

void WebcamLivePreview::setMirrored(bool mirrored)
{
    if (m_mirrored == mirrored)
        return;
    m_mirrored = mirrored;
    update();
}

void WebcamLivePreview::setShape(std::optional<QPainterPath> shape)
{
    m_shape = std::move(shape);
    update();
}

void WebcamLivePreview::drawPicture(QPainter &painter, const QRectF &target, const QImage &image, bool mirrored)
{
    if (image.isNull() || target.isEmpty())
        return;
    // The larger ratio makes the picture cover the target. A 1280x720 frame in a 200x200 target
    // scales by 0.278 to about 356x200, and the clip cuts some 78 from each side.
    const double scale = std::max(target.width() / image.width(), target.height() / image.height());
    QRectF picture(0, 0, image.width() * scale, image.height() * scale);
    picture.moveCenter(target.center());
    painter.save();
    painter.setClipRect(target, Qt::IntersectClip);
    if (mirrored) {
        // Together with the flip this maps x to twice the centre minus x: in a target from 0 to
        // 200, 30 lands on 170.
        painter.translate(target.center().x() * 2, 0);
        painter.scale(-1, 1);
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(picture, image);
    painter.restore();
}

void WebcamLivePreview::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    const QRectF bounds = rect();
    // Without a session the null image makes drawPicture() return early, which leaves the black
    // fill.
    const QImage picture = m_session ? m_session->latestFrame() : QImage();
    if (!m_shape) {
        painter.fillRect(bounds, Qt::black);
        drawPicture(painter, bounds, picture, m_mirrored);
        return;
    }
    // Filling the outline with the picture as a brush gives a smooth edge, which a
    // clip would not.
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels to stay sharp: at ratio 2, a 100x100 widget gets a 200x200 layer,
    // still drawn in widget coordinates.
    QImage layer((bounds.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::black);
    {
        // The inner scope ends this painter before the layer is used as a brush.
        QPainter layerPainter(&layer);
        drawPicture(layerPainter, bounds, picture, m_mirrored);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(layer));
    painter.drawPath(*m_shape);
}

} // namespace ombrix::capture
