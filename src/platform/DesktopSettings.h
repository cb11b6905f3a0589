#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace ombrix::platform {

// The desktop's own settings program, opened at one of its panes. Nothing here grants
// anything: a pane is where the user fixes what the application cannot (the sound
// devices of the sound server, for one).
class DesktopSettings {
public:
    enum class Pane { sound };

    virtual ~DesktopSettings() = default;
    // Whether this desktop has a program for the pane.
    virtual bool has(Pane pane) = 0;
    // Starts that program, detached from this process; false when there is none or it
    // could not be started.
    virtual bool open(Pane pane) = 0;

    // The settings program of the running desktop, by XDG_CURRENT_DESKTOP.
    static DesktopSettings &system();
};

// The argument vector (program first) that opens `pane` on the desktop named by
// `currentDesktop` (XDG_CURRENT_DESKTOP, a colon-separated list): GNOME's control centre
// (`gnome-control-center sound`), KDE's system settings (`systemsettings
// kcm_pulseaudio`), else the PulseAudio volume control (`pavucontrol`), which also
// stands in when the desktop's own program is not installed. `findExecutable` gives a
// program's path, empty when it is not installed. Empty when none is installed.
QStringList desktopSettingsCommand(DesktopSettings::Pane pane, const QString &currentDesktop,
    const std::function<QString(const QString &program)> &findExecutable);

} // namespace ombrix::platform
