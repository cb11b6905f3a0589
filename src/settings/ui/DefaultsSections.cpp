/*
 * Builds the two blocks of default values, one for the editor and one for recording. Each row is a
 * label with a control bound to a preference key, so these functions hold no state and need no
 * save step: they choose label, key and control, and the bound control does the reading and
 * writing. The keys are taken from the editor and recording code instead of being spelled here,
 * which keeps both sides on the same name.
 */
#include "editor/state/EditorDefaultsKeys.h"
#include "recording/RecordingCommands.h"
#include "settings/ui/DevicePickerRow.h"
#include "settings/ui/SettingsSections.h"
#include "settings/ui/SettingsSession.h"
#include "settings/ui/SettingsWidgets.h"

namespace ombrix::settings::ui {

namespace {

// Joins a label to a switch bound to the key. Both get the section as parent, so they are deleted
// with it.
SettingsRow *defaultsSwitchRow(
    const QString &label, const QString &key, PreferenceBinding &preferences, QWidget *parent)
{
    return new SettingsRow(label, boundSwitch(preferences, key, parent), parent);
}

} // namespace

// Rows appear in the order they are added. The section is the parent of every control made here,
// so nothing has to be released by the caller but the returned widget, which belongs to the given
// parent.
QWidget *buildEditorDefaultsSection(SettingsSession &session, QWidget *parent)
{
    PreferenceBinding &preferences = session.preferences();
    auto *section = new SettingsSection(QStringLiteral("Editor defaults"), 8, parent);
    section->addRow(defaultsSwitchRow(
        QStringLiteral("Auto-zoom on clicks"), editor::EditorDefaultsKeys::kAutoZoomOnClicks, preferences, section));
    section->addRow(defaultsSwitchRow(
        QStringLiteral("Cursor highlight ring"), editor::EditorDefaultsKeys::kShowCursorRing, preferences, section));
    // Each option pairs the text the user sees with the lower-case identifier, such as "Amber"
    // with "amber". A label can be reworded freely; the identifier is the part to keep stable.
    const QList<ChoiceOption> rings { { QStringLiteral("Amber"), QStringLiteral("amber") },
        { QStringLiteral("Blue"), QStringLiteral("blue") }, { QStringLiteral("Green"), QStringLiteral("green") },
        { QStringLiteral("Purple"), QStringLiteral("purple") }, { QStringLiteral("Red"), QStringLiteral("red") },
        { QStringLiteral("White"), QStringLiteral("white") } };
    section->addRow(new SettingsRow(QStringLiteral("Ring color"),
        boundChoice(preferences, editor::EditorDefaultsKeys::kCursorRing, rings, 110, section), section));
    const QList<ChoiceOption> chromes { { QStringLiteral("Auto"), QStringLiteral("auto") },
        { QStringLiteral("Light"), QStringLiteral("light") }, { QStringLiteral("Dark"), QStringLiteral("dark") },
        { QStringLiteral("Translucent"), QStringLiteral("translucent") } };
    section->addRow(new SettingsRow(QStringLiteral("Window chrome style"),
        boundChoice(preferences, editor::EditorDefaultsKeys::kChromeStyle, chromes, 140, section), section));
    return section;
}

// Three switches say what is on by default, and two pickers below them say which device is used.
// The switch and the picker for one device have separate keys, so turning the camera off does not
// clear the chosen camera.
QWidget *buildRecordingDefaultsSection(SettingsSession &session, QWidget *parent)
{
    PreferenceBinding &preferences = session.preferences();
    auto *section = new SettingsSection(QStringLiteral("Recording defaults"), 8, parent);
    section->addRow(defaultsSwitchRow(QStringLiteral("Capture system audio by default"),
        recording::RecordingMenuSettings::kIncludeSystemAudioKey, preferences, section));
    section->addRow(defaultsSwitchRow(QStringLiteral("Front camera on by default"),
        recording::RecordingMenuSettings::kIncludeWebcamKey, preferences, section));
    section->addRow(defaultsSwitchRow(QStringLiteral("Microphone on by default"),
        recording::RecordingMenuSettings::kIncludeMicrophoneKey, preferences, section));
    // The device lists come from the session's services, so this function does not look for
    // devices itself.
    section->addRow(new DevicePickerRow(QStringLiteral("Camera"), session.services().cameras, preferences,
        recording::RecordingMenuSettings::kCameraIDKey, section));
    section->addRow(new DevicePickerRow(QStringLiteral("Microphone"), session.services().microphones, preferences,
        recording::RecordingMenuSettings::kMicrophoneIDKey, section));
    return section;
}

} // namespace ombrix::settings::ui
