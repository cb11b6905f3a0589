#pragma once

#include "capture/CameraSession.h"
#include "capture/FaceCameraGeometry.h"
#include "capture/FaceCameraPresenter.h"
#include "capture/ui/FaceCameraControls.h"

#include <QObject>
#include <QPointer>
#include <QRectF>

#include <memory>
#include <optional>

namespace ombrix {
class UserDefaults;
}

namespace ombrix::capture {

class FaceCameraView;
class FaceCameraWindow;

// The floating face-camera bubble: while a capture with the face camera runs, the
// camera picture floats above ordinary windows in a small frameless tool window that
// the user can move, resize, reshape (rectangle, rounded, circle) and mirror. The
// window is registered with the capture layer, so no recording shows it: the face
// camera is recorded as its own track and the editor places it later, where the
// capture engine reads it from this object at stop (normalizedFaceFrame(),
// recordingCornerRadius()).
//
// One instance for the application (shared(), created on first use); the window is
// created on the first show and kept, hiding only takes it off screen. Frame, radius
// and mirroring persist in the user defaults ("kovaFaceCameraFrame",
// "kovaFaceCameraRadius", "kovaFaceCameraFlipped"). Every assignment of a published
// property announces itself, also when the value is the same. GUI thread.
class FaceCameraPanel : public QObject, public FaceCameraPresenter, public FaceCameraControls {
    Q_OBJECT
    Q_PROPERTY(ombrix::capture::CameraSession *session READ session NOTIFY sessionChanged)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY cornerRadiusChanged)
    Q_PROPERTY(bool isVisible READ isVisible NOTIFY isVisibleChanged)
    Q_PROPERTY(bool isFlipped READ isFlipped WRITE setFlipped NOTIFY isFlippedChanged)
    Q_PROPERTY(QRectF screenFrame READ screenFrame NOTIFY screenFrameChanged)
public:
    using ShapePreset = FaceCameraShapePreset;

    static inline const QString kFrameKey = QStringLiteral("kovaFaceCameraFrame");
    static inline const QString kRadiusKey = QStringLiteral("kovaFaceCameraRadius");
    static inline const QString kFlippedKey = QStringLiteral("kovaFaceCameraFlipped");

    static FaceCameraPanel &shared();
    // Settings come from `defaults`, or the standard user defaults when null.
    explicit FaceCameraPanel(UserDefaults *defaults = nullptr, QObject *parent = nullptr);
    ~FaceCameraPanel() override;

    CameraSession *session() const override { return m_session; }
    double cornerRadius() const override { return m_cornerRadius; }
    bool isVisible() const { return m_isVisible; }
    bool isFlipped() const override { return m_isFlipped; }
    // The window's last known frame in global logical coordinates (all zero before
    // the first show when nothing was stored).
    QRectF screenFrame() const { return m_screenFrame; }

    // Shows `session`'s picture: creates the window on the first call and brings it
    // to the front without activating the application.
    void show(CameraSession *session) override;
    // Takes the window off screen and forgets the session; window and settings stay.
    void hide() override;
    // Squares the window for a circle and updates the mask.
    void applyShape(ShapePreset preset) override;
    // Makes the window a square of `side` around its centre (no bounds are applied).
    void resizeSquare(double side) override;
    // Stored at once.
    void setFlipped(bool flipped) override;
    // Squares the window when the radius makes a circle, then updates the mask.
    void setCornerRadius(double radius) override;

    // The bubble's place relative to `captureRect` (global logical coordinates, the
    // captured area), for the recording metadata; none without a window or when not
    // more than half of it lies inside.
    std::optional<QRectF> normalizedFaceFrame(const QRectF &captureRect) const override;
    // 999 for a circle, else the corner radius.
    double recordingCornerRadius() const override;

    // The window and its content once created.
    QWidget *panel() const;
    FaceCameraView *view() const { return m_view; }

Q_SIGNALS:
    void sessionChanged();
    void cornerRadiusChanged();
    void isVisibleChanged();
    void isFlippedChanged();
    void screenFrameChanged();

private:
    friend class FaceCameraWindow;
    UserDefaults &defaults() const;
    QRectF panelFrame() const;
    void setPanelFrame(const QRectF &frame);
    void setScreenFrame(const QRectF &frame);
    void storeFrame();
    void createPanel();
    QRectF initialFrame() const;
    void squareForCircle();
    void updateMask();
    void panelDidResize();
    void panelDidMove();

    UserDefaults *m_defaults = nullptr;
    QPointer<CameraSession> m_session;
    double m_cornerRadius = FaceCameraGeometry::kDefaultCornerRadius;
    bool m_isVisible = false;
    bool m_isFlipped = false;
    QRectF m_screenFrame;
    std::unique_ptr<FaceCameraWindow> m_panel;
    FaceCameraView *m_view = nullptr;
};

} // namespace ombrix::capture
