#pragma once

#include "agent/KovaDeepLink.h"
#include "capture/RecordingOptions.h"
#include "capture/RecordingSource.h"
#include "capture/RecordingSourceKind.h"
#include "capture/ScreenRecorder.h"
#include "recording/RecordingFlow.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

namespace ombrix {
class UserDefaults;
}
namespace ombrix::app {
class ToastCenter;
}
namespace ombrix::library {
class RecordingLibrary;
class RecordingSelectionStore;
} // namespace ombrix::library
namespace ombrix::recording {
class RecordingCommandRouter;
class RecordingControlPanel;
} // namespace ombrix::recording

namespace ombrix::mainwindow {

// The run records with the URL router's record and agent requests.
using RecordingFlow
    = recording::BasicRecordingFlow<agent::KovaDeepLink::RecordRequest, agent::KovaDeepLink::AgentRecordingRequest>;

// The main window's side of every capture a person starts: it answers the command
// router's requests with the new-recording sheet, keeps the run in progress as the
// active recording flow, starts and stops the capture engine, follows each of its
// states with the floating control bar and with the application's windows, and
// selects the finished take in the library.
//
// Made by the main window's content, which it lives in; the stores outlive it. While a
// take records, the application's ordinary windows are hidden (tool windows and the
// registered floating panels stay); when it ends the main window is reopened, raised
// and, unless the run asks otherwise, activated. GUI thread.
class MainWindowRecording final : public QObject {
    Q_OBJECT
public:
    using StartHandler = std::function<void(const recording::RecordingSource &, const recording::RecordingOptions &)>;
    // Who the sheet opens for: the person at the desktop (in front, with the keyboard and
    // Start as the default button), or a request of another program (no default button,
    // no focus taken from the application in use: only a click on Start records).
    enum class SheetOpening { forPerson, forOutsideRequest };
    // Opens the new-recording sheet over `parent` on the `initialKind` tab; the sheet calls
    // `onStart` at most once. Returns the sheet's window (kept to tell whether it is up).
    using SheetPresenter = std::function<QWidget *(
        QWidget *parent, recording::RecordingSourceKind initialKind, StartHandler onStart, SheetOpening opening)>;

    struct Environment {
        library::RecordingLibrary *library = nullptr;
        capture::ScreenRecorder *recorder = nullptr;
        recording::RecordingCommandRouter *router = nullptr;
        library::RecordingSelectionStore *selection = nullptr;
        // RecordingControlPanel::shared() when null.
        recording::RecordingControlPanel *controlPanel = nullptr;
        // The standard domain when null.
        UserDefaults *defaults = nullptr;
        // Whether screen capture is allowed (the permission store's status); granted when unset.
        std::function<bool()> screenCaptureGranted;
        // The permissions walkthrough at its screen step; until it exists, the sheet,
        // whose panel explains what is missing.
        std::function<void()> presentPermissionsWalkthrough;
        // The new-recording sheet; until it exists, a plain source picker.
        SheetPresenter presentSheet;
        // Opens the window "main" (building it anew when it was closed), raises it and,
        // when asked, activates it. Default: the window this object lives in.
        std::function<void(bool activate)> openMainWindow;
        // Takes the floating face-camera bubble off screen. Default: the shared bubble.
        std::function<void()> hideFaceCameraPanel;
        // A take that ends after this content went (its window was closed mid-take): the
        // application opens its main window again and selects the take. Unset: nothing.
        std::function<void(const library::RecordingMeta &)> reopenForFinishedTake;
        // The router told of a take that a record request of the tool waits for (its first
        // share answers the caller); the shared router when null.
        agent::KovaDeepLink *deepLink = nullptr;
        // ToastCenter::shared() when null.
        app::ToastCenter *toasts = nullptr;
    };

    static inline const QString kFirstRecordingModalOpenedKey
        = QStringLiteral("ombrixAnalyticsFirstRecordingModalOpened");

    MainWindowRecording(Environment environment, QWidget *window);
    ~MainWindowRecording() override;

    // --- the run -------------------------------------------------------------------
    const std::optional<RecordingFlow> &activeRecording() const { return m_activeRecording; }
    // The one way the flow is edited: from an empty flow when none is active.
    void updateRecordingFlow(const std::function<void(RecordingFlow &)> &change);
    // After a take: keeps only an agent context, or no flow at all.
    void resetRecordingFlow();
    // No flow at all (an agent run that ended in a failure, a fresh start).
    void clearRecordingFlow() { m_activeRecording.reset(); }
    // The named edits, each through updateRecordingFlow() (an agent context always stays):
    // the sheet's start sets the source and options;
    void setRecordingFlowSourceAndOptions(
        const recording::RecordingSource &source, const recording::RecordingOptions &options);
    // an agent capture found its source (the options in the flow stay);
    void setRecordingFlowSource(const recording::RecordingSource &source);
    // the editor's add-recording makes `editor` the target and drops a pending URL reply;
    void setRecordingFlowAppendTarget(editor::EditorState *editor);
    // the editor of a pending append was mounted: it becomes the target, and the
    // pending take is cleared so that it is handed over once.
    void attachPendingAppendTarget(editor::EditorState *editor);
    // The same for the editor mounted for `mountedTake`, only while the flow waits for
    // that take; true when it was handed over.
    bool attachPendingAppendTarget(editor::EditorState *editor, const QUuid &mountedTake);
    // The tab the next sheet opens on (display when none).
    std::optional<recording::RecordingSourceKind> deepLinkPreferredKind;

    // Every user-started recording begins here: the walkthrough without the screen
    // permission, else the sheet. Nothing while the recorder is busy: a take that is
    // starting, recording or being saved keeps its flow.
    void startNewRecording(SheetOpening opening = SheetOpening::forPerson);
    // The recorder is starting, recording, stopping or hands over a finished take: no new
    // recording may begin (the menus' items and the sidebar's button are off meanwhile).
    bool isRecorderBusy() const;
    // The sheet's start: records the choice in the flow and starts the engine.
    void startRecording(const recording::RecordingSource &source, const recording::RecordingOptions &options);
    // Follows one published engine state.
    void handleRecorderStateChange(const capture::ScreenRecorder::State &state);
    // The control bar's stop action.
    QCoro::Task<void> stopRecordingTask();

    // --- the finished take ------------------------------------------------------------
    // When the run answers a record request that names a share to reply to, the take's
    // meta gets the reply (share token, service address, a "Reply to" title when it has
    // none) and is saved, and the request is used up; otherwise the meta is unchanged.
    library::RecordingMeta applyReplyMetadata(library::RecordingMeta meta);
    // Appends the finished take's video to the open editor's take, then deletes the
    // finished take (its video now lives in the editor's take) and resets the flow. A
    // take whose video could not be appended is kept in the library.
    QCoro::Task<void> appendRecordingToEditorTask(
        QPointer<editor::EditorState> editor, QString videoPath, library::RecordingMeta meta);

    // --- the editor's hooks -----------------------------------------------------------
    // The editor's add-recording action: the next take goes to `editor`'s take (a pending
    // reply is dropped) and the sheet opens on the kind of source that take came from.
    void handleAddRecording(editor::EditorState *editor);
    // The editor's close action: nothing is selected in the library.
    void closeEditor();

    bool isSheetShown() const;
    QWidget *sheet() const { return m_sheet; }

    // --- the application's windows ----------------------------------------------------
    // Hides every visible top-level window that is neither a tool window, a popup nor a
    // registered floating panel, and remembers them.
    void hideMainWindowsForRecording();
    // Opens the main window, then on the next turn raises the windows hidden for the take.
    void reopenMainWindow(bool activate);
    void showMainWindows(bool activate);

    // Whether `widget` is one of the windows hidden around a take.
    static bool isAppWindow(const QWidget *widget);
    // Each finished take is handled once per process, by whichever content sees it
    // first: true the first time `takeID` is claimed (a null id is never remembered).
    static bool claimFinishedTake(const QUuid &takeID);

Q_SIGNALS:
    // A settings request from the router (the main window presents its settings).
    void settingsRequested();
    // The finished take was selected in the library.
    void takeSelected();

private:
    recording::RecordingControlPanel &controlPanel() const;
    UserDefaults &defaults() const;
    std::function<void()> stopAction();
    bool suppressActivation() const;
    bool keepsMainWindowActive() const;
    void finishTake(const library::RecordingMeta &meta);

    Environment m_env;
    QPointer<QWidget> m_window;
    std::optional<RecordingFlow> m_activeRecording;
    QPointer<QWidget> m_sheet;
    QList<QPointer<QWidget>> m_hiddenWindows;
};

} // namespace ombrix::mainwindow
