#pragma once

#include "platform/VideoDevices.h"

namespace ombrix::platform {

// A scripted camera list for unit tests.
class FakeVideoDevices final : public VideoDevices {
public:
    QList<VideoDeviceInfo> deviceList;
    QList<VideoDeviceInfo> cameras() override { return deviceList; }
};

} // namespace ombrix::platform
