#pragma once

#include "foundation/Error.h"

namespace ombrix::capture {

// The kinds of WebcamError.
enum class WebcamErrorKind {
    // The session refused the camera input ("Cannot add webcam input").
    cannotAddInput = 1,
    // The session refused the movie-file output ("Cannot add webcam output").
    cannotAddOutput = 2,
    // The camera was to be opened in zero attempts ("Camera unavailable").
    cameraUnavailable = 3,
};

// Failures the face-camera recorder raises itself; a camera that cannot be opened
// reaches the caller as the camera layer's own media::CameraError instead.
class WebcamError : public KindedError<WebcamErrorKind> {
public:
    using Kind = WebcamErrorKind;
    explicit WebcamError(Kind kind);
    QString errorDomain() const override { return QStringLiteral("Kova.Webcam"); }
};

} // namespace ombrix::capture
