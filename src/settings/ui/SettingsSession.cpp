#include "settings/ui/SettingsSession.h"

#include "capture/DeviceCatalog.h"
#include "foundation/UserDefaults.h"

namespace ombrix::settings::ui {

namespace {

SettingsServices withFallbacks(SettingsServices services)
{
    if (!services.defaults)
        services.defaults = &UserDefaults::standard();
    if (!services.cameras)
        services.cameras = [] { return capture::DeviceCatalog::cameras(); };
    if (!services.microphones)
        services.microphones = [] { return capture::DeviceCatalog::microphones(); };
    return services;
}

} // namespace

SettingsSession::SettingsSession(SettingsServices services, QObject *parent)
    : QObject(parent)
    , m_services(withFallbacks(std::move(services)))
    , m_preferences(*m_services.defaults)
{
    Q_ASSERT(m_services.backend);
}

void SettingsSession::update(const std::function<void(SettingsViewState &)> &change)
{
    change(m_state);
    Q_EMIT stateChanged();
}

} // namespace ombrix::settings::ui
