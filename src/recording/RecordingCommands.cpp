/*
 * Computes the recording menu as plain values and carries out the action of a chosen item. The
 * title and item helpers derive text, symbols, check marks and enabled flags from a
 * RecordingMenuInput, and build() puts them in menu order. Each clickable item carries a
 * RecordingMenuAction fixed when it was built, so items have to be built again once a setting or
 * the recorder state changes. perform() then sends the action to the router, the recorder, the
 * menu model or the user defaults.
 */
#include "recording/RecordingCommands.h"

#include "capture/DeviceCatalog.h"
#include "foundation/UserDefaults.h"
#include "recording/RecordingCommandRouter.h"
#include "recording/RecordingMenuModel.h"

#include <QPointer>

namespace ombrix::recording {

// Settings without a stored value fall back here: face camera off, system audio and microphone on,
// ids empty. An empty device id means the system default throughout this menu.
RecordingMenuSettings RecordingMenuSettings::read(const UserDefaults &defaults)
{
    RecordingMenuSettings s;
    s.includeWebcam = defaults.optionalBool(kIncludeWebcamKey).value_or(false);
    s.includeSystemAudio = defaults.optionalBool(kIncludeSystemAudioKey).value_or(true);
    s.includeMicrophone = defaults.optionalBool(kIncludeMicrophoneKey).value_or(true);
    s.lastUsedSourceID = defaults.string(kLastUsedSourceIDKey).value_or(QString());
    s.cameraID = defaults.string(kCameraIDKey).value_or(QString());
    s.microphoneID = defaults.string(kMicrophoneIDKey).value_or(QString());
    return s;
}

// Has to name the same keys that read() loads; a setting added to one but not the other would be
// shown without being recognised as a menu setting.
bool RecordingMenuSettings::isSettingKey(const QString &key)
{
    return key == kIncludeWebcamKey || key == kIncludeSystemAudioKey || key == kIncludeMicrophoneKey
        || key == kLastUsedSourceIDKey || key == kCameraIDKey || key == kMicrophoneIDKey;
}

// Asks the device catalog anew on each call. The fallback devices are used only for titles, when a
// stored id matches no listed device.
RecordingMenuDevices RecordingMenuDevices::query()
{
    RecordingMenuDevices devices;
    devices.cameras = capture::DeviceCatalog::cameras();
    devices.microphones = capture::DeviceCatalog::microphones();
    devices.fallbackCamera = capture::DeviceCatalog::defaultCamera();
    devices.fallbackMicrophone = capture::DeviceCatalog::defaultMicrophone();
    return devices;
}

RecordingMenuAction RecordingMenuAction::newRecording(std::optional<RecordingSourceKind> kind)
{
    RecordingMenuAction action;
    action.type = Type::requestNewRecording;
    action.kind = kind;
    return action;
}

// For types that need no payload; kind and writes keep their defaults.
RecordingMenuAction RecordingMenuAction::of(Type type)
{
    RecordingMenuAction action;
    action.type = type;
    return action;
}

// The pairs are stored by perform() in list order, so one click can change several settings.
RecordingMenuAction RecordingMenuAction::write(QList<std::pair<QString, QVariant>> writes)
{
    RecordingMenuAction action;
    action.type = Type::writeSettings;
    action.writes = std::move(writes);
    return action;
}

namespace RecordingCommands {

RecordingMenuItem button(QString id, QString title, QString symbol, bool enabled, RecordingMenuAction action)
{
    RecordingMenuItem item;
    item.kind = RecordingMenuItem::Kind::button;
    item.id = std::move(id);
    item.title = std::move(title);
    item.symbol = std::move(symbol);
    item.enabled = enabled;
    item.action = std::move(action);
    return item;
}

// The action holds the opposite of the value shown: an item built with true is checked and writes
// false. That value is fixed at build time, so an item that is not rebuilt after a click would
// write false again rather than flip back.
RecordingMenuItem toggle(QString id, QString title, QString symbol, bool enabled, const QString &key, bool value)
{
    RecordingMenuItem item = button(
        std::move(id), std::move(title), std::move(symbol), enabled, RecordingMenuAction::write({ { key, !value } }));
    item.kind = RecordingMenuItem::Kind::toggle;
    item.checked = value;
    return item;
}

RecordingMenuItem separator(QString id)
{
    RecordingMenuItem item;
    item.kind = RecordingMenuItem::Kind::separator;
    item.id = std::move(id);
    return item;
}

// A status line, disabled because it has no action to perform.
RecordingMenuItem text(QString id, QString title)
{
    RecordingMenuItem item;
    item.kind = RecordingMenuItem::Kind::text;
    item.id = std::move(id);
    item.title = std::move(title);
    item.enabled = false;
    return item;
}

RecordingMenuItem submenu(QString id, QString title, QString symbol, QList<RecordingMenuItem> children)
{
    RecordingMenuItem item;
    item.kind = RecordingMenuItem::Kind::submenu;
    item.id = std::move(id);
    item.title = std::move(title);
    item.symbol = std::move(symbol);
    item.children = std::move(children);
    return item;
}

namespace {

// Shared by captureSourceTitle(), which adds it, and startRecordingTitle(), which strips it; the
// two titles stay in step only while both use this constant.
const QString kCapturePrefix = QStringLiteral("Capture: ");

// A window without a title goes by its application's name. A source that is neither window nor
// display has to be an application, since that pointer is dereferenced without a test.
QString sourceName(const RecordingSource &source)
{
    if (const auto *window = source.window())
        return window->title.isEmpty() ? window->appName : window->title;
    if (const auto *display = source.display())
        return display->name;
    return source.application()->name;
}

// Returns a copy of the first match, or nothing when the id is not in the list, as for a device
// that has been unplugged.
std::optional<capture::CaptureDevice> findDevice(const QList<capture::CaptureDevice> &devices, const QString &id)
{
    for (const auto &device : devices) {
        if (device.uniqueID == id)
            return device;
    }
    return std::nullopt;
}

// The texts, symbols and setting keys in which the camera and microphone submenus differ;
// deviceSubmenu() supplies the common layout.
struct DeviceMenu {
    // Also starts the id of each child row, which keeps the rows of the two submenus apart.
    QString prefix; // "camera", "microphone"
    QString toggleTitle;
    QString onSymbol;
    QString offSymbol;
    QString noneText;
    // The switch that decides whether the track is recorded.
    QString includeKey;
    // The chosen device; an empty string stands for the system default.
    QString idKey;
};

// Lays out the switch, a separator, the system default and one row per device. The rows that write
// settings are enabled only while idle. If the stored id matches no listed device, no row is
// checked, while the title may still name the fallback device.
RecordingMenuItem deviceSubmenu(QString id, QString title, const DeviceMenu &menu, bool include,
    const QString &chosenID, const QList<capture::CaptureDevice> &devices, State state)
{
    RecordingMenuItem item;
    item.kind = RecordingMenuItem::Kind::submenu;
    item.id = std::move(id);
    item.title = std::move(title);
    item.symbol = include ? menu.onSymbol : menu.offSymbol;
    const bool enabled = isIdleOnly(state);
    QList<RecordingMenuItem> &items = item.children;
    items << toggle(menu.prefix + QStringLiteral("Toggle"), menu.toggleTitle, include ? menu.onSymbol : menu.offSymbol,
        enabled, menu.includeKey, include);
    items << separator(menu.prefix + QStringLiteral("Separator"));
    // Without devices the switch stays available, but there is no system default row to choose.
    if (devices.isEmpty()) {
        items << text(menu.prefix + QStringLiteral("None"), menu.noneText);
        return item;
    }
    // The system default empties the choice and leaves the switch alone.
    RecordingMenuItem systemDefault = button(menu.prefix + QStringLiteral("Default"), QStringLiteral("System Default"),
        chosenID.isEmpty() ? QStringLiteral("checkmark") : menu.offSymbol, enabled,
        RecordingMenuAction::write({ { menu.idKey, QString() } }));
    systemDefault.checked = chosenID.isEmpty();
    items << systemDefault;
    for (const auto &device : devices) {
        // At most the default row or the rows with the stored id are checked, because the default
        // row requires that id to be empty.
        const bool chosen = chosenID == device.uniqueID;
        // A specific device also switches its track on.
        RecordingMenuItem row = button(menu.prefix + QLatin1Char(':') + device.uniqueID, device.localizedName,
            chosen ? QStringLiteral("checkmark") : menu.offSymbol, enabled,
            RecordingMenuAction::write({ { menu.idKey, device.uniqueID }, { menu.includeKey, true } }));
        row.checked = chosen;
        items << row;
    }
    return item;
}

} // namespace

// Gates the items that ask for a new recording; a failed recording does not block the next one.
bool isReady(State state)
{
    return state == State::idle || state == State::failed;
}

// Gates the stop item. Starting counts, so a recording can be cancelled before it runs; stopping
// does not, so stop is not offered twice.
bool isCapturing(State state)
{
    return state == State::starting || state == State::recording;
}

// Stricter than isReady(): gates the items that change settings, which stay disabled in the failed
// state too.
bool isIdleOnly(State state)
{
    return state == State::idle;
}

// Tries the last used source in the snapshot first, then the default source. A display named
// Studio gives "Capture: Studio"; with neither source the title is "Capture Source", without the
// prefix.
QString captureSourceTitle(const std::optional<SourceCatalog::Snapshot> &snapshot, const QString &lastUsedSourceID,
    const std::optional<RecordingSource> &defaultSource)
{
    std::optional<RecordingSource> source;
    if (snapshot)
        source = snapshot->source(lastUsedSourceID);
    if (!source)
        source = defaultSource;
    if (!source)
        return QStringLiteral("Capture Source");
    return kCapturePrefix + sourceName(*source);
}

QString startRecordingTitle(const QString &captureSourceTitle)
{
    QString rest = captureSourceTitle;
    // Removes every occurrence of the prefix, not just a leading one. "Capture: Studio" becomes
    // "Start Recording: Studio", while "Capture Source" has no colon, does not match, and yields
    // "Start Recording: Capture Source".
    rest.remove(kCapturePrefix);
    return rest.isEmpty() ? QStringLiteral("Start Recording") : QStringLiteral("Start Recording: ") + rest;
}

QString stopRecordingTitle(State state)
{
    // Lists each state and has no default label, so compilers that check enum switches can warn
    // when a state is added. Idle and failed share the plain title with recording; stopItem()
    // disables the item in those two.
    switch (state) {
    case State::starting:
        return QStringLiteral("Cancel Starting Recording");
    case State::stopping:
    case State::finished:
        return QStringLiteral("Finalizing Recording");
    case State::idle:
    case State::recording:
    case State::failed:
        break;
    }
    return QStringLiteral("Stop Recording");
}

// For a stored id "cam9" that is not in the list and a fallback named Desk Cam, the title is "Face
// Camera: Desk Cam"; without a fallback it is "Face Camera: Default". An empty id gives the
// default title directly and does not name the device behind it.
QString faceCameraMenuTitle(bool includeWebcam, const QString &cameraID, const QList<capture::CaptureDevice> &cameras,
    const std::optional<capture::CaptureDevice> &fallbackCamera)
{
    if (!includeWebcam)
        return QStringLiteral("Face Camera Off");
    if (cameraID.isEmpty())
        return QStringLiteral("Face Camera: Default");
    const auto device = findDevice(cameras, cameraID);
    const auto found = device ? device : fallbackCamera;
    return found ? QStringLiteral("Face Camera: ") + found->localizedName : QStringLiteral("Face Camera: Default");
}

// Follows the same steps as faceCameraMenuTitle(): off, empty id, listed device, fallback device,
// default.
QString microphoneMenuTitle(bool includeMicrophone, const QString &microphoneID,
    const QList<capture::CaptureDevice> &microphones, const std::optional<capture::CaptureDevice> &fallbackMicrophone)
{
    if (!includeMicrophone)
        return QStringLiteral("Microphone Off");
    if (microphoneID.isEmpty())
        return QStringLiteral("Microphone: Default");
    const auto device = findDevice(microphones, microphoneID);
    const auto found = device ? device : fallbackMicrophone;
    return found ? QStringLiteral("Microphone: ") + found->localizedName : QStringLiteral("Microphone: Default");
}

// The caller passes the shortcuts, so a menu that should not bind any can pass an empty list.
RecordingMenuItem stopItem(State state, QList<QKeySequence> shortcuts)
{
    RecordingMenuItem item = button(QStringLiteral("stop"), stopRecordingTitle(state), QStringLiteral("stop.circle"),
        isCapturing(state), RecordingMenuAction::of(RecordingMenuAction::Type::stopRecording));
    item.shortcuts = std::move(shortcuts);
    return item;
}

// One row per display; windows and applications of the snapshot are not listed. Choosing a row
// only stores the id as the last used source and starts nothing.
QList<RecordingMenuItem> displayRows(
    const SourceCatalog::Snapshot &snapshot, const QString &lastUsedSourceID, State state)
{
    QList<RecordingMenuItem> rows;
    for (const auto &display : snapshot.displays) {
        // The id comes from RecordingSource, the type whose ids captureSourceTitle() also looks
        // up, so the stored value, the check mark and the submenu title refer to the same source.
        const QString id = RecordingSource(display).id();
        const bool chosen = lastUsedSourceID == id;
        RecordingMenuItem row
            = button(id, display.name, chosen ? QStringLiteral("checkmark.display") : QStringLiteral("display"),
                isIdleOnly(state), RecordingMenuAction::write({ { RecordingMenuSettings::kLastUsedSourceIDKey, id } }));
        row.checked = chosen;
        rows << row;
    }
    return rows;
}

RecordingMenuItem sourcesSubmenu(const RecordingMenuInput &input, SourcesMenuStyle style)
{
    const bool tray = style == SourcesMenuStyle::trayMenu;
    // The tray asks for the picker without a preferred tab; the record menu asks for the display
    // tab.
    const std::optional<RecordingSourceKind> pickerKind
        = tray ? std::nullopt : std::optional<RecordingSourceKind>(RecordingSourceKind::display);
    QList<RecordingMenuItem> children;
    children << button(QStringLiteral("picker"), QStringLiteral("Choose in Recording Picker..."),
        QStringLiteral("rectangle.stack.badge.plus"), isReady(input.state),
        RecordingMenuAction::newRecording(pickerKind));
    children << separator(QStringLiteral("sourcesTop"));
    const QString statusID = QStringLiteral("sourcesStatus");
    // A held snapshot wins over loading and error state, so the screens stay listed during a
    // refresh. Without one, loading comes before the error, and the error text appears only in the
    // tray; the record menu says that the sources need a refresh.
    if (!input.snapshot) {
        if (input.isLoading)
            children << text(
                statusID, tray ? QStringLiteral("Loading sources...") : QStringLiteral("Loading screens..."));
        else if (tray && input.errorMessage)
            children << text(statusID, *input.errorMessage);
        else
            children << text(statusID, QStringLiteral("Sources need refresh"));
    } else if (input.snapshot->displays.isEmpty()) {
        children << text(statusID, QStringLiteral("No screens found"));
    } else {
        children << displayRows(*input.snapshot, input.settings.lastUsedSourceID, input.state);
    }
    children << separator(QStringLiteral("sourcesBottom"));
    // This sends a new-recording request for the display kind through the router; it does not
    // start the recorder itself.
    children << button(QStringLiteral("startScreen"), QStringLiteral("Start Screen Recording"),
        QStringLiteral("record.circle"), isReady(input.state),
        RecordingMenuAction::newRecording(RecordingSourceKind::display));
    return submenu(QStringLiteral("sources"),
        captureSourceTitle(input.snapshot, input.settings.lastUsedSourceID, input.defaultSource),
        QStringLiteral("rectangle.dashed"), children);
}

RecordingMenuItem faceCameraSubmenu(const RecordingMenuInput &input)
{
    const auto &s = input.settings;
    const DeviceMenu menu { QStringLiteral("camera"), QStringLiteral("Record Face Camera"),
        QStringLiteral("video.fill"), QStringLiteral("video"), QStringLiteral("No cameras found"),
        RecordingMenuSettings::kIncludeWebcamKey, RecordingMenuSettings::kCameraIDKey };
    return deviceSubmenu(QStringLiteral("faceCamera"),
        faceCameraMenuTitle(s.includeWebcam, s.cameraID, input.cameras, input.fallbackCamera), menu, s.includeWebcam,
        s.cameraID, input.cameras, input.state);
}

RecordingMenuItem microphoneSubmenu(const RecordingMenuInput &input)
{
    const auto &s = input.settings;
    const DeviceMenu menu { QStringLiteral("microphone"), QStringLiteral("Record Microphone"),
        QStringLiteral("mic.fill"), QStringLiteral("mic"), QStringLiteral("No microphones found"),
        RecordingMenuSettings::kIncludeMicrophoneKey, RecordingMenuSettings::kMicrophoneIDKey };
    return deviceSubmenu(QStringLiteral("microphone"),
        microphoneMenuTitle(s.includeMicrophone, s.microphoneID, input.microphones, input.fallbackMicrophone), menu,
        s.includeMicrophone, s.microphoneID, input.microphones, input.state);
}

// A top-level switch rather than a submenu, as system audio has no device to choose. Like the
// other settings it can be changed only while idle.
RecordingMenuItem systemAudioToggle(const RecordingMenuInput &input)
{
    const bool on = input.settings.includeSystemAudio;
    return toggle(QStringLiteral("systemAudio"), QStringLiteral("Record System Audio"),
        on ? QStringLiteral("speaker.wave.2.fill") : QStringLiteral("speaker.slash"), isIdleOnly(input.state),
        RecordingMenuSettings::kIncludeSystemAudioKey, on);
}

// Differs from the new-recording shortcut by Shift. The two must stay distinct, because Qt treats
// a sequence shared by two active actions as ambiguous and triggers neither.
QList<QKeySequence> startShortcuts()
{
    return { QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R) };
}

QList<QKeySequence> newRecordingShortcuts()
{
    return { QKeySequence(Qt::CTRL | Qt::Key_R) };
}

QList<QKeySequence> stopShortcuts()
{
    return { QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Period) };
}

// Item ids are fixed strings, apart from the display and device rows, whose ids come from the
// source or device.
QList<RecordingMenuItem> build(const RecordingMenuInput &input)
{
    // Uses the same inputs as the title in sourcesSubmenu(), so the start item and the submenu
    // name the same source.
    const QString captureTitle
        = captureSourceTitle(input.snapshot, input.settings.lastUsedSourceID, input.defaultSource);
    QList<RecordingMenuItem> items;
    RecordingMenuItem start = button(QStringLiteral("start"), startRecordingTitle(captureTitle),
        QStringLiteral("record.circle"), isReady(input.state), RecordingMenuAction::newRecording());
    start.shortcuts = startShortcuts();
    items << start;
    // Sends the same request as the start item, with no kind; only title, symbol and shortcut
    // differ.
    RecordingMenuItem newRecording = button(QStringLiteral("newRecording"), QStringLiteral("New Recording..."),
        QStringLiteral("plus.rectangle.on.rectangle"), isReady(input.state), RecordingMenuAction::newRecording());
    newRecording.shortcuts = newRecordingShortcuts();
    items << newRecording;
    items << stopItem(input.state, stopShortcuts());
    items << separator(QStringLiteral("afterStop"));
    items << sourcesSubmenu(input, SourcesMenuStyle::recordMenu);
    items << faceCameraSubmenu(input);
    items << microphoneSubmenu(input);
    items << systemAudioToggle(input);
    items << separator(QStringLiteral("afterInputs"));
    // Disabled while a load runs, so this item cannot ask for a second refresh on top of it.
    items << button(QStringLiteral("refresh"),
        input.isLoading ? QStringLiteral("Refreshing Sources...") : QStringLiteral("Refresh Capture Sources"),
        QStringLiteral("arrow.clockwise"), !input.isLoading,
        RecordingMenuAction::of(RecordingMenuAction::Type::refreshSources));
    items << button(QStringLiteral("settings"), QStringLiteral("Recording Settings..."), QStringLiteral("gearshape"),
        true, RecordingMenuAction::of(RecordingMenuAction::Type::requestSettings));
    return items;
}

// Targets that are null are skipped, so an action without its receiver does nothing. User defaults
// are the exception: they fall back to the standard domain.
void perform(const RecordingMenuAction &action, const Targets &targets)
{
    using Type = RecordingMenuAction::Type;
    switch (action.type) {
    // These types have no effect here; a menu that offers them has to handle them itself.
    case Type::none:
    case Type::openMainWindow:
    case Type::checkForUpdates:
    case Type::toggleLaunchAtLogin:
    case Type::quit:
        return;
    case Type::requestNewRecording:
        if (targets.router)
            targets.router->requestNewRecording(action.kind);
        return;
    case Type::requestSettings:
        if (targets.router)
            targets.router->requestSettings();
        return;
    case Type::stopRecording:
        if (targets.recorder) {
            // Started here and not awaited; the recorder's state reports the outcome.
            auto task = [](QPointer<capture::ScreenRecorder> recorder) -> QCoro::Task<void> {
                // The recorder is a parameter, not a capture: parameters are copied into the
                // coroutine frame, whereas the lambda and its captures are gone after this
                // statement, while the coroutine may still be suspended in stop().
                if (recorder)
                    co_await recorder->stop();
            }(targets.recorder);
            // Dropping a QCoro task does not cancel it; the coroutine runs on to its end.
            Q_UNUSED(task);
        }
        return;
    case Type::refreshSources:
        if (targets.menuModel)
            targets.menuModel->startRefresh();
        return;
    case Type::writeSettings: {
        UserDefaults &defaults = targets.defaults ? *targets.defaults : UserDefaults::standard();
        // Stored in list order: a device row writes the device id first and then turns its track
        // on, so the switch is never turned on ahead of the new choice.
        for (const auto &[key, value] : action.writes)
            defaults.setValue(key, value);
        return;
    }
    }
}

} // namespace RecordingCommands

} // namespace ombrix::recording
