#pragma once

#include "app/KovaMenuBarView.h"
#include "recording/ui/RecordingMenuRenderer.h"

#include <QMenu>

#include <functional>
#include <optional>

namespace ombrix {
class UserDefaults;
}

namespace ombrix::app {

struct AppStores;

// The tray menu: renders KovaMenuBarView over the application's stores. It is built
// again on every change of the recorder, the menu model, the library, launch at login
// and the six recording settings, not only when shown, since hosts that export the
// menu over D-Bus read it without showing it. Showing it refreshes launch at login,
// asks the device lists again and, while no sources were ever loaded, starts a load.
// It never starts a capture: requests go to the main window through `Hooks`. GUI thread.
class KovaMenuBarMenu final : public QMenu {
    Q_OBJECT
public:
    struct Hooks {
        // Opens the main window, then writes the request on the next turn.
        std::function<void(std::optional<recording::RecordingSourceKind>)> requestNewRecording;
        std::function<void()> openMainWindow;
        std::function<void()> openSettings;
        std::function<void()> checkForUpdates;
        std::function<void()> quit;
        // Asks for the devices; runs on a worker. Default RecordingMenuDevices::query.
        std::function<recording::RecordingMenuDevices()> queryDevices;
    };

    KovaMenuBarMenu(AppStores &stores, Hooks hooks, UserDefaults *defaults = nullptr, QWidget *parent = nullptr);
    ~KovaMenuBarMenu() override;

    KovaMenuBarView::Input currentInput() const;
    const QList<recording::RecordingMenuItem> &items() const { return m_renderer.items(); }
    QAction *actionFor(const QString &id) const { return m_renderer.actionFor(id); }
    void refreshDevices();

Q_SIGNALS:
    void devicesUpdated();

private:
    void rebuild();
    void menuDidAppear();
    void perform(const recording::RecordingMenuAction &action);

    AppStores &m_stores;
    Hooks m_hooks;
    UserDefaults *m_defaults;
    recording::RecordingMenuDeviceSource m_devices;
    recording::RecordingMenuRenderer m_renderer;
};

} // namespace ombrix::app
