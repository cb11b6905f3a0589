#pragma once

#include <QString>

namespace ombrix::capture {

// A camera or microphone the user can choose. `uniqueID` is what the pickers, the
// stored recording defaults and the recorders use: for a camera the Video4Linux2
// device path ("/dev/video0"), for a microphone the PulseAudio source name. The
// system default input is never changed; a chosen microphone is recorded by name.
struct CaptureDevice {
    enum class Kind { camera, microphone };

    Kind kind = Kind::camera;
    QString uniqueID;
    QString localizedName;

    bool operator==(const CaptureDevice &other) const = default;
};

} // namespace ombrix::capture
