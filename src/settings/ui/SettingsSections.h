#pragma once

#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace ombrix::settings::ui {

class SettingsSession;

// The pages of the settings window, in the list's order.
enum class SettingsPage { workspace, account, shortcuts, updates, sharing, connections, defaults, system };

struct SettingsPageInfo {
    SettingsPage page;
    QString title; // also the list entry's accessible name
    QString symbol; // the list entry's symbol image
};
const QList<SettingsPageInfo> &settingsPages();

// One section of a page. A page shows its sections in the list's order with a divider
// between them; a page without sections is left out of the window.
struct SettingsSectionEntry {
    SettingsPage page;
    QString name; // the section widget's object name, "settings.section.<name>"
    std::function<QWidget *(SettingsSession &session, QWidget *parent)> build;
};
// Every section, in the window's order. Each section's file adds its row here.
const QList<SettingsSectionEntry> &settingsSections();

// The sections.
QWidget *buildWorkspaceSection(SettingsSession &session, QWidget *parent);
QWidget *buildAccountSection(SettingsSession &session, QWidget *parent);
QWidget *buildPrivacySection(SettingsSession &session, QWidget *parent);
QWidget *buildShortcutsSection(SettingsSession &session, QWidget *parent);
QWidget *buildEditorDefaultsSection(SettingsSession &session, QWidget *parent);
QWidget *buildRecordingDefaultsSection(SettingsSession &session, QWidget *parent);
QWidget *buildSharingSection(SettingsSession &session, QWidget *parent);
QWidget *buildConnectionsSection(SettingsSession &session, QWidget *parent);
QWidget *buildUpdatesSection(SettingsSession &session, QWidget *parent);
QWidget *buildCommandLineSection(SettingsSession &session, QWidget *parent);
QWidget *buildAvailabilitySection(SettingsSession &session, QWidget *parent);
QWidget *buildMediaToolsSection(SettingsSession &session, QWidget *parent);
QWidget *buildEmbedSection(SettingsSession &session, QWidget *parent);

} // namespace ombrix::settings::ui
