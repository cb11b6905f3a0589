/*
 * Builds the settings section for two keyboard chords and, under them, a picker for the place
 * screenshots are saved. Both switches and the picker are bound to keys of the session's
 * PreferenceBinding, so a control needs no handler of its own here. The same binding's change
 * signal drives the picker row, which is visible while the screenshot flag is on. Widgets get the
 * section or one of its rows as parent and so go away with it.
 */
#include "capture/ScreenshotService.h"
#include "settings/SettingsPreferences.h"
#include "settings/ui/SettingsSections.h"
#include "settings/ui/SettingsSession.h"
#include "settings/ui/SettingsWidgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ombrix::settings::ui {

namespace {

// The key does two jobs: it names the preference that the switch is bound to, and it ends the
// row's object name. The title likewise doubles as the switch's accessible name.
struct ShortcutSpec {
    QString title;
    QString chord;
    QString explanation;
    QString key;
};

// One shortcut: title and key cap over the explanation, and its switch. Registering
// the chord is the main window's, which follows the stored flag.
QWidget *shortcutRow(const ShortcutSpec &spec, PreferenceBinding &preferences, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("settings.shortcut.") + spec.key);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    line->addWidget(new RoleLabel(spec.title, Role::primaryText, 0, QFont::Medium, row));
    line->addWidget(new app::KeyCap(spec.chord, row));
    line->addStretch(1);
    column->addLayout(line);
    column->addWidget(hintLabel(spec.explanation, row));
    // Stretch 1 against the switch's 0 gives the text the spare width and keeps the switch at the
    // far edge.
    layout->addLayout(column, 1);
    app::SwitchToggle *toggle = boundSwitch(preferences, spec.key, row);
    toggle->setAccessibleName(spec.title);
    layout->addWidget(toggle, 0, Qt::AlignTop);
    return row;
}

} // namespace

QWidget *buildShortcutsSection(SettingsSession &session, QWidget *parent)
{
    PreferenceBinding &preferences = session.preferences();
    auto *section = new SettingsSection(QStringLiteral("Shortcuts"), 8, parent);
    section->addRow(
        shortcutRow({ QStringLiteral("Quick-record"), QStringLiteral("Super+Shift+6"),
                        QStringLiteral("Open the New Recording panel from any app."), kHotkeyNewRecordingEnabledKey },
            preferences, section));
    section->addRow(shortcutRow(
        { QStringLiteral("Screenshot"), QStringLiteral("Ctrl+1"),
            QStringLiteral("Left-hand grab. Fires while Alt is held in another app."), kHotkeyScreenshotEnabledKey },
        preferences, section));

    // Where screenshots go, while the screenshot shortcut is on.
    auto *destination = new QWidget(section);
    destination->setObjectName(QStringLiteral("settings.screenshotDestination"));
    auto *row = new QHBoxLayout(destination);
    row->setContentsMargins(4, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(
        new RoleLabel(QStringLiteral("Save screenshots to"), Role::secondaryText, 0, QFont::Normal, destination));
    QList<ChoiceOption> options;
    for (capture::ScreenshotService::Destination d : capture::ScreenshotService::allDestinations()) {
        // Any destination other than desktop gets the "Project folder" label, so a further enum
        // value needs its own case here.
        options.append({ d == capture::ScreenshotService::Destination::desktop ? QStringLiteral("Desktop")
                                                                               : QStringLiteral("Project folder"),
            capture::ScreenshotService::rawValue(d) });
    }
    QComboBox *picker
        = boundChoice(preferences, capture::ScreenshotService::kDestinationKey, options, 150, destination);
    picker->setAccessibleName(QStringLiteral("Save screenshots to"));
    row->addWidget(picker);
    row->addStretch(1);
    section->addRow(destination);
    // The row is captured by pointer and the preferences by reference, since this closure is
    // copied into the connection below and runs after the function has returned.
    const auto showDestination
        = [destination, &preferences] { destination->setVisible(preferences.boolean(kHotkeyScreenshotEnabledKey)); };
    // The signal reports later changes, so the starting visibility has to be set by hand.
    showDestination();
    // With the row as context object, Qt drops the connection when the row is destroyed, and the
    // captured pointer is not used after that.
    QObject::connect(&preferences, &PreferenceBinding::changed, destination, [showDestination](const QString &key) {
        if (key == kHotkeyScreenshotEnabledKey)
            showDestination();
    });

    section->addRow(hintLabel(QStringLiteral("If a chord doesn't fire, remove or change the conflicting shortcut in "
                                             "your desktop's keyboard shortcut settings."),
        section));
    return section;
}

} // namespace ombrix::settings::ui
