#pragma once

#include "agent/AgentExport.h"
#include "agent/KovaDeepLink.h"
#include "capture/RecordingOptions.h"
#include "capture/RecordingSource.h"
#include "capture/ScreenRecorder.h"
#include "library/RecordingMeta.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace ombrix {
class Clock;
class UserDefaults;
} // namespace ombrix
namespace ombrix::agent::ui {
class AgentCursorOverlayController;
}
namespace ombrix::editor {
class EditorState;
}
namespace ombrix::library {
class RecordingLibrary;
class RecordingSelectionStore;
} // namespace ombrix::library

namespace ombrix::mainwindow {

class MainWindowRecording;

// The main window's side of an agent recording request: it takes the router's pending
// request, asks the person first when the request came from outside the command-line
// tool, checks the screen permission and that no take records, chooses the source,
// records it with the options fixed for agents for the requested time (under virtual
// control until the plan's runner is done, within bounds), finds the finished take and
// hands it to the agent export, which answers the caller. Every failure is answered once
// through the router's replies. Every wait is on the injected clock. GUI thread.
class MainWindowAgent final : public QObject {
    Q_OBJECT
public:
    using AgentRequest = agent::KovaDeepLink::AgentRecordingRequest;
    using RecorderState = capture::ScreenRecorder::State;

    struct Environment {
        // The requests and the replies (the shared router when null).
        agent::KovaDeepLink *deepLink = nullptr;
        library::RecordingLibrary *library = nullptr;
        library::RecordingSelectionStore *selection = nullptr;
        // The main window's flow of the run; required.
        MainWindowRecording *recording = nullptr;
        // Times every wait (Clock::system() when null).
        Clock *clock = nullptr;
        // The standard domain when null.
        UserDefaults *defaults = nullptr;
        // The capture engine.
        std::function<RecorderState()> recorderState;
        std::function<QCoro::Task<void>(recording::RecordingSource, recording::RecordingOptions)> startRecorder;
        std::function<QCoro::Task<void>()> stopRecorder;
        // Refreshes the screen permission, asks for it when missing; true when granted.
        std::function<QCoro::Task<bool>()> ensureScreenCapture;
        std::function<void()> presentPermissionsWalkthrough;
        // Chooses the source (resolveAgentRecordingSource by default); may throw ombrix::Error.
        std::function<QCoro::Task<std::optional<recording::RecordingSource>>(AgentRequest)> resolveSource;
        // Asks whether a program outside the command-line tool may record `source` for
        // `seconds`; true to record. Required for outside requests (refused without it).
        std::function<QCoro::Task<bool>(QString source, double seconds)> confirmOutsideRequest;
        // Raises the main window and, when asked, activates the application.
        std::function<void(bool activate)> activateApplication;
        // The live pointer of virtual control (none: no overlay).
        agent::ui::AgentCursorOverlayController *overlay = nullptr;
        std::function<editor::EditorState *()> visibleEditorState;
        std::optional<QString> ownBundleIdentifier;
        // What the agent export uses beyond the above; its replies (the router's by
        // default) answer this side's failures too.
        agent::AgentExport::Environment exportEnvironment;
    };

    static constexpr double kStartTimeoutSeconds = 12;
    static constexpr double kHandOverSeconds = 1.5;

    explicit MainWindowAgent(Environment environment, QObject *parent = nullptr);
    ~MainWindowAgent() override;

    // Takes the router's pending request, when there is one, and runs it.
    void handleAgentRecordingRequest();
    // The whole run of one request.
    QCoro::Task<void> handleAgentRecordingRequestTask(AgentRequest request);
    // The recorder published `state` (the owner forwards every state).
    void recorderStateChanged(const RecorderState &state);
    // The editor of `meta`'s take was mounted with `state`: a pending append starts the
    // next recording, a pending export of this take runs on the mounted state.
    void completeAgentRecording(editor::EditorState *state, const library::RecordingMeta &meta);

    // The options of every real agent capture.
    static recording::RecordingOptions agentRecordingOptions(bool virtualControl, bool simulator, bool systemAudio);
    // The sentence the confirmation shows: "A program asks Ombrix to record <source> for <n> seconds."
    static QString confirmationText(const AgentRequest &request);
    // Shows the window-modal confirmation over `window`; true when "Record" was chosen.
    static QCoro::Task<bool> askToRecord(QPointer<QWidget> window, QString text);

    agent::AgentExport &exporter() { return *m_export; }

Q_SIGNALS:
    // A request's run ended (after its reply or its hand-over to the export).
    void requestHandled();

private:
    Clock &clock() const;
    agent::KovaDeepLink &deepLink() const;
    QCoro::Task<void> sleep(double seconds);
    QCoro::Task<std::optional<agent::AgentActionPlan>> readPlan(const AgentRequest &request);
    QCoro::Task<void> runRealCapture(AgentRequest request);
    QCoro::Task<void> handOver(AgentRequest request, library::RecordingMeta take);
    void prepareMainWindowForAgent(const AgentRequest &request, bool virtualControl);
    void reply(const QString &message);
    void clearFlow();

    Environment m_env;
    std::unique_ptr<agent::AgentExport> m_export;
    // The take the recorder published as finished since the current capture started.
    std::optional<library::RecordingMeta> m_finishedTake;
    bool m_capturing = false;
};

} // namespace ombrix::mainwindow
