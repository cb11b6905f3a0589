#pragma once

#include "capture/CameraSession.h"

#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace ombrix::capture {

// Shows the live picture of a camera session: the session's newest picture, filling
// the widget and cropped to it (never letterboxed), on black until the first picture
// arrives. Mirroring flips the whole picture about the centre, at once, without
// touching the session. Optionally clipped (antialiased) to a shape, outside which it
// leaves its area transparent: the face-camera bubble's outline.
class WebcamLivePreview : public QWidget {
    Q_OBJECT
public:
    explicit WebcamLivePreview(QWidget *parent = nullptr);

    CameraSession *session() const { return m_session; }
    // Handing the session it already shows changes nothing.
    void setSession(CameraSession *session);
    bool isMirrored() const { return m_mirrored; }
    void setMirrored(bool mirrored);
    void setShape(std::optional<QPainterPath> shape);

    // Draws `image` over `target` as the preview does: aspect-fill, centred, mirrored
    // about the centre when asked.
    static void drawPicture(QPainter &painter, const QRectF &target, const QImage &image, bool mirrored);

Q_SIGNALS:
    void sessionChanged(ombrix::capture::CameraSession *session);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<CameraSession> m_session;
    QMetaObject::Connection m_frames;
    bool m_mirrored = false;
    std::optional<QPainterPath> m_shape;
};

} // namespace ombrix::capture
