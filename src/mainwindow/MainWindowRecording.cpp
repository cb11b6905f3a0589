/*
 * Takes a recording from request to finished take: it opens the source sheet, starts the recorder
 * and answers the engine's state changes with the control bar, the hiding and reshowing of
 * windows, and the handling of the result. What a take is meant for (append target, reply, agent
 * flags) travels in m_activeRecording, which must be filled before the take ends because the
 * finishing code reads it. startRecording() only sets the engine going; the outcome comes back
 * through handleRecorderStateChange(). A finished take is claimed once, then goes into an open
 * editor or becomes the library selection.
 */
#include "mainwindow/MainWindowRecording.h"

#include "capture/ui/FaceCameraPanel.h"
#include "editor/state/EditorState.h"
#include "foundation/AppEvents.h"
#include "foundation/Logging.h"
#include "foundation/UserDefaults.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "platform/CapturePanelRegistry.h"
#include "recording/RecordingCommandRouter.h"
#include "recording/RecordingCommands.h"
#include "recording/ui/RecordingControlPanel.h"
#include "recording/ui/SourcePickerDialog.h"
#include "services/AppAnalytics.h"
#include "services/ToastCenter.h"

#include <QApplication>
#include <QTimer>
#include <QWindow>

#include <QSet>

namespace ombrix::mainwindow {

using State = capture::ScreenRecorder::State;

namespace {

OMBRIX_LOG_AREA(lcMainWindowRecording, "Ombrix.MainWindow")

recording::RecordingSourceKind recordingKindOf(model::RecordingSourceKind kind)
{
    // There is no default label, so a compiler can warn when the model gains a kind. A display
    // source breaks out to the shared return, which also catches a value outside the enumerators.
    switch (kind) {
    case model::RecordingSourceKind::display:
        break;
    case model::RecordingSourceKind::window:
        return recording::RecordingSourceKind::window;
    case model::RecordingSourceKind::application:
        return recording::RecordingSourceKind::application;
    case model::RecordingSourceKind::imported:
        return recording::RecordingSourceKind::imported;
    }
    return recording::RecordingSourceKind::display;
}

} // namespace

MainWindowRecording::MainWindowRecording(Environment environment, QWidget *window)
    : QObject(window)
    , m_env(std::move(environment))
    , m_window(window)
{
    // Hooks left unset get a default here, so the methods below can call them without a check.
    // reopenForFinishedTake gets none and has to be tested before it is called.
    if (!m_env.screenCaptureGranted)
        m_env.screenCaptureGranted = [] { return true; };
    if (!m_env.presentSheet)
        m_env.presentSheet
            = [](QWidget *parent, recording::RecordingSourceKind kind, StartHandler onStart, SheetOpening) {
                  return recording::SourcePickerDialog::present(parent, kind, std::move(onStart));
              };
    if (!m_env.presentPermissionsWalkthrough) {
        // No walkthrough yet: the sheet's own panel says what is missing.
        m_env.presentPermissionsWalkthrough = [this] {
            // Calls presentSheet directly: going through startNewRecording() would find the
            // permission still refused and come straight back here.
            m_sheet = m_env.presentSheet(
                m_window, recording::RecordingSourceKind::display,
                [this](const recording::RecordingSource &source, const recording::RecordingOptions &options) {
                    startRecording(source, options);
                },
                SheetOpening::forPerson);
        };
    }
    if (!m_env.openMainWindow) {
        m_env.openMainWindow = [this](bool activate) {
            if (!m_window)
                return;
            // m_window may be a child widget; window() finds the top level that contains it.
            // Without `activate` that window is shown and raised, but does not ask for the
            // keyboard focus.
            QWidget *top = m_window->window();
            top->show();
            top->raise();
            if (activate)
                top->activateWindow();
        };
    }
    if (!m_env.hideFaceCameraPanel)
        m_env.hideFaceCameraPanel = [] { capture::FaceCameraPanel::shared().hide(); };

    if (m_env.router) {
        m_env.router->observeNewRecordingRequests(this, [this](const recording::NewRecordingCommandRequest &request) {
            // A take in progress keeps its flow (its append target, reply and agent).
            if (isRecorderBusy()) {
                qCInfo(lcMainWindowRecording) << "a new-recording request while a take is in progress does nothing";
                return;
            }
            // A sheet dismissed earlier can leave a flow behind. Dropping it keeps this request
            // from inheriting an append target or reply that belonged to that one.
            m_activeRecording.reset();
            // startNewRecording() reads this without clearing it, so the kind also preselects
            // later sheets until another request or editor replaces it.
            deepLinkPreferredKind = request.kind;
            startNewRecording();
        });
        m_env.router->observeSettingsRequests(this, [this](const QUuid &) { Q_EMIT settingsRequested(); });
    }
    if (m_env.recorder) {
        // Both connections have this object as context and end with it. The destructor therefore
        // makes one of its own, with the bar as context, for a take still running.
        connect(m_env.recorder, &capture::ScreenRecorder::stateChanged, this,
            [this] { handleRecorderStateChange(m_env.recorder->state()); });
        connect(m_env.recorder, &capture::ScreenRecorder::webcamSessionChanged, this,
            [this] { controlPanel().setWebcamSession(m_env.recorder->webcamSession()); });
    }
}

MainWindowRecording::~MainWindowRecording()
{
    // The content goes away (its window was closed) while a take runs: the bar, which
    // outlives it, follows the rest of the take by itself and goes when the take ends.
    QPointer<capture::ScreenRecorder> recorder = m_env.recorder;
    if (!recorder)
        return;
    const auto kind = recorder->state().kind;
    if (kind != State::Kind::starting && kind != State::Kind::recording && kind != State::Kind::stopping)
        return;
    recording::RecordingControlPanel *panel = &controlPanel();
    // The connection is known only after connect() returns, yet the lambda must be able to end it.
    // The shared pointer is captured empty and filled by the assignment below.
    auto followed = std::make_shared<QMetaObject::Connection>();
    // The take that ends now has no window: the application opens one on it.
    auto reopen = m_env.reopenForFinishedTake;
    *followed = connect(recorder, &capture::ScreenRecorder::stateChanged, panel, [recorder, panel, followed, reopen] {
        if (!recorder)
            return;
        const State state = recorder->state();
        // The claim is tested last because it has a lasting effect: without metadata or a reopen
        // handler the take stays unclaimed, and a window built later can still finish it.
        if (state.kind == State::Kind::finished && state.meta && reopen && claimFinishedTake(state.meta->id))
            reopen(*state.meta);
        switch (state.kind) {
        case State::Kind::starting:
        case State::Kind::stopping:
            return;
        case State::Kind::recording:
            panel->markStarted();
            return;
        case State::Kind::idle:
        case State::Kind::finished:
        case State::Kind::failed:
            panel->hide();
            QObject::disconnect(*followed);
            return;
        }
    });
}

recording::RecordingControlPanel &MainWindowRecording::controlPanel() const
{
    return m_env.controlPanel ? *m_env.controlPanel : recording::RecordingControlPanel::shared();
}

UserDefaults &MainWindowRecording::defaults() const
{
    return m_env.defaults ? *m_env.defaults : UserDefaults::standard();
}

void MainWindowRecording::updateRecordingFlow(const std::function<void(RecordingFlow &)> &change)
{
    recording::updateFlow(m_activeRecording, change);
}

void MainWindowRecording::resetRecordingFlow()
{
    if (!m_activeRecording)
        return;
    // afterFinishedRun() decides what of the flow carries over to the next take. The failure path
    // does not come through here; it drops the whole flow.
    m_activeRecording = m_activeRecording->afterFinishedRun();
}

bool MainWindowRecording::isSheetShown() const
{
    return m_sheet && m_sheet->isVisible();
}

void MainWindowRecording::setRecordingFlowSourceAndOptions(
    const recording::RecordingSource &source, const recording::RecordingOptions &options)
{
    updateRecordingFlow([&](RecordingFlow &flow) { flow.startCapture(source, options); });
}

void MainWindowRecording::setRecordingFlowSource(const recording::RecordingSource &source)
{
    updateRecordingFlow([&](RecordingFlow &flow) { flow.resolveSource(source); });
}

void MainWindowRecording::setRecordingFlowAppendTarget(editor::EditorState *editor)
{
    updateRecordingFlow([editor](RecordingFlow &flow) { flow.addRecordingFromEditor(editor); });
}

void MainWindowRecording::attachPendingAppendTarget(editor::EditorState *editor)
{
    updateRecordingFlow([editor](RecordingFlow &flow) { flow.mountAppendTarget(editor); });
}

bool MainWindowRecording::attachPendingAppendTarget(editor::EditorState *editor, const QUuid &mountedTake)
{
    // Only the editor of the awaited take is accepted. If the flow waits for take A and take B is
    // mounted, the result is false and the flow goes on waiting for A.
    if (!editor || !m_activeRecording || m_activeRecording->pendingAppendForRecordingID != mountedTake)
        return false;
    attachPendingAppendTarget(editor);
    return true;
}

bool MainWindowRecording::isRecorderBusy() const
{
    // A missing recorder counts as not busy, so the sheet can still open; startRecording() then
    // returns before it starts anything.
    return m_env.recorder && !recording::RecordingCommands::isReady(m_env.recorder->state().kind);
}

void MainWindowRecording::startNewRecording(SheetOpening opening)
{
    if (isRecorderBusy())
        return;
    if (!m_env.screenCaptureGranted()) {
        m_env.presentPermissionsWalkthrough();
        return;
    }
    // Sent once per user-defaults domain.
    if (!defaults().boolValue(kFirstRecordingModalOpenedKey)) {
        // Reached only past the permission check, so being sent to the walkthrough does not use up
        // the one-time event.
        defaults().setBool(kFirstRecordingModalOpenedKey, true);
        app::AppAnalytics::capture(app::AppAnalytics::Event::firstRecordingModalOpened);
    }
    // The sheet is up already: it stays, in front.
    if (isSheetShown()) {
        // The open sheet keeps the kind it was opened with, even if deepLinkPreferredKind has
        // changed since. Its start handler looks at m_activeRecording only when called, so an
        // append target set in the meantime does apply.
        m_sheet->raise();
        return;
    }
    const auto kind = deepLinkPreferredKind.value_or(recording::RecordingSourceKind::display);
    m_sheet = m_env.presentSheet(
        m_window, kind,
        [this](const recording::RecordingSource &source, const recording::RecordingOptions &options) {
            startRecording(source, options);
        },
        opening);
}

void MainWindowRecording::startRecording(
    const recording::RecordingSource &source, const recording::RecordingOptions &options)
{
    // The flow takes the choice before the engine starts: state changes may arrive while start()
    // is running, and their handler reads the flow and clears it on failure.
    setRecordingFlowSourceAndOptions(source, options);
    if (!m_env.recorder || !m_env.library)
        return;
    // Started here and not awaited: success and failure arrive as engine states.
    auto run = [](QPointer<capture::ScreenRecorder> recorder, QPointer<library::RecordingLibrary> library,
                   recording::RecordingSource chosen, recording::RecordingOptions how) -> QCoro::Task<void> {
        // Recorder and library arrive as parameters, not captures: a coroutine frame keeps its own
        // copies of parameters, while captures would die with the closure when startRecording()
        // returns.
        if (recorder && library)
            co_await recorder->start(*library, std::move(chosen), std::move(how), 60);
    };
    // A QCoro task starts running at once, and discarding the task object does not cancel it.
    auto task = run(m_env.recorder, m_env.library, source, options);
    Q_UNUSED(task);
}

QCoro::Task<void> MainWindowRecording::stopRecordingTask()
{
    QPointer<capture::ScreenRecorder> recorder = m_env.recorder;
    if (recorder)
        co_await recorder->stop();
}

std::function<void()> MainWindowRecording::stopAction()
{
    QPointer<capture::ScreenRecorder> recorder = m_env.recorder;
    // The bar outlives the main window's content: the closure holds the engine only.
    return [recorder] {
        // Again a parameter and not a capture, so the frame still holds the engine pointer if the
        // bar drops this closure while stop() is running.
        auto run = [](QPointer<capture::ScreenRecorder> engine) -> QCoro::Task<void> {
            if (engine)
                co_await engine->stop();
        };
        auto task = run(recorder);
        Q_UNUSED(task);
    };
}

bool MainWindowRecording::suppressActivation() const
{
    // A flow without an agent gives false, so a recording started by a person shows the bar and
    // activates the main window afterwards.
    return m_activeRecording && m_activeRecording->agent && m_activeRecording->agent->suppressActivationOnStop;
}

bool MainWindowRecording::keepsMainWindowActive() const
{
    return m_activeRecording && m_activeRecording->agent && m_activeRecording->agent->keepsMainWindowActive;
}

void MainWindowRecording::handleRecorderStateChange(const State &state)
{
    // Both flags are read before the switch, ahead of the failed branch that drops the flow they
    // come from.
    const bool suppress = suppressActivation();
    const bool keepActive = keepsMainWindowActive();
    auto &panel = controlPanel();
    switch (state.kind) {
    case State::Kind::idle:
        panel.hide();
        return;
    case State::Kind::starting:
        if (suppress)
            panel.hide();
        else
            panel.showStarting(stopAction());
        return;
    case State::Kind::recording:
        if (suppress) {
            panel.hide();
        } else {
            panel.markStarted();
            panel.setWebcamSession(m_env.recorder ? m_env.recorder->webcamSession() : nullptr);
            panel.show(stopAction());
        }
        // Independent of `suppress`, which governs the bar: with both flags false the bar shows
        // and the windows hide, while with only `suppress` set both are hidden.
        if (keepActive) {
            if (m_window)
                m_window->window()->activateWindow();
        } else {
            hideMainWindowsForRecording();
        }
        return;
    // The bar stays as it is until finished, failed or idle arrives.
    case State::Kind::stopping:
        return;
    case State::Kind::failed:
        panel.hide();
        reopenMainWindow(!suppress);
        m_env.hideFaceCameraPanel();
        // A full reset, unlike resetRecordingFlow(): a failed take leaves no append target, reply
        // or agent to the next one.
        m_activeRecording.reset();
        return;
    case State::Kind::finished:
        if (state.meta)
            finishTake(*state.meta);
        return;
    }
}

bool MainWindowRecording::claimFinishedTake(const QUuid &takeID)
{
    // Static, so the destructor's handler and any later window content share one record. The first
    // claim of an id returns true, each further one false. A null id cannot be told apart from
    // another, so it is let through and not remembered. The set has no lock: GUI thread only.
    static QSet<QUuid> claimed;
    if (takeID.isNull())
        return true;
    if (claimed.contains(takeID))
        return false;
    claimed.insert(takeID);
    return true;
}

void MainWindowRecording::finishTake(const library::RecordingMeta &meta)
{
    // A content built later (the window reopened) never replays an old take.
    if (!claimFinishedTake(meta.id))
        return;
    const bool suppress = suppressActivation();
    AppEvents::shared().post(capture::ScreenRecorder::kRecordingDidStartNotification);
    controlPanel().hide();
    reopenMainWindow(!suppress);
    m_env.hideFaceCameraPanel();
    // The take a record request of the tool asked for: its first share answers the caller.
    if (m_activeRecording && m_activeRecording->deepLinkReply && m_activeRecording->deepLinkReply->reply)
        (m_env.deepLink ? *m_env.deepLink : agent::KovaDeepLink::shared())
            .awaitShareOf(meta.id, *m_activeRecording->deepLinkReply->reply);
    const library::RecordingMeta finished = applyReplyMetadata(meta);
    // A take asked for from an open editor goes into that editor's take; the selection
    // stays on it.
    if (m_activeRecording && m_activeRecording->appendTarget && m_env.library) {
        auto appending = appendRecordingToEditorTask(
            m_activeRecording->appendTarget, m_env.library->screenMoviePath(finished), finished);
        Q_UNUSED(appending);
        // The flow is left in place here; the append task resets it once the append has ended.
        return;
    }
    if (m_env.selection)
        m_env.selection->setSelectedRecording(finished);
    // Reset before the signal, so a slot that starts another recording does not have its new flow
    // wiped afterwards.
    resetRecordingFlow();
    Q_EMIT takeSelected();
}

library::RecordingMeta MainWindowRecording::applyReplyMetadata(library::RecordingMeta meta)
{
    if (!m_activeRecording || !m_activeRecording->deepLinkReply || !m_activeRecording->deepLinkReply->replyShareID)
        return meta;
    // An id of nothing but spaces counts as no reply, and the take is returned unchanged.
    const QString shareID = m_activeRecording->deepLinkReply->replyShareID->trimmed();
    if (shareID.isEmpty())
        return meta;
    // Copied out first, because the next step destroys the reply it is read from.
    const std::optional<QUrl> apiBaseURL = m_activeRecording->deepLinkReply->replyAPIBaseURL;
    updateRecordingFlow([](RecordingFlow &flow) { flow.deepLinkReply.reset(); });
    meta.replyToShareToken = shareID;
    meta.replyToShareAPIBaseURL = apiBaseURL ? std::optional<QString>(apiBaseURL->toString()) : std::nullopt;
    // A title already present is kept. Otherwise the id "a1b2c3d4e5f6" gives "Reply to a1b2c3d4";
    // an id shorter than eight characters is used whole.
    if (meta.sourceTitle.value_or(QString()).trimmed().isEmpty())
        meta.sourceTitle = QStringLiteral("Reply to ") + shareID.left(8);
    if (m_env.library) {
        try {
            m_env.library->saveMeta(meta);
        } catch (const std::exception &error) {
            // The take keeps its reply for this session; its file keeps what it had.
            qCWarning(lcMainWindowRecording) << "the reply could not be saved with the take:" << error.what();
        }
    }
    return meta;
}

QCoro::Task<void> MainWindowRecording::appendRecordingToEditorTask(
    QPointer<editor::EditorState> editor, QString videoPath, library::RecordingMeta meta)
{
    // The window content and the library can both be destroyed while the append is awaited, so
    // each is held weakly and tested again afterwards.
    QPointer<MainWindowRecording> self(this);
    QPointer<library::RecordingLibrary> library = m_env.library;
    std::optional<QUrl> appended;
    // An editor closed in the meantime leaves `appended` empty, which takes the same path as a
    // failed append: the recording is kept.
    if (editor) {
        auto appending = editor->appendClip(QUrl::fromLocalFile(videoPath));
        appended = co_await std::move(appending);
    }
    if (appended) {
        // The separate take is removed only once appendClip() has returned a URL; before that it
        // may be the only copy of the recording.
        if (library)
            library->deleteRecording(meta);
    } else {
        // Deleting it would lose the recording: it stays in the library, and is shown.
        qCWarning(lcMainWindowRecording) << "the new take could not be added to the open take; it stays in the library";
        if (self) {
            app::ToastCenter &toasts = self->m_env.toasts ? *self->m_env.toasts : app::ToastCenter::shared();
            toasts.post(app::ToastCenter::Level::warning, QStringLiteral("Recording kept as its own take"),
                QStringLiteral("It couldn't be added to the open take, so it stays in your library."));
            if (self->m_env.selection) {
                self->m_env.selection->setSelectedRecording(meta);
                Q_EMIT self->takeSelected();
            }
        }
    }
    if (self)
        self->resetRecordingFlow();
}

void MainWindowRecording::handleAddRecording(editor::EditorState *editor)
{
    // startNewRecording() tests this too, but the append target is set before that call; without
    // this check a running take would be redirected into another editor.
    if (isRecorderBusy())
        return;
    setRecordingFlowAppendTarget(editor);
    // The sheet opens on the kind the editor's take was made from: adding to a window recording
    // preselects a window.
    if (editor)
        deepLinkPreferredKind = recordingKindOf(editor->sourceKind());
    startNewRecording();
}

void MainWindowRecording::closeEditor()
{
    if (m_env.selection)
        m_env.selection->setSelectedRecording(std::nullopt);
}

bool MainWindowRecording::isAppWindow(const QWidget *widget)
{
    if (!widget || !widget->isWindow())
        return false;
    // Tool windows, popups and tooltips have types of their own and are left alone.
    const Qt::WindowType type = widget->windowType();
    if (type != Qt::Window && type != Qt::Dialog)
        return false;
    // A registered panel never goes away with the windows (the face-camera bubble, the bar).
    if (const QWindow *handle = widget->windowHandle()) {
        // windowHandle() is null for a widget without a native window, which skips this lookup;
        // asking the widget for winId() would create one.
        if (platform::CapturePanelRegistry::shared().windows().contains(quint32(handle->winId())))
            return false;
    }
    return true;
}

void MainWindowRecording::hideMainWindowsForRecording()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible() || !isAppWindow(widget))
            continue;
        // Appended, not replaced: a second pass finds these windows invisible and skips them, so
        // the earlier entries must survive for the reopening.
        m_hiddenWindows << widget;
        widget->hide();
    }
}

void MainWindowRecording::reopenMainWindow(bool activate)
{
    m_env.openMainWindow(activate);
    // The other windows return on the next turn of the event loop, after the main window has been
    // opened. The timer is bound to this object and does not fire once it is gone.
    QTimer::singleShot(0, this, [this, activate] { showMainWindows(activate); });
}

void MainWindowRecording::showMainWindows(bool activate)
{
    // Only what was hidden for the take comes back: windows the user closed stay closed.
    const auto hidden = std::exchange(m_hiddenWindows, {});
    for (const QPointer<QWidget> &widget : hidden) {
        if (!widget)
            continue;
        widget->show();
        widget->raise();
    }
    if (activate && m_window) {
        // The loop raises each window over the one before it, so the main window is raised once
        // more to end on top.
        m_window->window()->raise();
        m_window->window()->activateWindow();
    }
}

} // namespace ombrix::mainwindow
