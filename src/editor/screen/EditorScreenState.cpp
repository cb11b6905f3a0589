/*
 * Connects an editor screen to its editing model, user defaults, account and exporter, and turns
 * their signals into toasts, notices, modal changes and redraw announcements. Construction
 * connects signals and records starting values; the editing model comes later, on the first call
 * to state(), which also starts watching it. Signals from the model and the account are compared
 * with a remembered value before a handler acts, so a repeat ends there. Export preferences are
 * not cached: getters read the user defaults each time, and a write is announced through the
 * defaults' own change signal.
 */
#include "editor/screen/EditorScreenState.h"

#include "account/BackendStore.h"
#include "agent/RemoteEditPoller.h"
#include "api/RemoteAPIClient.h"
#include "capture/WebcamRecorder.h"
#include "editor/state/EditorState.h"
#include "export/ExportController.h"
#include "foundation/Clock.h"
#include "foundation/UserDefaults.h"
#include "services/ToastCenter.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

namespace ombrix::editor {

EditorScreenState::EditorScreenState(EditorScreenInputs inputs, EditorScreenServices services, QObject *parent)
    : QObject(parent)
    , m_inputs(std::move(inputs))
    , m_services(std::move(services))
{
    connect(&defaults(), &UserDefaults::changed, this, [this](const QString &key) {
        if (key == kExportFPSKey || key == kExportQualityKey || key == kLastExportDirectoryKey)
            Q_EMIT exportPreferencesChanged();
    });
    // Called for its side effect: setting or clearing the live time can flip the redraw answer,
    // and the call emits the change.
    connect(this, &EditorScreenState::liveEditorDisplayTimeChanged, this, [this] { previewRedrawsOnSchedule(); });
    watchExporter();
    watchBackend();
}

void EditorScreenState::watchBackend()
{
    account::BackendStore *backend = m_services.backend;
    if (!backend)
        return;
    // Hosted edits come through the backend's API client unless the caller gave a source.
    if (!m_services.remoteEdits)
        m_services.remoteEdits = &backend->api();
    // The sheet closes when someone signs in; being signed in already is the initial value.
    account::AuthStore &auth = backend->auth();
    const auto signedIn = [&auth] { return auth.status().is(account::AuthStore::Status::Kind::signedIn); };
    // Recorded before connecting, so a status signal that leaves the user signed in as before is
    // no change and closes nothing.
    m_lastSignedIn = signedIn();
    connect(&auth, &account::AuthStore::statusChanged, this, [this, signedIn] { dismissSignInOnAuth(signedIn()); });
}

EditorScreenState::~EditorScreenState()
{
    // Asks a one-off fetch still running to stop. Its task checks its pointer to the screen before
    // it touches the in-flight counter, which is a member and goes away with the screen.
    m_takeStop.request_stop();
    m_remoteEditPoller.reset();
}

api::RemoteAPIClient *EditorScreenState::apiClient() const
{
    // The caller's client wins here, but watchBackend() does not consult it: without a caller's
    // source, hosted edits still come through the backend's client.
    if (m_services.api)
        return m_services.api;
    return m_services.backend ? &m_services.backend->api() : nullptr;
}

Clock &EditorScreenState::clock() const
{
    return m_services.clock ? *m_services.clock : Clock::system();
}

UserDefaults &EditorScreenState::defaults() const
{
    return m_services.defaults ? *m_services.defaults : UserDefaults::standard();
}

app::ToastCenter &EditorScreenState::toasts() const
{
    return m_services.toasts ? *m_services.toasts : app::ToastCenter::shared();
}

// --- Owned models ----------------------------------------------------------------------------

EditorState &EditorScreenState::state()
{
    if (!m_state) {
        if (m_services.makeState) {
            m_state = m_services.makeState(m_inputs);
        } else {
            // Works on a copy, so editorServices() keeps reporting what the caller gave. A
            // collaborator missing from both places stays null in what EditorState receives.
            EditorServices services = m_services.editor;
            if (!services.clock)
                services.clock = m_services.clock;
            if (!services.defaults)
                services.defaults = m_services.defaults;
            if (!services.toasts)
                services.toasts = m_services.toasts;
            // Uses the inputs as they stand at the first call: if showTake() replaced them before
            // any call, the model starts with that later take.
            m_state = std::make_unique<EditorState>(
                m_inputs.meta.id, m_inputs.videoURL, m_inputs.cursorURL, m_inputs.meta, std::move(services));
        }
        // Must follow the assignment of m_state, because the connected handlers read the model
        // through that member.
        watchState(*m_state);
    }
    return *m_state;
}

capture::WebcamRecorder &EditorScreenState::faceRecorder()
{
    if (!m_faceRecorder)
        m_faceRecorder
            = m_services.faceRecorders ? m_services.faceRecorders() : std::make_unique<capture::WebcamRecorder>();
    return *m_faceRecorder;
}

void EditorScreenState::watchState(EditorState &state)
{
    // Starting values are taken from the model as it is now, so an error already present when it
    // was made raises no toast from this watch.
    m_lastLoadError = state.loadError();
    m_lastAutoZoomStatus = state.autoZoomStatus();
    m_lastRedrawsOnSchedule = state.isPlaying() && !m_liveEditorDisplayTime;
    m_stateConnections.append(connect(&state, &EditorState::loadErrorChanged, this, [this] {
        const std::optional<QString> value = m_state->loadError();
        if (value == m_lastLoadError)
            return;
        m_lastLoadError = value;
        loadErrorChanged(value);
    }));
    m_stateConnections.append(connect(&state, &EditorState::autoZoomStatusChanged, this, [this] {
        const AutoZoomStatus value = m_state->autoZoomStatus();
        if (value == m_lastAutoZoomStatus)
            return;
        m_lastAutoZoomStatus = value;
        autoZoomStatusChanged(value);
    }));
    m_stateConnections.append(
        connect(&state, &EditorState::isPlayingChanged, this, [this] { previewRedrawsOnSchedule(); }));
}

// --- Export preferences --------------------------------------------------------------------

int EditorScreenState::exportFPSRaw() const
{
    return int(defaults().integer(kExportFPSKey, 0));
}

QString EditorScreenState::exportQualityRaw() const
{
    return defaults().string(kExportQualityKey).value_or(QStringLiteral("automatic"));
}

QString EditorScreenState::lastExportDirectoryPath() const
{
    return defaults().string(kLastExportDirectoryKey).value_or(QString());
}

void EditorScreenState::setExportFPSRaw(int raw)
{
    defaults().setInteger(kExportFPSKey, raw);
}

void EditorScreenState::setExportQualityRaw(const QString &raw)
{
    defaults().setString(kExportQualityKey, raw);
}

void EditorScreenState::setLastExportDirectoryPath(const QString &path)
{
    defaults().setString(kLastExportDirectoryKey, path);
}

exporting::ExportFPSOption EditorScreenState::exportFPSOption() const
{
    return exporting::exportFPSOptionFromValue(exportFPSRaw()).value_or(exporting::ExportFPSOption::automatic);
}

exporting::ExportQuality EditorScreenState::exportQuality() const
{
    return model::fromRawValue<exporting::ExportQuality>(exportQualityRaw())
        .value_or(exporting::ExportQuality::automatic);
}

// --- Preview ---------------------------------------------------------------------------------

void EditorScreenState::storePreviewCoordinator(std::shared_ptr<PreviewHandle> coordinator)
{
    m_previewCoord = std::move(coordinator);
}

double EditorScreenState::displayTime()
{
    return m_liveEditorDisplayTime ? *m_liveEditorDisplayTime : state().currentTime();
}

// Both the getter and the change detector. Checks m_state directly, so asking does not create the
// model. While playing, a first live time of 3.2 turns the answer from true to false and emits
// once; moving on to 3.4 keeps it false and emits nothing.
bool EditorScreenState::previewRedrawsOnSchedule()
{
    const bool redraws = m_state && m_state->isPlaying() && !m_liveEditorDisplayTime;
    if (redraws != m_lastRedrawsOnSchedule) {
        // Stored before the signal, so a slot that calls back in sees no change and does not emit
        // again.
        m_lastRedrawsOnSchedule = redraws;
        Q_EMIT previewRedrawScheduleChanged();
    }
    return redraws;
}

// --- Modal -----------------------------------------------------------------------------------

void EditorScreenState::toggleModal(EditorModal modal)
{
    setPresented(m_presented == modal ? std::nullopt : std::optional<EditorModal>(modal));
}

bool EditorScreenState::isModalPresented(EditorModal modal) const
{
    return m_presented == modal;
}

void EditorScreenState::setModalPresented(EditorModal modal, bool presented)
{
    // One value holds the modal on show, so presenting replaces any other. If A gives way to B and
    // A then reports itself closed, B stays open.
    if (presented)
        setPresented(modal);
    else if (m_presented == modal)
        setPresented(std::nullopt);
}

// --- Notices, undo and sign-in ------------------------------------------------------------------

void EditorScreenState::autoZoomStatusChanged(const AutoZoomStatus &newStatus)
{
    // Compared with the status last shown, not the one last seen by watchState(), so a dismissed
    // notice does not return for the same status.
    if (newStatus == m_lastShownAutoZoomStatus)
        return;
    setLastShownAutoZoomStatus(newStatus);
    setAutoZoomToastDismissed(false);
    armAutoZoomNoticeTimer();
}

void EditorScreenState::armAutoZoomNoticeTimer()
{
    // Without the cancel, an older timer would cut a newer notice short: armed at 0 s and again at
    // 3 s, the first would hide it at 4 s instead of 7 s.
    m_autoZoomNoticeTimer.cancel();
    m_autoZoomNoticeTimer = clock().schedule(
        kAutoZoomNoticeLifetime, [this] { setAutoZoomToastDismissed(true); }, this);
}

bool EditorScreenState::performUndoRedo(HistoryCommand command)
{
    if (m_historyActedThisTurn)
        return false;
    EditorState &editor = state();
    const bool undo = command == HistoryCommand::undo;
    if (undo ? editor.undoStack().isEmpty() : editor.redoStack().isEmpty())
        return false;
    // Set after the stack check, so a command with nothing to do does not block another one in the
    // same turn. The queued call clears it once control is back in the event loop.
    m_historyActedThisTurn = true;
    QMetaObject::invokeMethod(
        this, [this] { m_historyActedThisTurn = false; }, Qt::QueuedConnection);
    if (undo)
        editor.undo();
    else
        editor.redo();
    return true;
}

void EditorScreenState::loadErrorChanged(const std::optional<QString> &newValue)
{
    if (newValue)
        toasts().post(app::ToastCenter::Level::error, QStringLiteral("Couldn't load recording"), *newValue);
}

void EditorScreenState::micErrorChanged(const std::optional<QString> &newValue)
{
    if (newValue == m_lastMicError)
        return;
    // A cleared error is remembered too, so the same message arriving after it is shown again:
    // "busy", "busy", none, "busy" gives two toasts.
    m_lastMicError = newValue;
    if (newValue)
        toasts().post(app::ToastCenter::Level::error, QStringLiteral("Mic error"), *newValue);
}

void EditorScreenState::dismissSignInOnAuth(bool signedIn)
{
    if (signedIn == m_lastSignedIn)
        return;
    // Signing out is recorded as well; otherwise the next sign-in would look like a repeat and
    // leave the sheet open.
    m_lastSignedIn = signedIn;
    if (signedIn && m_presented == EditorModal::hostedSignIn)
        setPresented(std::nullopt);
}

void EditorScreenState::copyText(const QString &text)
{
    if (m_services.copyText) {
        m_services.copyText(text);
        return;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

} // namespace ombrix::editor
