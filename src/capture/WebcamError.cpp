/*
 * Turns each kind of face-camera failure into the fixed message that its error carries.
 */
#include "capture/WebcamError.h"

namespace ombrix::capture {

namespace {
QString messageFor(WebcamError::Kind kind)
{
    switch (kind) {
    case WebcamError::Kind::cannotAddInput:
        return QStringLiteral("Cannot add webcam input");
    case WebcamError::Kind::cannotAddOutput:
        return QStringLiteral("Cannot add webcam output");
    case WebcamError::Kind::cameraUnavailable:
        return QStringLiteral("Camera unavailable");
    }
    // Reached only by a value outside the enum, such as one cast from a number; it still gets a
    // message.
    return QStringLiteral("Camera unavailable");
}
} // namespace

WebcamError::WebcamError(Kind kind)
    : KindedError(kind, messageFor(kind))
{
}

} // namespace ombrix::capture
