#pragma once

#include "capture/CaptureDevice.h"
#include "capture/RecordingSource.h"
#include "capture/RecordingSourceKind.h"
#include "capture/ScreenRecorder.h"
#include "recording/SourceCatalog.h"

#include <QKeySequence>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>
#include <utility>

namespace ombrix {
class UserDefaults;
}

namespace ombrix::recording {

class RecordingCommandRouter;
class RecordingMenuModel;

// The recording defaults the Record menu, the tray menu, the new-recording sheet and
// the settings window read and write alike (standard user-defaults domain).
struct RecordingMenuSettings {
    static inline const QString kIncludeWebcamKey = QStringLiteral("kovaDefaultWebcamOn");
    static inline const QString kIncludeSystemAudioKey = QStringLiteral("kovaDefaultAudioOn");
    static inline const QString kIncludeMicrophoneKey = QStringLiteral("kovaDefaultMicOn");
    static inline const QString kLastUsedSourceIDKey = QStringLiteral("kovaLastUsedSourceID");
    static inline const QString kCameraIDKey = QStringLiteral("kovaDefaultCameraID");
    static inline const QString kMicrophoneIDKey = QStringLiteral("kovaDefaultMicrophoneID");

    bool includeWebcam = false;
    bool includeSystemAudio = true;
    bool includeMicrophone = true;
    QString lastUsedSourceID;
    // Empty: the system's default device.
    QString cameraID;
    QString microphoneID;

    // The six keys, a missing key reading as its default.
    static RecordingMenuSettings read(const UserDefaults &defaults);
    // Whether `key` is one of the six.
    static bool isSettingKey(const QString &key);
    bool operator==(const RecordingMenuSettings &other) const = default;
};

// What choosing a menu item does, as a value (so menus can be compared and tested
// without running anything): a router request, a stop, a refresh, or writes of
// settings in order.
struct RecordingMenuAction {
    enum class Type {
        none,
        requestNewRecording,
        requestSettings,
        stopRecording,
        refreshSources,
        writeSettings,
        // The application's own, offered by the tray menu; perform() leaves them to it.
        openMainWindow,
        checkForUpdates,
        toggleLaunchAtLogin,
        quit,
    };
    Type type = Type::none;
    // requestNewRecording: the sheet's first tab (none: no preference).
    std::optional<RecordingSourceKind> kind;
    // writeSettings: keys and values, written in this order.
    QList<std::pair<QString, QVariant>> writes;

    static RecordingMenuAction newRecording(std::optional<RecordingSourceKind> kind = std::nullopt);
    static RecordingMenuAction of(Type type);
    static RecordingMenuAction write(QList<std::pair<QString, QVariant>> writes);
    bool operator==(const RecordingMenuAction &other) const = default;
};

// One row of a recording menu. A toggle shows as a checkable item; a text is inert.
struct RecordingMenuItem {
    enum class Kind { button, toggle, separator, text, submenu };
    Kind kind = Kind::button;
    // Stable within one menu ("start", "display:3", "camera:/dev/video0"), so a menu on
    // screen can update its rows in place.
    QString id;
    QString title;
    // A symbol image name ("record.circle"); empty for none.
    QString symbol;
    // The first is shown; all of them trigger.
    QList<QKeySequence> shortcuts;
    bool enabled = true;
    bool checked = false;
    RecordingMenuAction action;
    QList<RecordingMenuItem> children;

    bool operator==(const RecordingMenuItem &other) const = default;
};

// The cameras and microphones a menu lists, with the devices its titles fall back to.
// query() asks the sound server and the video nodes: call it on a worker.
struct RecordingMenuDevices {
    QList<capture::CaptureDevice> cameras;
    QList<capture::CaptureDevice> microphones;
    std::optional<capture::CaptureDevice> fallbackCamera;
    std::optional<capture::CaptureDevice> fallbackMicrophone;

    static RecordingMenuDevices query();
    bool operator==(const RecordingMenuDevices &other) const = default;
};

// Everything the menus show, gathered by their owner. The device lists and their
// fallbacks are asked off the GUI thread (the sound server and the video nodes).
struct RecordingMenuInput {
    capture::ScreenRecorder::State::Kind state = capture::ScreenRecorder::State::Kind::idle;
    std::optional<SourceCatalog::Snapshot> snapshot;
    bool isLoading = false;
    std::optional<QString> errorMessage;
    // RecordingMenuModel::defaultSource with no kind.
    std::optional<RecordingSource> defaultSource;
    RecordingMenuSettings settings;
    QList<capture::CaptureDevice> cameras;
    QList<capture::CaptureDevice> microphones;
    // The device a title names when the stored one is gone (DeviceCatalog::defaultCamera,
    // DeviceCatalog::defaultMicrophone).
    std::optional<capture::CaptureDevice> fallbackCamera;
    std::optional<capture::CaptureDevice> fallbackMicrophone;
};

// The Record menu ("Recording") and the rules the tray menu shares with it. Pure.
namespace RecordingCommands {

using State = capture::ScreenRecorder::State::Kind;

// Row makers. A toggle writes the opposite of `value` under `key`; a text row is
// disabled; a separator has only its id.
RecordingMenuItem button(QString id, QString title, QString symbol, bool enabled, RecordingMenuAction action);
RecordingMenuItem toggle(QString id, QString title, QString symbol, bool enabled, const QString &key, bool value);
RecordingMenuItem separator(QString id);
RecordingMenuItem text(QString id, QString title);
RecordingMenuItem submenu(QString id, QString title, QString symbol, QList<RecordingMenuItem> children);

// Enabling by recorder state.
bool isReady(State state); // idle, failed
bool isCapturing(State state); // starting, recording
bool isIdleOnly(State state); // idle

// "Capture: " and the saved source's name (the default source when the saved one is
// not in the snapshot); "Capture Source" when neither is known.
QString captureSourceTitle(const std::optional<SourceCatalog::Snapshot> &snapshot, const QString &lastUsedSourceID,
    const std::optional<RecordingSource> &defaultSource);
// "Start Recording: " and the capture title without "Capture: ", or "Start Recording".
QString startRecordingTitle(const QString &captureSourceTitle);
QString stopRecordingTitle(State state);
QString faceCameraMenuTitle(bool includeWebcam, const QString &cameraID, const QList<capture::CaptureDevice> &cameras,
    const std::optional<capture::CaptureDevice> &fallbackCamera);
QString microphoneMenuTitle(bool includeMicrophone, const QString &microphoneID,
    const QList<capture::CaptureDevice> &microphones, const std::optional<capture::CaptureDevice> &fallbackMicrophone);

// The stop item: cancels a start, stops a take, reads "Finalizing Recording" after.
RecordingMenuItem stopItem(State state, QList<QKeySequence> shortcuts = {});

// The two menus' sources submenus differ in their texts and in the kind they request.
enum class SourcesMenuStyle {
    recordMenu, // "Loading screens...", the picker and "Start Screen Recording" ask for displays
    trayMenu, // "Loading sources...", the error text, the picker asks for no kind
};
RecordingMenuItem sourcesSubmenu(const RecordingMenuInput &input, SourcesMenuStyle style);
// One row per display of the snapshot: the check mark on the saved one; choosing one
// stores it and starts nothing.
QList<RecordingMenuItem> displayRows(
    const SourceCatalog::Snapshot &snapshot, const QString &lastUsedSourceID, State state);
RecordingMenuItem faceCameraSubmenu(const RecordingMenuInput &input);
RecordingMenuItem microphoneSubmenu(const RecordingMenuInput &input);
RecordingMenuItem systemAudioToggle(const RecordingMenuInput &input);

// The Record menu, top to bottom.
QList<RecordingMenuItem> build(const RecordingMenuInput &input);

// The shortcuts of the Record menu's first three items (Ctrl stands for Command). Shift+period
// types ">" on most layouts; Qt's X11 key matching finds Ctrl+Shift+period from the key
// that typed ">", so the stop binds that one form only (a second binding of ">" would
// make the two ambiguous and neither would fire).
QList<QKeySequence> startShortcuts();
QList<QKeySequence> newRecordingShortcuts();
QList<QKeySequence> stopShortcuts();

// Runs an action against the stores it names. The stop and the refresh are started
// on the GUI thread and not awaited.
struct Targets {
    RecordingCommandRouter *router = nullptr;
    capture::ScreenRecorder *recorder = nullptr;
    RecordingMenuModel *menuModel = nullptr;
    UserDefaults *defaults = nullptr;
};
void perform(const RecordingMenuAction &action, const Targets &targets);

} // namespace RecordingCommands

} // namespace ombrix::recording
