#pragma once

#include "platform/DesktopSourceChooser.h"

#include <QCoroTask>
#include <QString>

namespace ombrix {
class UserDefaults;
}

// Shares asked of a desktop that shows programs only what the user shares in its own
// dialog (a Wayland session). The desktop keeps the user's choice for Ombrix (a restore
// token in the user defaults, one for screens and one for windows), and whoever asks
// it to share — the new-recording sheet, an agent's recording — hands the kept one
// over, so that the user is asked once.
namespace ombrix::recording::DesktopShare {

inline const QString kScreenTokenKey = QStringLiteral("ombrixScreenCastRestoreTokenScreen");
inline const QString kWindowTokenKey = QStringLiteral("ombrixScreenCastRestoreTokenWindow");

QString tokenKey(platform::DesktopSourceKind kind);
// The token kept for `kind`; empty when none is.
QString keptToken(platform::DesktopSourceKind kind, const UserDefaults &defaults);

// Asks `chooser` to share a `kind`: with `restoreToken` the desktop restores that choice
// without asking where it still holds it, else (and with an empty token) it shows its
// dialog. The token of what was shared is kept. `chooser` and `defaults` outlive the
// task. Throws DesktopChooserError.
QCoro::Task<platform::DesktopChoice> share(platform::DesktopSourceChooser &chooser, platform::DesktopSourceKind kind,
    QString restoreToken, UserDefaults &defaults);

} // namespace ombrix::recording::DesktopShare
