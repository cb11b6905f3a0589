/*
 * Runs the desktop's share dialog through a chooser and stores the restore token it returns, with
 * separate keys for windows and for every other kind. share() does not read the stored token
 * itself: callers fetch it with keptToken() and pass it in.
 */
#include "recording/DesktopShare.h"

#include "foundation/UserDefaults.h"

namespace ombrix::recording::DesktopShare {

QString tokenKey(platform::DesktopSourceKind kind)
{
    return kind == platform::DesktopSourceKind::window ? kWindowTokenKey : kScreenTokenKey;
}

QString keptToken(platform::DesktopSourceKind kind, const UserDefaults &defaults)
{
    return defaults.string(tokenKey(kind)).value_or(QString());
}

QCoro::Task<platform::DesktopChoice> share(platform::DesktopSourceChooser &chooser, platform::DesktopSourceKind kind,
    QString restoreToken, UserDefaults &defaults)
{
    // Named, not assigned from the co_await: GCC 12 destroys such a temporary twice.
    auto choosing = chooser.choose(kind, restoreToken);
    platform::DesktopChoice chosen = co_await std::move(choosing);
    // A choice without a token leaves the stored one untouched.
    if (!chosen.restoreToken.isEmpty())
        defaults.setString(tokenKey(kind), chosen.restoreToken);
    co_return chosen;
}

} // namespace ombrix::recording::DesktopShare
