#pragma once

#include "capture/FaceCameraGeometry.h"

namespace ombrix::capture {

class CameraSession;

// What the bubble's controls show and act on: the panel that owns the view. The
// owner calls the view's syncFromModel() when the session, the mirroring or the
// corner radius changes.
class FaceCameraControls {
public:
    // The size presets of the view.
    static constexpr double kSmallSide = 180;
    static constexpr double kMediumSide = 260;
    static constexpr double kLargeSide = 360;

    virtual ~FaceCameraControls() = default;
    virtual CameraSession *session() const = 0;
    virtual double cornerRadius() const = 0;
    virtual bool isFlipped() const = 0;
    virtual void applyShape(FaceCameraShapePreset preset) = 0;
    virtual void resizeSquare(double side) = 0;
    virtual void setFlipped(bool flipped) = 0;
    virtual void setCornerRadius(double radius) = 0;
};

} // namespace ombrix::capture
