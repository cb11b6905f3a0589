#pragma once

#include "recording/RecordingCommands.h"
#include "recording/ui/RecordingMenuRenderer.h"

#include <QHash>
#include <QMenu>
#include <QPointer>

#include <functional>

namespace ombrix::library {
class RecordingLibrary;
}

namespace ombrix::recording {

// The Record menu, titled "Recording": renders RecordingCommands::build over the
// recorder, the menu model, the six recording settings and the device lists. It is
// recomputed on every change of those stores and settings (so its shortcuts follow
// the recorder also while it is closed) and on aboutToShow; rows are updated in place
// when the shape of the menu stays the same, so an open menu keeps its submenus open.
// The device lists are asked on a worker when the menu is made and each time it
// opens, and the menu recomputes when they arrive. GUI thread.
class RecordingMenu final : public QMenu {
    Q_OBJECT
public:
    struct Stores {
        library::RecordingLibrary *library = nullptr; // observed only
        capture::ScreenRecorder *recorder = nullptr;
        RecordingMenuModel *menuModel = nullptr;
        RecordingCommandRouter *router = nullptr;
        UserDefaults *defaults = nullptr; // the standard domain when null
        // Asks for the devices; runs on a worker. Default RecordingMenuDevices::query.
        std::function<RecordingMenuDevices()> queryDevices;
    };

    explicit RecordingMenu(Stores stores, QWidget *parent = nullptr);
    ~RecordingMenu() override;

    // What the menu shows now.
    const QList<RecordingMenuItem> &items() const { return m_renderer.items(); }
    RecordingMenuInput currentInput() const;
    // The action rendering the row with this id (nullptr when there is none).
    QAction *actionFor(const QString &id) const { return m_renderer.actionFor(id); }
    // Asks for the devices again (done on every aboutToShow).
    void refreshDevices();

Q_SIGNALS:
    // The device lists came back and the menu was recomputed.
    void devicesUpdated();

private:
    void recompute();

    Stores m_stores;
    UserDefaults *m_defaults;
    RecordingMenuDeviceSource m_devices;
    RecordingMenuRenderer m_renderer;
};

} // namespace ombrix::recording
