#pragma once

#include "media/CameraBackend.h"

#include <QList>
#include <QString>

// Cameras of this machine: Video4Linux2 device nodes, read through libavdevice.
namespace ombrix::media {

// Opens a node with libavdevice's "video4linux2" input: Motion-JPEG when the device
// offers it and the request is larger than 640 × 480 (raw pictures at such sizes run
// slowly over USB 2), its raw format otherwise. Frames are decoded and converted on
// the input's reading thread; they are stamped with the driver's monotonic buffer
// time when it gives one, else the time they were read.
class V4L2CameraBackend final : public CameraBackend {
public:
    std::unique_ptr<CameraInput> open(const QString &path, const CameraRequest &request) override;
};

} // namespace ombrix::media
