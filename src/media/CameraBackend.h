#pragma once

#include "foundation/Error.h"
#include "media/MediaTypes.h"

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

// Cameras behind one small interface: the face-camera recorder opens a device by its
// path, receives pictures stamped on the monotonic clock, and learns when the device
// is held by another program, fails, or stops delivering by itself. The system
// implementation is Video4Linux2 through libavdevice; tests use a synthetic camera.
// Which cameras exist is platform::VideoDevices' (capture::DeviceCatalog) business.
namespace ombrix::media {

// The kinds of CameraError.
enum class CameraErrorKind {
    // Another program holds the device (it is streaming elsewhere).
    Busy,
    // No such device, or the node is not a camera.
    NotFound,
    // The device exists but may not be opened by this user.
    AccessDenied,
    // The device offers no picture format that can be decoded.
    Unsupported,
    // Anything else the driver reported.
    Failed,
};

class CameraError : public KindedError<CameraErrorKind> {
public:
    using Kind = CameraErrorKind;
    CameraError(Kind kind, QString message)
        : KindedError(kind, std::move(message))
    {
    }
    QString errorDomain() const override { return QStringLiteral("Ombrix.Camera"); }
};

// One picture from a camera: upright, unmirrored, Format_RGB32 (B, G, R, A bytes).
struct CameraFrame {
    QImage image;
    // CLOCK_MONOTONIC nanoseconds at which the picture was taken (the synthetic camera
    // stamps the time of its clock), increasing from frame to frame.
    qint64 timestampNs = 0;
    // Counts the frames of one open, from 0.
    qint64 sequence = 0;
};

// What to ask of a camera; the device gives what it can that comes closest.
struct CameraRequest {
    QSize preferredSize { 1280, 720 };
    int preferredFrameRate = 30;
};

// An opened camera. Pictures flow from start() until stop(), or until the device stops
// by itself (unplugged, a driver error), which is reported once through the end handler.
class CameraInput {
public:
    using FrameHandler = std::function<void(const CameraFrame &)>;
    using EndHandler = std::function<void(const QString &reason)>;

    virtual ~CameraInput() = default;

    // The picture size and rate the device settled on.
    virtual QSize frameSize() const = 0;
    virtual Rational frameRate() const = 0;

    // Begins delivery. Handlers run on the input's own thread (the synthetic camera:
    // on the thread of its clock), one at a time, frames in order. Calling start()
    // twice does nothing.
    virtual void start(FrameHandler onFrame, EndHandler onEnd) = 0;
    // Ends delivery and releases the device; when it returns no handler runs any
    // more. May block briefly; idempotent. Must not be called from a handler.
    virtual void stop() = 0;
    // True once delivery ended by itself.
    virtual bool hasEnded() const = 0;
};

class CameraBackend {
public:
    virtual ~CameraBackend() = default;

    // Opens the device at `path`. Blocks while the driver negotiates; throws
    // CameraError (Busy when another program streams from it).
    virtual std::unique_ptr<CameraInput> open(const QString &path, const CameraRequest &request) = 0;

    // The Video4Linux2 cameras of this machine.
    static CameraBackend &system();
};

} // namespace ombrix::media
