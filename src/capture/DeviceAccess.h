#pragma once

#include <QCoroTask>

#include <functional>

namespace ombrix::platform {
class AudioCapture;
class VideoDevices;
} // namespace ombrix::platform

namespace ombrix::capture {

// Whether this account can record from a microphone or a camera now. Nothing on this
// desktop asks the user for either: a microphone is any input source of the sound
// server, a camera any Video4Linux2 node this account may open.
//   ready        at least one device can be used
//   blocked      cameras exist whose nodes refuse this account (not in the "video"
//                group), and none can be opened
//   none         no such device is connected
//   noServer     the sound server cannot be reached (microphones only)
enum class DeviceAccessState { ready, blocked, none, noServer };

class DeviceAccess {
public:
    DeviceAccess() = delete;

    // Ask the sound server or the device nodes; they may block, so call them off the
    // GUI thread (or through check()).
    static DeviceAccessState microphone(platform::AudioCapture &audio);
    static DeviceAccessState camera(platform::VideoDevices &devices);

    // One of the two on a worker, resumed on the calling thread. The device layer must
    // outlive the call.
    enum class Kind { microphone, camera };
    using Query = std::function<DeviceAccessState(Kind)>;
    static QCoro::Task<DeviceAccessState> check(Kind kind, Query query = {});
    // The query of the system's sound server and device nodes.
    static Query systemQuery();
};

} // namespace ombrix::capture
