/*
 * Holds the state of the new-recording sheet, from loading the catalog of sources to handing the
 * chosen source and its options to the start handler. Settings are read from the user defaults on
 * each access, while the selection, the search text and the "user touched" flags last only as long
 * as the model. Those flags decide whether an effective value follows the selected source or the
 * stored setting. Closing is one-way: m_closed makes later loads, permission requests and starts
 * return at once. Coroutines check again after waiting that the model still exists and is open.
 */
#include "recording/NewRecordingSheetModel.h"

#include "api/Configuration.h"
#include "capture/ScreenCapturePermission.h"
#include "foundation/UserDefaults.h"
#include "platform/CaptureTypes.h"

#include <QPointer>

#include <algorithm>

namespace ombrix::recording {

using library::RecordingCursorMode;

// A 1920x1080 screen gives an ideal size of 840x940 and a maximum of 1840x1020. On 800x600 the
// lower bounds take over for the height: the ideal and the maximum are both 720x640, taller than
// the screen itself.
SheetSizes newRecordingSheetSizes(std::optional<QSize> availableScreen)
{
    const int w = availableScreen ? availableScreen->width() : 1200;
    const int h = availableScreen ? availableScreen->height() : 800;
    SheetSizes sizes;
    sizes.minimum = QSize(560, 560);
    sizes.ideal = QSize(std::min(w, 920) - 80, std::max(h - 140, 640));
    sizes.maximum = QSize(std::max(w - 80, 700), std::max(h - 60, 640));
    if (!availableScreen) {
        sizes.ideal = QSize(840, 660);
        sizes.maximum = QSize(1120, 740);
    }
    return sizes;
}

// Both filters share this form: "  Chr " becomes "chr", which matches Chrome, and text of spaces
// alone counts as no search.
QString sourceSearchQuery(const QString &searchText)
{
    return searchText.trimmed().toLower();
}

// A window is kept when either its title or its application's name contains the query, in the
// original order. An empty query returns the full list.
QList<WindowSource> filterWindows(const QList<WindowSource> &windows, const QString &searchText)
{
    const QString query = sourceSearchQuery(searchText);
    if (query.isEmpty())
        return windows;
    QList<WindowSource> kept;
    for (const WindowSource &window : windows) {
        if (window.title.toLower().contains(query) || window.appName.toLower().contains(query))
            kept << window;
    }
    return kept;
}

QList<ApplicationSource> filterApplications(const QList<ApplicationSource> &applications, const QString &searchText)
{
    const QString query = sourceSearchQuery(searchText);
    if (query.isEmpty())
        return applications;
    QList<ApplicationSource> kept;
    for (const ApplicationSource &application : applications) {
        if (application.name.toLower().contains(query))
            kept << application;
    }
    return kept;
}

NewRecordingSheetModel::NewRecordingSheetModel(
    Environment environment, RecordingSourceKind initialKind, StartHandler onStart, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_initialKind(initialKind)
    , m_onStart(std::move(onStart))
{
    // Both services are used later without null checks, so the caller must supply them. The other
    // parts of the environment are optional and get defaults below.
    Q_ASSERT(m_environment.permission && m_environment.accessibility);
    m_defaults = m_environment.defaults ? m_environment.defaults : &UserDefaults::standard();
    if (!m_environment.loadCatalog)
        m_environment.loadCatalog = [] { return SourceCatalog::load(false); };
    m_appName = m_environment.appName.isEmpty()
        ? api::infoPlistString(QStringLiteral("CFBundleDisplayName"), QStringLiteral("Ombrix"))
        : m_environment.appName;
    // Permission changes are passed on as changed(), because isWaitingForPermission() depends on
    // the permission object as well as on this model.
    connect(m_environment.permission, &capture::ScreenCapturePermission::isRequestingChanged, this,
        &NewRecordingSheetModel::changed);
    connect(m_environment.permission, &capture::ScreenCapturePermission::statusChanged, this,
        &NewRecordingSheetModel::changed);
}

NewRecordingSheetModel::~NewRecordingSheetModel() = default;

// --- persisted settings ---------------------------------------------------------------

bool NewRecordingSheetModel::includeWebcam() const
{
    return m_defaults->boolValue(kWebcamOnKey, false);
}
bool NewRecordingSheetModel::includeSystemAudio() const
{
    // System audio and the microphone are on until the user turns them off; the webcam and the
    // stored window chrome setting start off.
    return m_defaults->boolValue(kAudioOnKey, true);
}
bool NewRecordingSheetModel::includeMicrophone() const
{
    return m_defaults->boolValue(kMicOnKey, true);
}
bool NewRecordingSheetModel::storedIncludeWindowChrome() const
{
    return m_defaults->boolValue(kIncludeWindowChromeKey, false);
}
QString NewRecordingSheetModel::chosenCameraID() const
{
    return m_defaults->string(kCameraIDKey).value_or(QString());
}
QString NewRecordingSheetModel::chosenMicrophoneID() const
{
    return m_defaults->string(kMicrophoneIDKey).value_or(QString());
}
QString NewRecordingSheetModel::lastUsedSourceID() const
{
    return m_defaults->string(kLastUsedSourceIDKey).value_or(QString());
}
QString NewRecordingSheetModel::recordingCursorModeRaw() const
{
    return m_defaults->string(library::kDefaultRecordingCursorModeKey).value_or(QStringLiteral("pointer"));
}
bool NewRecordingSheetModel::legacyMobileTouchMode() const
{
    return m_defaults->boolValue(library::kDefaultMobileTouchModeKey, false);
}

// Emits changed() even when the value is the same, so a listener that writes a setting in response
// would loop.
void NewRecordingSheetModel::writeBool(const QString &key, bool value)
{
    m_defaults->setBool(key, value);
    Q_EMIT changed();
}
void NewRecordingSheetModel::setIncludeWebcam(bool on)
{
    writeBool(kWebcamOnKey, on);
}
void NewRecordingSheetModel::setIncludeSystemAudio(bool on)
{
    writeBool(kAudioOnKey, on);
}
void NewRecordingSheetModel::setIncludeMicrophone(bool on)
{
    writeBool(kMicOnKey, on);
}
void NewRecordingSheetModel::setChosenCameraID(const QString &id)
{
    m_defaults->setString(kCameraIDKey, id);
    Q_EMIT changed();
}
void NewRecordingSheetModel::setChosenMicrophoneID(const QString &id)
{
    m_defaults->setString(kMicrophoneIDKey, id);
    Q_EMIT changed();
}

// --- derived values -------------------------------------------------------------------

bool NewRecordingSheetModel::isWaitingForPermission() const
{
    // The model's own flag covers a request made from this sheet, and isRequesting() covers one
    // started elsewhere on the same permission object.
    return m_awaitingPermission || m_environment.permission->isRequesting();
}

// Looks the ID up in the current snapshot on every call, so after a reload the same ID yields the
// fresh source. Gives nothing before the first successful load or without a selection.
std::optional<RecordingSource> NewRecordingSheetModel::selectedSource() const
{
    if (!m_snapshot || !m_selectedID)
        return std::nullopt;
    return m_snapshot->source(*m_selectedID);
}

// Until the user picks a mode in this sheet, the stored one is ignored: a simulator gets touch,
// and any other source, or none, gets pointer.
RecordingCursorMode NewRecordingSheetModel::effectiveCursorMode() const
{
    if (m_cursorModeUserTouched)
        return library::cursorModeFromStoredValue(recordingCursorModeRaw());
    const auto source = selectedSource();
    return source && source->isSimulator() ? RecordingCursorMode::touch : RecordingCursorMode::pointer;
}

// Writes the mode and the older touch flag together so that the two keys agree. It does not mark
// the mode as picked, so effectiveCursorMode() can go on following the source; pickCursorMode() is
// the call for a user's choice.
void NewRecordingSheetModel::setCursorMode(RecordingCursorMode mode)
{
    m_defaults->setString(library::kDefaultRecordingCursorModeKey, library::rawValue(mode));
    m_defaults->setBool(library::kDefaultMobileTouchModeKey, mode == RecordingCursorMode::touch);
    Q_EMIT changed();
}

void NewRecordingSheetModel::pickCursorMode(RecordingCursorMode mode)
{
    setCursorMode(mode);
    m_cursorModeUserTouched = true;
    // setCursorMode() has already emitted changed(), but possibly before the flag was set, when
    // effectiveCursorMode() still followed the source. This second signal lets listeners read the
    // picked mode.
    Q_EMIT changed();
}

bool NewRecordingSheetModel::effectiveIncludeWindowChrome() const
{
    const auto source = selectedSource();
    // Until the user touches the toggle, the source decides: false for measured browsers,
    // simulators and displays, true for other windows and applications. After a touch, or with no
    // source, the stored setting applies.
    if (!m_chromeToggleUserTouched && source) {
        if (const auto *window = source->window();
            window && RecordingSource::isMeasuredBrowser(window->bundleIdentifier))
            return false;
        if (source->isSimulator())
            return false;
        if (source->display())
            return false;
        return true;
    }
    return storedIncludeWindowChrome();
}

void NewRecordingSheetModel::setIncludeWindowChrome(bool include)
{
    // Set before writeBool() emits changed(), so that listeners already get the stored value from
    // effectiveIncludeWindowChrome().
    m_chromeToggleUserTouched = true;
    writeBool(kIncludeWindowChromeKey, include);
}

RecordingOptions NewRecordingSheetModel::buildOptions() const
{
    // The mode is worked out once so that the raw value and the icon symbol in the options cannot
    // disagree.
    const RecordingCursorMode mode = effectiveCursorMode();
    return RecordingOptions::forCapture(includeWebcam(), includeSystemAudio(), includeMicrophone(),
        library::rawValue(mode), effectiveIncludeWindowChrome(), library::defaultIconSymbol(mode));
}

// --- actions --------------------------------------------------------------------------

void NewRecordingSheetModel::migrateCursorMode()
{
    // Converts the older touch setting once per set of defaults. The marker is written after the
    // converted values, so an interrupted run is repeated instead of being taken as finished.
    if (m_defaults->boolValue(library::kDefaultRecordingCursorModeMigratedKey, false))
        return;
    const library::StoredCursorMode migrated
        = library::migrateLegacyCursorMode(recordingCursorModeRaw(), legacyMobileTouchMode());
    m_defaults->setString(library::kDefaultRecordingCursorModeKey, migrated.value);
    m_defaults->setBool(library::kDefaultMobileTouchModeKey, migrated.legacyTouch);
    m_defaults->setBool(library::kDefaultRecordingCursorModeMigratedKey, true);
}

QCoro::Task<void> NewRecordingSheetModel::begin()
{
    // Imported recordings are not a source that can be captured, so that kind falls back to
    // displays, as in selectKind().
    m_kind = m_initialKind == RecordingSourceKind::imported ? RecordingSourceKind::display : m_initialKind;
    Q_EMIT kindChanged();
    Q_EMIT changed();
    auto loading = loadSources();
    co_await std::move(loading);
}

QCoro::Task<void> NewRecordingSheetModel::loadSources()
{
    if (m_closed)
        co_return;
    // The model can be destroyed while the load is suspended. The guard is tested before any
    // member, since reading m_closed through a dead object would be invalid.
    QPointer<NewRecordingSheetModel> self(this);
    // If load 1 is still waiting when load 2 starts, the counter is 2. When load 1 finishes it
    // compares 1 with 2 and drops its result, whichever of them ends first.
    const quint64 generation = ++m_loadGeneration;
    std::optional<SourceCatalog::Snapshot> loaded;
    QString failure;
    bool noDisplay = false;
    // Handlers are tried in order, so the capture error comes first: it alone can report that no
    // display is available. All failures become text here, and none leaves the coroutine.
    try {
        auto loading = m_environment.loadCatalog();
        loaded = co_await std::move(loading);
    } catch (const platform::CaptureError &error) {
        failure = error.userMessage();
        noDisplay = error.kind() == platform::CaptureError::Kind::Unavailable;
    } catch (const Error &error) {
        failure = error.userMessage();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    // A sheet that closed meanwhile, or a newer load started after this one, wins.
    if (!self || m_closed || generation != m_loadGeneration)
        co_return;
    // A failed reload keeps the earlier snapshot and selection and only sets the error.
    if (!loaded) {
        m_loadError = QStringLiteral("Could not load sources: ") + failure;
        m_loadErrorIsNoDisplay = noDisplay;
        Q_EMIT changed();
        co_return;
    }
    m_snapshot = std::move(*loaded);
    m_loadError.reset();
    m_loadErrorIsNoDisplay = false;
    // A catalog that loaded is taken as proof of screen access, so the permission status is
    // updated without asking the system.
    m_environment.permission->setStatus(capture::ScreenCapturePermission::Status::granted);
    // An existing selection survives a reload. Otherwise the last used source is restored if the
    // catalog still has it, and the kind follows its ID prefix, so window:42 switches to windows.
    if (!m_selectedID) {
        const QString last = lastUsedSourceID();
        if (!last.isEmpty() && m_snapshot->source(last)) {
            m_selectedID = last;
            if (last.startsWith(QLatin1String("window:")))
                m_kind = RecordingSourceKind::window;
            else if (last.startsWith(QLatin1String("app:")))
                m_kind = RecordingSourceKind::application;
            else
                m_kind = RecordingSourceKind::display;
            Q_EMIT kindChanged();
        } else if (!m_snapshot->displays.isEmpty()) {
            // The fallback selects the first display, such as display:1, and leaves the kind as it
            // is.
            m_selectedID = QStringLiteral("display:") + QString::number(m_snapshot->displays.first().id);
        }
        Q_EMIT selectionChanged();
    }
    Q_EMIT snapshotChanged();
    Q_EMIT changed();
}

QCoro::Task<void> NewRecordingSheetModel::requestScreenAccess()
{
    if (m_closed)
        co_return;
    QPointer<NewRecordingSheetModel> self(this);
    // The permission object belongs to the environment and may go away during the wait, so it is
    // guarded separately from the model.
    QPointer<capture::ScreenCapturePermission> permission(m_environment.permission);
    // Set before the request begins, so the sheet shows the wait from the first moment, whatever
    // isRequesting() reports.
    m_awaitingPermission = true;
    Q_EMIT changed();
    auto requesting = permission->request();
    co_await std::move(requesting);
    if (!self || m_closed || !permission)
        co_return;
    m_awaitingPermission = false;
    Q_EMIT changed();
    // Access granted leads straight to a new load, so the user need not press anything else. Any
    // other status opens the system settings, where it can be changed.
    if (permission->status() == capture::ScreenCapturePermission::Status::granted) {
        auto loading = loadSources();
        co_await std::move(loading);
    } else {
        permission->openSystemSettings();
    }
}

void NewRecordingSheetModel::relaunchApplication()
{
    m_environment.permission->relaunchApplication();
}

void NewRecordingSheetModel::selectKind(RecordingSourceKind kind)
{
    m_kind = kind == RecordingSourceKind::imported ? RecordingSourceKind::display : kind;
    // The old selection is of the previous kind and would otherwise still be what start() records.
    m_selectedID.reset();
    Q_EMIT kindChanged();
    Q_EMIT selectionChanged();
    Q_EMIT changed();
}

void NewRecordingSheetModel::selectSource(const QString &id)
{
    // The ID is not checked here. One that the snapshot lacks resolves to no source, and start()
    // then does nothing.
    m_selectedID = id;
    Q_EMIT selectionChanged();
    Q_EMIT changed();
}

void NewRecordingSheetModel::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    Q_EMIT changed();
}

void NewRecordingSheetModel::start()
{
    if (m_closed)
        return;
    const auto source = selectedSource();
    if (!source)
        return;
    const RecordingOptions options = buildOptions();
    const auto *window = source->window();
    // Cropping the browser's top bar needs Accessibility to measure it. Only this combination
    // stops for the alert: a measured browser window, chrome left out and no trust granted.
    if (window && !options.includeWindowChrome && RecordingSource::isMeasuredBrowser(window->bundleIdentifier)
        && !m_environment.accessibility->isTrusted()) {
        // Source and options are stored as they were when start was pressed, so changing the
        // selection behind the alert does not alter what gets recorded. The sheet stays open
        // meanwhile.
        m_pending = PendingRecording { *source, options };
        Q_EMIT accessibilityAlertRequested();
        return;
    }
    finishStart(*source, options);
}

void NewRecordingSheetModel::finishStart(const RecordingSource &source, const RecordingOptions &options)
{
    // Stored before the handler runs, so a sheet opened from it already preselects this source.
    m_defaults->setString(kLastUsedSourceIDKey, source.id());
    // Closed first: a handler that opens another sheet sees this one gone.
    m_closed = true;
    if (m_onStart)
        m_onStart(source, options);
    Q_EMIT closed();
}

void NewRecordingSheetModel::close()
{
    // Closing twice, or after a recording has started, does nothing, so closed() is not emitted a
    // second time from here.
    if (m_closed)
        return;
    m_closed = true;
    m_pending.reset();
    Q_EMIT closed();
}

QString NewRecordingSheetModel::accessibilityAlertTitle()
{
    return QStringLiteral("Accessibility required to remove top bar");
}

QString NewRecordingSheetModel::accessibilityAlertMessage() const
{
    return QStringLiteral("Ombrix uses Accessibility to measure the browser's chrome height so it can crop "
                          "precisely. Without it, Ombrix can't know where the page content starts. Grant "
                          "Accessibility to ")
        + m_appName + QStringLiteral(" and try again, or record with the top bar included.");
}

void NewRecordingSheetModel::openAccessibilitySettingsFromAlert()
{
    m_environment.accessibility->openSystemSettings();
    // The pending recording is dropped, not resumed: after granting access the user starts again,
    // and start() repeats the trust check.
    m_pending.reset();
}

void NewRecordingSheetModel::recordWithTopBar()
{
    if (!m_pending)
        return;
    // Moved into a local so that m_pending is already empty when the start handler runs, while the
    // references given to finishStart() stay valid.
    PendingRecording pending = std::move(*m_pending);
    m_pending.reset();
    m_chromeToggleUserTouched = true;
    m_defaults->setBool(kIncludeWindowChromeKey, true);
    // The options were built before the alert, so they are changed here as well; storing the
    // setting affects only later sheets and reads.
    pending.baseOptions.includeWindowChrome = true;
    finishStart(pending.source, pending.baseOptions);
}

void NewRecordingSheetModel::cancelAccessibilityAlert()
{
    // Cancelling keeps the sheet open but turns the top bar on. The next start() then builds
    // options that include the chrome and does not raise the alert again, unless the user switches
    // it off.
    m_chromeToggleUserTouched = true;
    m_defaults->setBool(kIncludeWindowChromeKey, true);
    m_pending.reset();
    Q_EMIT changed();
}

} // namespace ombrix::recording
