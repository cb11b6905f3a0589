#pragma once

#include "capture/CaptureDevice.h"
#include "platform/AudioCapture.h"
#include "platform/VideoDevices.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace ombrix::capture {

// The cameras and microphones the user can choose. Every list is built afresh on
// each call, so devices plugged in or removed since the last call show up. Nothing
// here fails: a sound server or device that cannot be asked gives fewer entries.
//
// Two views of the same microphones: capture devices (what the pickers, the stored
// recording defaults and the recorders use), and the sound server's input sources
// with their formats. Both carry the same identifier text, the source name, so a
// stored choice matches either. Monitors of outputs are never inputs.
class DeviceCatalog {
public:
    DeviceCatalog() = delete;

    // An input source of the sound server.
    struct AudioInput {
        QString uniqueID; // the source name
        QString displayName; // its description, "Unknown" when it has none
        int channels = 0;
        int sampleRate = 0;

        bool operator==(const AudioInput &other) const = default;
    };

    // Video4Linux2 nodes that capture video, in device-number order; uniqueID is the
    // node's path, localizedName the driver's card name ("Unknown" when empty).
    static QList<CaptureDevice> cameras(platform::VideoDevices &devices = platform::VideoDevices::system());
    // The sound server's input sources that are not monitors, in the server's order.
    static QList<CaptureDevice> microphones(platform::AudioCapture &audio = platform::AudioCapture::system());
    static QList<AudioInput> audioInputs(platform::AudioCapture &audio = platform::AudioCapture::system());

    // The camera or microphone with that identifier, when it is present now.
    static std::optional<CaptureDevice> camera(
        const QString &uniqueID, platform::VideoDevices &devices = platform::VideoDevices::system());
    static std::optional<CaptureDevice> microphone(
        const QString &uniqueID, platform::AudioCapture &audio = platform::AudioCapture::system());

    // The system's default microphone: the server's default input when it is a
    // microphone, else the first microphone (a default set to an output's monitor
    // would record the computer's own sound); none without microphones.
    static std::optional<CaptureDevice> defaultMicrophone(
        platform::AudioCapture &audio = platform::AudioCapture::system());
    // The first camera, if any.
    static std::optional<CaptureDevice> defaultCamera(
        platform::VideoDevices &devices = platform::VideoDevices::system());
};

size_t qHash(const DeviceCatalog::AudioInput &input, size_t seed = 0);

} // namespace ombrix::capture
