/*
 * Builds the tray menu as a flat list of item values, top to bottom, from one Input snapshot. The
 * Record menu's helpers supply the rows and submenus that follow the recorder state, while the
 * login, window, update and quit rows are put together here. Buttons only carry an action value
 * and nothing is run here, so whoever shows the list must carry out the chosen action. A change of
 * state shows up only when build is called again.
 */
#include "app/KovaMenuBarView.h"

namespace ombrix::app::KovaMenuBarView {

using recording::RecordingMenuAction;
using recording::RecordingMenuItem;
namespace commands = recording::RecordingCommands;

QList<RecordingMenuItem> build(const Input &input)
{
    const recording::RecordingMenuInput &r = input.recording;
    using Type = RecordingMenuAction::Type;
    QList<RecordingMenuItem> items;
    items << commands::button(QStringLiteral("newRecording"), QStringLiteral("New Recording..."),
        QStringLiteral("plus.rectangle.on.rectangle"), commands::isReady(r.state), RecordingMenuAction::newRecording());
    // The start row shares its action and its enabled test with the row above. It differs in id,
    // icon and title, which is worked out from the snapshot, the last used source and the default
    // source.
    const QString captureTitle = commands::captureSourceTitle(r.snapshot, r.settings.lastUsedSourceID, r.defaultSource);
    items << commands::button(QStringLiteral("start"), commands::startRecordingTitle(captureTitle),
        QStringLiteral("record.circle"), commands::isReady(r.state), RecordingMenuAction::newRecording());
    items << commands::stopItem(r.state);
    items << commands::separator(QStringLiteral("afterStop"));
    items << commands::sourcesSubmenu(r, commands::SourcesMenuStyle::trayMenu);
    items << commands::faceCameraSubmenu(r);
    items << commands::microphoneSubmenu(r);
    items << commands::systemAudioToggle(r);
    items << commands::separator(QStringLiteral("afterInputs"));

    RecordingMenuItem login = commands::button(QStringLiteral("launchAtLogin"), QStringLiteral("Open Ombrix at Login"),
        QStringLiteral("power"), true, RecordingMenuAction::of(Type::toggleLaunchAtLogin));
    // The helper returns a button row, so the kind and the check mark are set before the row is
    // added. The mark shows the value passed in, not a fresh query of the login item.
    login.kind = RecordingMenuItem::Kind::toggle;
    login.checked = input.launchAtLoginEnabled;
    items << login;
    // An empty status says nothing: no blank row.
    if (!input.launchAtLoginStatus.isEmpty())
        items << commands::text(QStringLiteral("launchAtLoginStatus"), input.launchAtLoginStatus);
    // Unlike the status, the error is tested for presence rather than for text.
    if (input.launchAtLoginError)
        items << commands::text(QStringLiteral("launchAtLoginError"), *input.launchAtLoginError);
    items << commands::separator(QStringLiteral("afterLogin"));

    items << commands::button(QStringLiteral("openMain"), QStringLiteral("Open Ombrix"), QStringLiteral("macwindow"),
        true, RecordingMenuAction::of(Type::openMainWindow));
    items << commands::button(QStringLiteral("updates"), QStringLiteral("Check for Updates..."),
        QStringLiteral("arrow.down.circle"), true, RecordingMenuAction::of(Type::checkForUpdates));
    items << commands::button(QStringLiteral("settings"), QStringLiteral("Settings..."), QStringLiteral("gearshape"),
        true, RecordingMenuAction::of(Type::requestSettings));
    // One flag drives both the title and the enabled state, so this row cannot ask for a second
    // refresh while sources are loading.
    items << commands::button(QStringLiteral("refresh"),
        r.isLoading ? QStringLiteral("Refreshing Sources...") : QStringLiteral("Refresh Sources"),
        QStringLiteral("arrow.clockwise"), !r.isLoading, RecordingMenuAction::of(Type::refreshSources));
    items << commands::separator(QStringLiteral("beforeQuit"));
    items << commands::button(QStringLiteral("quit"), QStringLiteral("Quit Ombrix"), QStringLiteral("xmark.circle"),
        true, RecordingMenuAction::of(Type::quit));
    return items;
}

} // namespace ombrix::app::KovaMenuBarView
