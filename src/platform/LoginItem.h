#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace ombrix::platform {

// The desktop's registration of the application to start when the user logs in.
enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

// Reads the registration afresh on every call; registering and unregistering are
// synchronous and return the failure's description, nothing on success.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    virtual LoginItemStatus status() const = 0;
    virtual std::optional<QString> registerItem() = 0;
    virtual std::optional<QString> unregisterItem() = 0;
    // Where the user manages the desktop's login items (a folder to open).
    virtual QString settingsLocation() const = 0;
};

// An XDG autostart entry <autostart folder>/<desktop id>.desktop whose Exec runs the
// program. No entry: not registered. Ours, not hidden nor turned off through
// X-GNOME-Autostart-enabled, with its program present: enabled; its program
// missing: not found. Written whole with QSaveFile.
struct XdgAutostartEntry {
    QString autostartFolder; // empty: $XDG_CONFIG_HOME/autostart
    QString desktopID; // file name without ".desktop"
    QString program; // empty: the running program
    QString name; // the entry's Name
    QString icon;
};
std::unique_ptr<LoginItemService> makeXdgAutostartLoginItem(XdgAutostartEntry entry);

// Desktop Entry Exec quoting of one argument (and back): an argument holding a
// reserved character is put in double quotes with ", `, $ and \ escaped; "%" is
// doubled. The result is the Exec text before the file's own string escaping.
QString desktopExecArgument(const QString &argument);
// The first argument of an Exec value (after the string unescaping); empty when the
// quoting is broken.
QString desktopExecProgram(const QString &exec);
// The string escaping of a Desktop Entry value (\\, \n, \t, \r, \s) and back.
QString desktopEntryEscaped(const QString &value);
QString desktopEntryUnescaped(const QString &value);

} // namespace ombrix::platform
