#pragma once

#include "recording/ui/NewRecordingSheetSections.h"

#include <QWidget>

namespace ombrix::settings {
class PreferenceBinding;
}

namespace ombrix::settings::ui {

class RoleLabel;

// A labelled device menu bound to a preference: "System default" (stored as "") and
// each device, asked on a worker when the row is built and each time the menu opens.
// A stored identifier no device has selects no row and stays stored until the user
// chooses; devices of the same name are separate rows.
class DevicePickerRow final : public QWidget {
    Q_OBJECT
public:
    DevicePickerRow(const QString &label, recording::DevicePicker::DeviceList devices, PreferenceBinding &preferences,
        const QString &key, QWidget *parent = nullptr);
    recording::DevicePicker *picker() const { return m_picker; }

private:
    recording::DevicePicker *m_picker;
};

} // namespace ombrix::settings::ui
