#pragma once

#include "platform/VideoDevices.h"

namespace ombrix::platform {

// A scripted camera list for unit tests.
class FakeVideoDevices final : public VideoDevices {
public:
    QList<VideoDeviceInfo> deviceList;
    QStringList deniedList;
    QList<VideoDeviceInfo> cameras() override { return deviceList; }
    QStringList accessDeniedNodes() override { return deniedList; }
};

} // namespace ombrix::platform
