#pragma once

#include "capture/CaptureDevice.h"

#include <QList>
#include <QString>

#include <functional>

namespace ombrix::settings {

// One row of a camera or microphone picker: the stored identifier (empty = the
// system default) and the text shown.
struct DevicePickerOption {
    QString id;
    QString label;
    bool operator==(const DevicePickerOption &) const = default;
};

// The rows of a device picker, shared by the new-recording sheet and the settings
// window's recording defaults so that both store the same identifier: first
// ("", "System default"), then each device in the list's order. `devices` may block
// (it asks the sound server or the device nodes): call this off the GUI thread.
QList<DevicePickerOption> devicePickerOptions(const std::function<QList<capture::CaptureDevice>()> &devices);

} // namespace ombrix::settings
