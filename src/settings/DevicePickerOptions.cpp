/*
 * Builds the picker rows by putting a fixed default entry ahead of the queried devices; an empty
 * function leaves just that entry.
 */
#include "settings/DevicePickerOptions.h"

namespace ombrix::settings {

QList<DevicePickerOption> devicePickerOptions(const std::function<QList<capture::CaptureDevice>()> &devices)
{
    QList<DevicePickerOption> options { { QString(), QStringLiteral("System default") } };
    if (devices) {
        for (const capture::CaptureDevice &device : devices())
            options.append({ device.uniqueID, device.localizedName });
    }
    return options;
}

} // namespace ombrix::settings
