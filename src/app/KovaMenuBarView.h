#pragma once

#include "recording/RecordingCommands.h"

#include <QList>
#include <QString>

#include <optional>

// The tray menu's rows, as values: a pure function of the recorder state, the menu
// model, the six recording settings, the launch-at-login fields and the device lists.
// Its submenus, title rules and stop item are the Record menu's (RecordingCommands);
// the order of the top rows, the absence of shortcuts and the rows from launch at
// login on are its own. Nothing is cached between builds.
namespace ombrix::app::KovaMenuBarView {

struct Input {
    recording::RecordingMenuInput recording;
    bool launchAtLoginEnabled = false;
    QString launchAtLoginStatus;
    std::optional<QString> launchAtLoginError;
};

// Top to bottom: "New Recording...", the start item, the stop item | the capture,
// face-camera and microphone submenus, "Record System Audio" | "Open Ombrix at Login"
// with its status and error rows | "Open Ombrix", "Check for Updates...",
// "Settings...", the refresh item | "Quit Ombrix".
QList<recording::RecordingMenuItem> build(const Input &input);

} // namespace ombrix::app::KovaMenuBarView
