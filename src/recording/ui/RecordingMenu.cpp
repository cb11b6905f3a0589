/*
 * Keeps a menu's rows in step with the recorder, the menu model, the recording settings and the
 * device lists. Every signal of these ends in recompute(), which gathers a fresh
 * RecordingMenuInput, lets RecordingCommands::build turn it into rows and hands them to the
 * renderer. A chosen row goes the other way, from the renderer's callback to
 * RecordingCommands::perform. Device lists come later, through refreshDevices(), and cause one
 * more recompute.
 */
#include "recording/ui/RecordingMenu.h"

#include "foundation/UserDefaults.h"
#include "library/RecordingLibrary.h"
#include "recording/RecordingMenuModel.h"
#include "services/KovaTheme.h"

namespace ombrix::recording {

// Members initialize in the order they are declared, and m_defaults and m_devices read m_stores,
// so m_stores has to stay declared before them.
RecordingMenu::RecordingMenu(Stores stores, QWidget *parent)
    : QMenu(QStringLiteral("Recording"), parent)
    , m_stores(std::move(stores))
    , m_defaults(m_stores.defaults ? m_stores.defaults : &UserDefaults::standard())
    , m_devices(m_stores.queryDevices)
    , m_renderer(this, [this](const RecordingMenuAction &action) {
        RecordingCommands::perform(action, { m_stores.router, m_stores.recorder, m_stores.menuModel, m_defaults });
    })
{
    setObjectName(QStringLiteral("recordingMenu"));

    connect(this, &QMenu::aboutToShow, this, [this] {
        // Rows appear at once with the last known devices; refreshDevices() corrects them when the
        // worker answers.
        recompute();
        refreshDevices();
    });
    if (m_stores.recorder)
        connect(m_stores.recorder, &capture::ScreenRecorder::stateChanged, this, &RecordingMenu::recompute);
    if (m_stores.menuModel) {
        connect(m_stores.menuModel, &RecordingMenuModel::snapshotChanged, this, &RecordingMenu::recompute);
        connect(m_stores.menuModel, &RecordingMenuModel::isLoadingChanged, this, &RecordingMenu::recompute);
        connect(m_stores.menuModel, &RecordingMenuModel::errorMessageChanged, this, &RecordingMenu::recompute);
    }
    if (m_stores.library)
        connect(m_stores.library, &library::RecordingLibrary::recordingsChanged, this, &RecordingMenu::recompute);
    // Writes may come from any thread; the context makes the call queued then.
    connect(m_defaults, &UserDefaults::changed, this, [this](const QString &key) {
        // The store also reports keys that don't concern this menu.
        if (RecordingMenuSettings::isSettingKey(key))
            recompute();
    });
    connect(
        &app::KovaTheme::appearanceNotifier(), &app::KovaTheme::AppearanceNotifier::appearanceChanged, this, [this] {
            // Icons are tinted for the appearance: render anew.
            m_renderer.invalidate();
            recompute();
        });
    // Without this first fill the menu would have no rows, and so no shortcuts, until a store
    // changed or it was opened.
    recompute();
    refreshDevices();
}

RecordingMenu::~RecordingMenu() = default;

RecordingMenuInput RecordingMenu::currentInput() const
{
    RecordingMenuInput input;
    // A null recorder or menu model leaves its fields at their defaults.
    if (m_stores.recorder)
        input.state = m_stores.recorder->state().kind;
    if (auto *model = m_stores.menuModel) {
        input.snapshot = model->snapshot();
        input.isLoading = model->isLoading();
        input.errorMessage = model->errorMessage();
        input.defaultSource = model->defaultSource();
    }
    input.settings = RecordingMenuSettings::read(*m_defaults);
    const RecordingMenuDevices &devices = m_devices.devices();
    input.cameras = devices.cameras;
    input.microphones = devices.microphones;
    input.fallbackCamera = devices.fallbackCamera;
    input.fallbackMicrophone = devices.fallbackMicrophone;
    return input;
}

void RecordingMenu::refreshDevices()
{
    m_devices.refresh(this, [this] {
        recompute();
        Q_EMIT devicesUpdated();
    });
}

void RecordingMenu::recompute()
{
    m_renderer.show(RecordingCommands::build(currentInput()));
}

} // namespace ombrix::recording
