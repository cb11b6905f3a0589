/*
 * Completes the services a caller passes in, binds the preferences to them and announces changes
 * of the view state.
 */
#include "settings/ui/SettingsSession.h"

#include "agent/KovaDeepLink.h"
#include "capture/DeviceCatalog.h"
#include "foundation/UserDefaults.h"
#include "platform/DesktopOpener.h"

#include <QNetworkAccessManager>

namespace ombrix::settings::ui {

namespace {

// Works on its own copy and fills just the entries that are empty, so a caller's choice stands.
// The network is not filled here, because a fallback network needs an owner, which is the session.
SettingsServices withFallbacks(SettingsServices services)
{
    if (!services.defaults)
        services.defaults = &UserDefaults::standard();
    if (!services.cameras)
        services.cameras = [] { return capture::DeviceCatalog::cameras(); };
    if (!services.microphones)
        services.microphones = [] { return capture::DeviceCatalog::microphones(); };
    if (!services.deepLink)
        services.deepLink = &agent::KovaDeepLink::shared();
    if (!services.opener)
        services.opener = &platform::DesktopOpener::system();
    return services;
}

} // namespace

// Initialisation follows the declaration order of the members: services.network is read before
// services is moved from, and the preferences bind to defaults that withFallbacks() has already
// filled in.
SettingsSession::SettingsSession(SettingsServices services, QObject *parent)
    : QObject(parent)
    , m_ownNetwork(services.network ? nullptr : std::make_unique<QNetworkAccessManager>())
    , m_services(withFallbacks(std::move(services)))
    , m_preferences(*m_services.defaults)
{
    Q_ASSERT(m_services.backend);
    if (!m_services.network)
        m_services.network = m_ownNetwork.get();
}

SettingsSession::~SettingsSession() = default;

// The change is complete before the signal goes out, so slots read the new state. The signal
// follows even when the change altered nothing.
void SettingsSession::update(const std::function<void(SettingsViewState &)> &change)
{
    change(m_state);
    Q_EMIT stateChanged();
}

} // namespace ombrix::settings::ui
