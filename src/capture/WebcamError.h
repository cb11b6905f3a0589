#pragma once

#include "foundation/Error.h"

namespace ombrix::capture {

// Failures the face-camera recorder raises itself; a camera that cannot be opened
// reaches the caller as the camera layer's own media::CameraError instead.
class WebcamError : public Error {
public:
    enum class Kind {
        // The session refused the camera input ("Cannot add webcam input").
        cannotAddInput = 1,
        // The session refused the movie-file output ("Cannot add webcam output").
        cannotAddOutput = 2,
        // The camera was to be opened in zero attempts ("Camera unavailable").
        cameraUnavailable = 3,
    };
    explicit WebcamError(Kind kind);
    Kind kind() const { return m_kind; }
    QString errorDomain() const override { return QStringLiteral("Kova.Webcam"); }
    qint64 errorCode() const override { return qint64(m_kind); }

private:
    Kind m_kind;
};

} // namespace ombrix::capture
