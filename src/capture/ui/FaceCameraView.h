#pragma once

#include "capture/ui/FaceCameraControls.h"

#include <QList>
#include <QPainterPath>
#include <QPoint>
#include <QRect>
#include <QWidget>

class QAbstractButton;
class QHBoxLayout;
class QSlider;

namespace ombrix::capture {

class WebcamLivePreview;

// The content of the face-camera bubble: the live picture (mirrored like a mirror,
// and flipped once more when the panel says so), and, while the pointer is over the
// bubble, the controls for its shape, corner radius, size and mirroring. It keeps no
// state of its own beyond the hover flag; every control acts on the panel. Dragging
// the picture moves the window, dragging near an edge resizes it. No control takes
// the keyboard focus, so clicking the bubble never activates the application.
class FaceCameraView : public QWidget {
    Q_OBJECT
public:
    explicit FaceCameraView(FaceCameraControls &model, QWidget *parent = nullptr);

    bool isHovering() const { return m_hovering; }
    void setHovering(bool hovering);
    // The outline of the bubble, for a window of `bounds` with `cornerRadius`: the
    // picture and the window are cut to it, and the controls stay inside it.
    void setShape(const QRectF &bounds, double cornerRadius);

    WebcamLivePreview *preview() const { return m_preview; }
    QWidget *controls() const { return m_controls; }
    // Rectangle, rounded, circle.
    QList<QAbstractButton *> shapeButtons() const { return m_shapeButtons; }
    QSlider *radiusSlider() const { return m_radius; }
    // S, M, L.
    QList<QAbstractButton *> sizeButtons() const { return m_sizeButtons; }
    QAbstractButton *flipButton() const { return m_flip; }
    // Shows the model's session, mirroring and corner radius.
    void syncFromModel();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void layoutControls();
    Qt::Edges edgesAt(QPoint position) const;

    FaceCameraControls &m_model;
    WebcamLivePreview *m_preview = nullptr;
    QWidget *m_controls = nullptr;
    QList<QAbstractButton *> m_shapeButtons;
    QSlider *m_radius = nullptr;
    QList<QAbstractButton *> m_sizeButtons;
    QAbstractButton *m_flip = nullptr;
    bool m_hovering = false;
    QHBoxLayout *m_topRow = nullptr;
    QHBoxLayout *m_bottomRow = nullptr;
    double m_cornerRadius = 0;

    // A drag in progress: the pointer and window where it began.
    Qt::Edges m_dragEdges;
    bool m_dragging = false;
    QPoint m_pressGlobal;
    QRect m_pressGeometry;
};

} // namespace ombrix::capture
