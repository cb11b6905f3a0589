/*
 * Keeps the tray menu in step with the stores: the signals connected in the constructor lead to
 * rebuild(), which reads a fresh input, builds the view from it and hands that to the renderer. A
 * chosen item comes back from the renderer as an action for perform(), which calls a hook, toggles
 * launch at login or passes the action on to RecordingCommands. Device lists arrive separately,
 * through refreshDevices(), which rebuilds once they are there.
 */
#include "app/ui/KovaMenuBarMenu.h"

#include "api/Configuration.h"
#include "app/AppStores.h"
#include "foundation/UserDefaults.h"
#include "services/KovaTheme.h"

namespace ombrix::app {

using recording::RecordingMenuAction;

// `stores` is kept by reference and must outlive the menu; null `defaults` selects the standard
// ones. m_devices takes its query from m_hooks, not from the moved-from parameter, so m_hooks must
// stay declared before it.
KovaMenuBarMenu::KovaMenuBarMenu(AppStores &stores, Hooks hooks, UserDefaults *defaults, QWidget *parent)
    : QMenu(api::bundleDisplayName(), parent)
    , m_stores(stores)
    , m_hooks(std::move(hooks))
    , m_defaults(defaults ? defaults : &UserDefaults::standard())
    , m_devices(m_hooks.queryDevices)
    , m_renderer(this, [this](const RecordingMenuAction &action) { perform(action); })
{
    setObjectName(QStringLiteral("menuBarMenu"));
    connect(this, &QMenu::aboutToShow, this, &KovaMenuBarMenu::menuDidAppear);
    connect(m_stores.recorder.get(), &capture::ScreenRecorder::stateChanged, this, &KovaMenuBarMenu::rebuild);
    auto *model = m_stores.recordingMenu.get();
    connect(model, &recording::RecordingMenuModel::snapshotChanged, this, &KovaMenuBarMenu::rebuild);
    connect(model, &recording::RecordingMenuModel::isLoadingChanged, this, &KovaMenuBarMenu::rebuild);
    connect(model, &recording::RecordingMenuModel::errorMessageChanged, this, &KovaMenuBarMenu::rebuild);
    connect(m_stores.library.get(), &library::RecordingLibrary::recordingsChanged, this, &KovaMenuBarMenu::rebuild);
    connect(m_stores.launchAtLogin.get(), &LaunchAtLoginController::changed, this, &KovaMenuBarMenu::rebuild);
    // Writes may come from any thread; the context makes the call queued then.
    connect(m_defaults, &UserDefaults::changed, this, [this](const QString &key) {
        // The signal reports other keys too; those do not affect the menu and cause no rebuild.
        if (recording::RecordingMenuSettings::isSettingKey(key))
            rebuild();
    });
    connect(&KovaTheme::appearanceNotifier(), &KovaTheme::AppearanceNotifier::appearanceChanged, this, [this] {
        // The appearance is not part of currentInput(), so the view can come out the same as
        // before; invalidating first keeps show() from relying on what was rendered under the old
        // appearance.
        m_renderer.invalidate();
        rebuild();
    });
    rebuild();
    refreshDevices();
}

KovaMenuBarMenu::~KovaMenuBarMenu() = default;

// Reads the stores at the moment of the call, so the signal handlers need not pass on what
// changed.
KovaMenuBarView::Input KovaMenuBarMenu::currentInput() const
{
    KovaMenuBarView::Input input;
    recording::RecordingMenuInput &r = input.recording;
    r.state = m_stores.recorder->state().kind;
    const auto *model = m_stores.recordingMenu.get();
    r.snapshot = model->snapshot();
    r.isLoading = model->isLoading();
    r.errorMessage = model->errorMessage();
    r.defaultSource = model->defaultSource();
    r.settings = recording::RecordingMenuSettings::read(*m_defaults);
    const recording::RecordingMenuDevices &devices = m_devices.devices();
    r.cameras = devices.cameras;
    r.microphones = devices.microphones;
    r.fallbackCamera = devices.fallbackCamera;
    r.fallbackMicrophone = devices.fallbackMicrophone;
    const auto *login = m_stores.launchAtLogin.get();
    input.launchAtLoginEnabled = login->isEnabled();
    input.launchAtLoginStatus = login->statusText();
    input.launchAtLoginError = login->errorMessage();
    return input;
}

void KovaMenuBarMenu::rebuild()
{
    m_renderer.show(KovaMenuBarView::build(currentInput()));
}

void KovaMenuBarMenu::refreshDevices()
{
    m_devices.refresh(this, [this] {
        // Rebuilding before the signal lets a listener find the new devices in items() already.
        rebuild();
        Q_EMIT devicesUpdated();
    });
}

void KovaMenuBarMenu::menuDidAppear()
{
    m_stores.launchAtLogin->refresh();
    if (!m_stores.recordingMenu->snapshot())
        m_stores.recordingMenu->startRefresh();
    refreshDevices();
    // Shows the current state at once instead of waiting for the devices; their arrival rebuilds
    // the menu again.
    rebuild();
}

void KovaMenuBarMenu::perform(const RecordingMenuAction &action)
{
    using Type = RecordingMenuAction::Type;
    // An unset hook makes its item do nothing, where calling an empty std::function would throw.
    const auto call = [](const std::function<void()> &hook) {
        if (hook)
            hook();
    };
    switch (action.type) {
    case Type::requestNewRecording:
        if (m_hooks.requestNewRecording)
            m_hooks.requestNewRecording(action.kind);
        return;
    case Type::requestSettings:
        call(m_hooks.openSettings);
        return;
    case Type::openMainWindow:
        call(m_hooks.openMainWindow);
        return;
    case Type::checkForUpdates:
        call(m_hooks.checkForUpdates);
        return;
    case Type::quit:
        call(m_hooks.quit);
        return;
    case Type::toggleLaunchAtLogin: {
        auto *login = m_stores.launchAtLogin.get();
        // Flips the state as it is at the click, not as it was when the item was drawn; the
        // controller's changed signal then redraws the menu.
        login->setEnabled(!login->isEnabled());
        return;
    }
    case Type::none:
    case Type::stopRecording:
    case Type::refreshSources:
    case Type::writeSettings:
        // Gets the same m_defaults that currentInput() reads, so a setting written here is the one
        // the next rebuild shows.
        recording::RecordingCommands::perform(action,
            { m_stores.commandRouter.get(), m_stores.recorder.get(), m_stores.recordingMenu.get(), m_defaults });
        return;
    }
}

} // namespace ombrix::app
