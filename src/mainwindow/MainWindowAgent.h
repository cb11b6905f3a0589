#pragma once

#include "agent/AgentExport.h"
#include "agent/KovaDeepLink.h"
#include "agent/StillFrameVideoWriter.h"
#include "capture/RecordingOptions.h"
#include "capture/RecordingSource.h"
#include "capture/ScreenRecorder.h"
#include "library/RecordingMeta.h"

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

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
class MainWindowState;

// The main window's side of an agent recording request: it takes the router's pending
// request, reads the plan it names (a plan that cannot be read ends the request), checks
// the screen permission and that no take records, chooses the source, records it with
// the options fixed for agents for the requested time (under virtual control until the
// plan's runner is done, within bounds), finds the finished take and hands it to the
// agent export, which answers the caller. A self-demo, or virtual control of Ombrix
// itself, is not filmed: it becomes a virtual take drawn here (the scripted demo screen,
// or a still of the main window) and goes to the same export. Every failure is answered
// once through the router's replies, to the request's own caller. Every wait is on the
// injected clock. GUI thread.
//
// A request from outside the command-line tool records nothing unless the person agrees:
// its source is resolved first (a display is chosen only when the request asks for one,
// never as a fall-back), then the person is asked with what will really be recorded (the
// source by its own title, the length and each input), in plain text. One such question
// at a time: further outside requests meanwhile are refused as busy.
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
        // Asks the person whether a program outside the command-line tool may record what
        // `question` describes; true to record. Required for outside requests (refused
        // without it).
        std::function<QCoro::Task<bool>(QString question)> confirmOutsideRequest;
        // Raises the main window and, when asked, activates the application.
        std::function<void(bool activate)> activateApplication;
        // The live pointer of virtual control (none: no overlay).
        agent::ui::AgentCursorOverlayController *overlay = nullptr;
        std::function<editor::EditorState *()> visibleEditorState;
        std::optional<QString> ownBundleIdentifier;
        // The window's search, popovers, sheets and walkthrough, put in a clean state
        // before an agent records (only the walkthrough's preference when null).
        MainWindowState *windowState = nullptr;
        // The main window's content as a picture at its pixel ratio, none when it is
        // smaller than 320 × 240 points (by default the grab of this object's parent
        // window).
        std::function<std::optional<QImage>()> pictureMainWindow;
        // The writer of virtual takes (libx264, or the encoder that
        // OMBRIX_VIRTUAL_VIDEO_ENCODER names; tests inject their own).
        agent::StillFrameWriteOptions virtualWriter;
        // Pixels per point of the drawn screens (the primary screen's when 0).
        qreal virtualPixelRatio = 0;
        // What the agent export uses beyond the above; its replies (the router's by
        // default) answer this side's failures too.
        agent::AgentExport::Environment exportEnvironment;
    };

    static constexpr double kStartTimeoutSeconds = 12;
    static constexpr double kHandOverSeconds = 1.5;
    // The settle before the main window is pictured.
    static constexpr double kPictureSettleSeconds = 0.75;
    static constexpr int kMinimumPictureWidth = 320;
    static constexpr int kMinimumPictureHeight = 240;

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
    // What the question to the person says of a real capture: the source by its own
    // title, the length, and whether system audio, the microphone and the camera are
    // recorded ("A program asks Ombrix to record the window “Notes” of Notes for 3
    // seconds.", then one line per input).
    static QString confirmationText(const AgentRequest &request, const recording::RecordingSource &source);
    // The same of a virtual take of Ombrix itself.
    static QString virtualConfirmationText(const AgentRequest &request);
    // Shows the window-modal question over `window`, its text plain ("Don't Allow" is
    // the default); true when "Record" was chosen.
    static QCoro::Task<bool> askToRecord(QPointer<QWidget> window, QString text);
    // The refusal of an outside request while another one's question is open.
    static inline const QString kBusyMessage
        = QStringLiteral("Ombrix is busy: it is asking about another recording request.");

    // An outside request's question is open (or its source is being resolved for one).
    bool isAsking() const { return m_asking; }

    agent::AgentExport &exporter() { return *m_export; }

Q_SIGNALS:
    // A request's run ended (after its reply or its hand-over to the export).
    void requestHandled();

private:
    Clock &clock() const;
    agent::KovaDeepLink &deepLink() const;
    QCoro::Task<void> sleep(double seconds);
    struct PlanReading {
        std::optional<agent::AgentActionPlan> plan;
        // Why the plan the request names cannot be used.
        std::optional<QString> error;
    };
    QCoro::Task<PlanReading> readPlan(const AgentRequest &request);
    QCoro::Task<bool> confirm(QString question);
    // `answered` runs once the person has answered an outside request's question.
    QCoro::Task<void> runRealCapture(
        AgentRequest request, std::optional<agent::AgentActionPlan> plan, std::function<void()> answered);
    QCoro::Task<void> handOver(AgentRequest request, library::RecordingMeta take);
    QCoro::Task<void> runVirtualTake(AgentRequest request, std::optional<agent::AgentActionPlan> plan);
    // The virtual take of a self-demo request: the scripted demo for a self-demo scenario,
    // else a still of the main window (or the drawn editor still). Throws ombrix::Error.
    QCoro::Task<library::RecordingMeta> recordVirtualSelfDemo(
        AgentRequest request, std::optional<agent::AgentActionPlan> plan, bool virtualControl);
    std::optional<QImage> defaultMainWindowPicture() const;
    void prepareMainWindowForAgent(const AgentRequest &request, bool virtualControl);
    void reply(const AgentRequest &request, const QString &message);
    void clearFlow();

    Environment m_env;
    std::unique_ptr<agent::AgentExport> m_export;
    // The take the recorder published as finished since the current capture started.
    std::optional<library::RecordingMeta> m_finishedTake;
    bool m_capturing = false;
    bool m_asking = false;
    // Stops a virtual take's writer when this object goes.
    std::stop_source m_virtualStop;
};

} // namespace ombrix::mainwindow
