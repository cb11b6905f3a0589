#pragma once

#include <QRectF>

#include <optional>

namespace ombrix::capture {

class CameraSession;

// What the capture engine asks of the floating face-camera bubble, which lives in the
// widgets layer (FaceCameraPanel): the application hands the shared panel to the
// engine through this interface, and tests hand a scripted one. GUI thread.
class FaceCameraPresenter {
public:
    virtual ~FaceCameraPresenter() = default;
    // Shows the session's live picture, creating the bubble on first use.
    virtual void show(CameraSession *session) = 0;
    // Takes the bubble off screen and forgets the session.
    virtual void hide() = 0;
    // The bubble's place as fractions of `captureRect` (global logical coordinates of
    // the captured area); none when it is not shown there.
    virtual std::optional<QRectF> normalizedFaceFrame(const QRectF &captureRect) const = 0;
    // The corner radius for the recording metadata: 999 for a circle.
    virtual double recordingCornerRadius() const = 0;
};

} // namespace ombrix::capture
