/*
 * Keeps a view-ready copy of the login item's state and changes the registration on request. The
 * constructor fills each missing collaborator with the desktop's own, then reads the first state.
 * Every change goes through setEnabled, which asks the service for its present status, acts only
 * if that differs from the wish, and ends in refresh, where the fields are rewritten and changed()
 * is emitted.
 */
#include "app/LaunchAtLoginController.h"

#include "api/Configuration.h"
#include "app/AppLog.h"
#include "app/InstalledAppDecision.h"
#include "foundation/UserDefaults.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

namespace ombrix::app {

using platform::LoginItemStatus;

LaunchAtLoginController::LaunchAtLoginController(QObject *parent)
    : LaunchAtLoginController(Environment {}, parent)
{
}

LaunchAtLoginController::LaunchAtLoginController(Environment environment, QObject *parent)
    : QObject(parent)
    , m_env(std::move(environment))
{
    // Defaults must be in place before refresh() below, which uses loginItem without a null test.
    if (!m_env.loginItem) {
        platform::XdgAutostartEntry entry;
        entry.desktopID = QStringLiteral("ombrix");
        entry.name = api::bundleDisplayName();
        entry.icon = QStringLiteral("ombrix");
        m_env.loginItem = platform::makeXdgAutostartLoginItem(std::move(entry));
    }
    if (!m_env.isRunningInstalledCopy)
        m_env.isRunningInstalledCopy = [] { return app::isRunningInstalledCopy(); };
    if (!m_env.openFolder) {
        m_env.openFolder = [](const QString &folder) {
            QDir().mkpath(folder);
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        };
    }
    refresh();
}

LaunchAtLoginController::~LaunchAtLoginController() = default;

QString LaunchAtLoginController::statusText(LoginItemStatus status)
{
    switch (status) {
    case LoginItemStatus::notRegistered:
        return QStringLiteral("Off");
    case LoginItemStatus::enabled:
        return QStringLiteral("Starts at login");
    case LoginItemStatus::requiresApproval:
        return QStringLiteral("Approve in System Settings");
    // Shares the text after the switch, which also covers a value outside the enum.
    case LoginItemStatus::notFound:
        break;
    }
    return QStringLiteral("Unavailable");
}

void LaunchAtLoginController::refresh()
{
    const LoginItemStatus status = m_env.loginItem->status();
    // An item awaiting approval counts as enabled, since it is registered; needsApproval tells the
    // two apart.
    m_isEnabled = status == LoginItemStatus::enabled || status == LoginItemStatus::requiresApproval;
    m_needsApproval = status == LoginItemStatus::requiresApproval;
    m_statusText = statusText(status);
    Q_EMIT changed();
}

void LaunchAtLoginController::setEnabled(bool enabled)
{
    // Compares with the service rather than m_isEnabled, because the registration may have changed
    // outside this process since the last refresh.
    const LoginItemStatus status = m_env.loginItem->status();
    const bool registered = status == LoginItemStatus::enabled || status == LoginItemStatus::requiresApproval;
    std::optional<QString> failure;
    if (enabled && !registered)
        failure = m_env.loginItem->registerItem();
    else if (!enabled && registered)
        failure = m_env.loginItem->unregisterItem();
    if (failure)
        qCWarning(lcApp).noquote() << "launch at login:" << *failure;
    // Set before refresh() so that listeners to changed() see the error with the new state. A call
    // that succeeds or has nothing to do clears an earlier error.
    m_errorMessage = failure;
    refresh();
}

void LaunchAtLoginController::configureDefaultOnFirstLaunch()
{
    refresh();
    UserDefaults &defaults = m_env.defaults ? *m_env.defaults : UserDefaults::standard();
    if (defaults.boolValue(kDefaultConfiguredKey))
        return;
    // The flag is not taken back if registration fails below, so the default is tried once and a
    // later choice by the user is not overridden at the next launch.
    defaults.setBool(kDefaultConfiguredKey, true);
    if (!m_env.isRunningInstalledCopy())
        return;
    setEnabled(true);
}

void LaunchAtLoginController::openLoginItemsSettings()
{
    m_env.openFolder(m_env.loginItem->settingsLocation());
}

} // namespace ombrix::app
