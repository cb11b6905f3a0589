#pragma once

#include "recording/ui/NewRecordingSheetSections.h"
#include "settings/SettingsInstallation.h"
#include "settings/SettingsPreferences.h"
#include "settings/SettingsViewState.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace ombrix {
class UserDefaults;
}
namespace ombrix::account {
class BackendStore;
}
namespace ombrix::agent {
class KovaDeepLink;
}
namespace ombrix::platform {
class DesktopOpener;
}

namespace ombrix::settings::ui {

// What the settings window is opened with. The presenter keeps all of it alive
// longer than the window.
struct SettingsServices {
    // The shared account stack (the session, teams and connections). Required.
    account::BackendStore *backend = nullptr;
    // Launch at login; none: the row says it is unavailable.
    LoginItemControl *launchAtLogin = nullptr;
    // The preferences; none: the standard domain.
    UserDefaults *defaults = nullptr;
    // The device lists of the recording defaults, asked on a worker; none: the
    // device catalog.
    recording::DevicePicker::DeviceList cameras;
    recording::DevicePicker::DeviceList microphones;
    // The network of the connection test; none: one of the window's own.
    QNetworkAccessManager *network = nullptr;
    // How long a connection test's request may go without progress.
    std::chrono::milliseconds probeTimeout { std::chrono::seconds(60) };
    // The link router the connections sheet takes its authorisation callbacks from;
    // none: the application's.
    agent::KovaDeepLink *deepLink = nullptr;
    // The user's update check (the updater answers in its own dialogs); none: the
    // button is disabled.
    std::function<void()> checkForUpdates;
    // The command-line tool's link; none: the section says the build has no tool.
    CommandLineToolControl *commandLineTool = nullptr;
    // Where ffmpeg is looked for; empty: the media tools' own folders.
    QStringList ffmpegFolders;
    // Opens web pages and mail drafts; none: the desktop's.
    platform::DesktopOpener *opener = nullptr;
};

// One opening of the settings window: its services, the preferences it binds and its
// view-local state. Sections read the state and change it through update(), which
// announces stateChanged() for the lines that show it.
class SettingsSession final : public QObject {
    Q_OBJECT
public:
    explicit SettingsSession(SettingsServices services, QObject *parent = nullptr);
    ~SettingsSession() override;

    const SettingsServices &services() const { return m_services; }
    account::BackendStore &backend() const { return *m_services.backend; }
    PreferenceBinding &preferences() { return m_preferences; }
    QNetworkAccessManager &network() const { return *m_services.network; }
    agent::KovaDeepLink &deepLink() const { return *m_services.deepLink; }
    const SettingsViewState &state() const { return m_state; }
    void update(const std::function<void(SettingsViewState &)> &change);

Q_SIGNALS:
    void stateChanged();

private:
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
    SettingsServices m_services;
    PreferenceBinding m_preferences;
    SettingsViewState m_state;
};

} // namespace ombrix::settings::ui
