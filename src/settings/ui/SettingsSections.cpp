/*
 * Supplies the two tables that describe the settings window: the pages with their titles and
 * symbols, and the sections with the functions that build them. SettingsPage ties the two
 * together, since a section row names the page it belongs to. Neither table creates a widget; a
 * section comes into being when a caller runs the build function of its row.
 */
#include "settings/ui/SettingsSections.h"

namespace ombrix::settings::ui {

const QList<SettingsPageInfo> &settingsPages()
{
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid and later calls hand out the same list.
    static const QList<SettingsPageInfo> pages {
        { SettingsPage::workspace, QStringLiteral("Workspace"), QStringLiteral("person.2") },
        { SettingsPage::account, QStringLiteral("Account"), QStringLiteral("person.crop.circle") },
        { SettingsPage::shortcuts, QStringLiteral("Shortcuts"), QStringLiteral("keyboard") },
        { SettingsPage::updates, QStringLiteral("Updates"), QStringLiteral("arrow.down.circle") },
        { SettingsPage::sharing, QStringLiteral("Sharing"), QStringLiteral("square.and.arrow.up") },
        { SettingsPage::connections, QStringLiteral("Connections"), QStringLiteral("link") },
        { SettingsPage::defaults, QStringLiteral("Defaults"), QStringLiteral("slider.horizontal.3") },
        { SettingsPage::system, QStringLiteral("System"), QStringLiteral("gearshape") },
    };
    return pages;
}

const QList<SettingsSectionEntry> &settingsSections()
{
    // Rows of one page stand next to each other, and their order is the order on the page: account
    // comes before privacy, and the editor's defaults before the recording's.
    static const QList<SettingsSectionEntry> sections {
        { SettingsPage::workspace, QStringLiteral("workspace"), buildWorkspaceSection },
        { SettingsPage::account, QStringLiteral("account"), buildAccountSection },
        { SettingsPage::account, QStringLiteral("privacy"), buildPrivacySection },
        { SettingsPage::shortcuts, QStringLiteral("shortcuts"), buildShortcutsSection },
        { SettingsPage::updates, QStringLiteral("updates"), buildUpdatesSection },
        { SettingsPage::updates, QStringLiteral("commandLine"), buildCommandLineSection },
        { SettingsPage::sharing, QStringLiteral("sharing"), buildSharingSection },
        { SettingsPage::connections, QStringLiteral("connections"), buildConnectionsSection },
        { SettingsPage::defaults, QStringLiteral("editorDefaults"), buildEditorDefaultsSection },
        { SettingsPage::defaults, QStringLiteral("recordingDefaults"), buildRecordingDefaultsSection },
        { SettingsPage::system, QStringLiteral("availability"), buildAvailabilitySection },
        { SettingsPage::system, QStringLiteral("mediaTools"), buildMediaToolsSection },
        { SettingsPage::system, QStringLiteral("embed"), buildEmbedSection },
    };
    return sections;
}

} // namespace ombrix::settings::ui
