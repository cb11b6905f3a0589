/*
 * Lays out a label and a device picker and ties the picker to one preference key in both
 * directions.
 */
#include "settings/ui/DevicePickerRow.h"

#include "settings/SettingsPreferences.h"
#include "settings/ui/SettingsWidgets.h"

#include <QHBoxLayout>

namespace ombrix::settings::ui {

DevicePickerRow::DevicePickerRow(const QString &label, recording::DevicePicker::DeviceList devices,
    PreferenceBinding &preferences, const QString &key, QWidget *parent)
    : QWidget(parent)
    , m_picker(new recording::DevicePicker(std::move(devices), this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new RoleLabel(label, Role::secondaryText, 0, QFont::Normal, this), 0, Qt::AlignVCenter);
    layout->addStretch(1);
    m_picker->setObjectName(key);
    m_picker->setAccessibleName(label);
    m_picker->setFocusPolicy(Qt::TabFocus);
    m_picker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_picker->setFixedWidth(220);
    layout->addWidget(m_picker, 0, Qt::AlignVCenter);
    // The stored choice is put in before chosen is connected, so filling the picker here cannot
    // write to the preferences.
    m_picker->setSelectedID(preferences.string(key));
    // The signal fires for every key, so others are filtered out. The lambdas hold the preferences
    // by reference, which must therefore outlive the row; the key is copied.
    connect(&preferences, &PreferenceBinding::changed, m_picker, [this, &preferences, key](const QString &changed) {
        if (changed == key)
            m_picker->setSelectedID(preferences.string(key));
    });
    connect(m_picker, &recording::DevicePicker::chosen, this,
        [&preferences, key](const QString &id) { preferences.setString(key, id); });
}

} // namespace ombrix::settings::ui
