// The main window's side of agent recording requests: the checks, the capture's length,
// the take found and handed to the export, and the one reply of every way out.
#include "MediaFixtures.h"
#include "TempHome.h"

#include "agent/ActionPlanFile.h"
#include "editor/state/EditorState.h"
#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "foundation/UserDefaults.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "mainwindow/MainWindowAgent.h"
#include "mainwindow/MainWindowRecording.h"
#include "platform/CaptureTypes.h"
#include "recording/ui/RecordingControlPanel.h"
#include "services/ToastCenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

using namespace ombrix;
using exporting::ExportController;
using mainwindow::MainWindowAgent;
using State = capture::ScreenRecorder::State;

namespace {

// Runs the agent against a real library, selection and MainWindowRecording, while lambdas play the
// recorder, the source lookup, the question and the export. Those lambdas read the fixture's flags
// when they are called, so a test can change a flag after makeAgent. Counters and string lists
// record what the agent did.
class UiMainWindowAgent : public ::testing::Test {
public:
    UiMainWindowAgent()
    {
        library::RecordingLibrary::Options options;
        // The library lives under the temporary home, so takes written here stay away from real
        // recordings.
        options.root = home.dataHome() + QStringLiteral("/Ombrix/Recordings");
        options.toasts = &toasts;
        options.clock = &clock;
        library = std::make_unique<library::RecordingLibrary>(options);
        window.setCentralWidget(new QLabel(QStringLiteral("Ombrix"), &window));
        mainwindow::MainWindowRecording::Environment env;
        env.library = library.get();
        env.selection = &selection;
        env.controlPanel = &panel;
        env.defaults = &defaults;
        env.hideFaceCameraPanel = [] {};
        env.openMainWindow = [](bool) {};
        // No sheet is built: the call is counted and null returned. The append test reads the
        // count.
        env.presentSheet = [this](QWidget *, recording::RecordingSourceKind, auto, auto) {
            ++sheets;
            return static_cast<QWidget *>(nullptr);
        };
        // The window is the parent and owns this object. The library, selection, panel and
        // defaults it was given are declared before the window and so outlive it.
        recording = new mainwindow::MainWindowRecording(env, &window);
        request.duration = 3;
        request.windowTitle = QStringLiteral("Agent target");
        // A tool request carries a folder, here the temporary home. Plans inside it may be read,
        // and the plan test shows one outside it being refused.
        request.origin = agent::RequestOrigin::tool(home.path());
    }
    ~UiMainWindowAgent() override { panel.hide(); }

    // Plays a recorder state change. The state is stored first, so a listener that asks for the
    // current state gets the new one. MainWindowRecording hears of it before the agent, which may
    // not exist yet.
    void publish(State state)
    {
        recorderState = state;
        recording->handleRecorderStateChange(state);
        if (agent)
            agent->recorderStateChanged(state);
    }

    // The take a stop leaves: a one-second movie in the library.
    library::RecordingMeta writeTake()
    {
        library::RecordingMeta meta;
        meta.id = QUuid::createUuid();
        // The creation time comes from the virtual clock, so the take is dated on the same time
        // line as the run that made it.
        meta.createdAt = clock.wallNow();
        meta.durationMs = 1000;
        meta.sourceTitle = QStringLiteral("Agent target");
        library->saveMeta(meta);
        test::writeCounterMovie(library->screenMoviePath(meta), {});
        return meta;
    }

    // Builds a fresh agent from the fixture's current parts and replaces any earlier one. A task
    // still running on the old agent has to be finished first.
    MainWindowAgent &makeAgent()
    {
        MainWindowAgent::Environment env;
        env.library = library.get();
        env.selection = &selection;
        env.recording = recording;
        env.clock = &clock;
        env.defaults = &defaults;
        env.recorderState = [this] { return recorderState; };
        // Takes one of three ways after starting: failed with a message, recording, or nothing
        // further when startHangs is set. In the last way it returns without an error, so the
        // agent has to notice by itself that recording never came.
        env.startRecorder = [this](recording::RecordingSource, recording::RecordingOptions how) -> QCoro::Task<void> {
            options = how;
            ++starts;
            publish(State::starting());
            if (startFailure)
                publish(State::failed(*startFailure));
            else if (!startHangs) {
                // Stamped before publish, because the agent may already react to the recording
                // state inside that call.
                startedAtMs = clock.nowMs();
                publish(State::recording());
            }
            co_return;
        };
        // Goes through stopping and then failed, or finished and idle, or straight to idle when no
        // take is left. The stop time is taken first, so the work of writing a take does not count
        // towards the capture's length.
        env.stopRecorder = [this]() -> QCoro::Task<void> {
            stoppedAtMs = clock.nowMs();
            publish(State::stopping());
            if (stopFailure) {
                publish(State::failed(*stopFailure));
                // After a failed stop the recorder stays in the failed state; no idle follows.
                co_return;
            }
            if (stopLeavesTake)
                publish(State::finished(writeTake()));
            publish(State::idle());
            co_return;
        };
        env.ensureScreenCapture = [this]() -> QCoro::Task<bool> { co_return granted; };
        env.presentPermissionsWalkthrough = [this] { ++walkthroughs; };
        // The flags are tried in order: an error is thrown, then no source, then a source the test
        // has set, then a 640 by 480 display. The event logged first lets a test compare the
        // lookup's place with that of the question.
        env.resolveSource
            = [this](MainWindowAgent::AgentRequest) -> QCoro::Task<std::optional<recording::RecordingSource>> {
            events << QStringLiteral("resolve");
            if (resolveError)
                throw platform::CaptureError(platform::CaptureErrorKind::Unavailable, *resolveError);
            if (!sourceFound)
                co_return std::nullopt;
            if (resolvedSource)
                co_return *resolvedSource;
            recording::DisplaySource display;
            display.id = 1;
            display.width = 640;
            display.height = 480;
            co_return recording::RecordingSource(display);
        };
        env.confirmOutsideRequest = [this](QString text) -> QCoro::Task<bool> {
            events << QStringLiteral("ask");
            confirmations << text;
            // A question left open until the test answers it.
            while (holdAnswers && !heldAnswer)
                co_await sleepFor(clock, Milliseconds(10));
            // A held answer wins over allowOutside. With neither set by the test the result is
            // false, so an outside request is declined.
            co_return heldAnswer.value_or(allowOutside);
        };
        // Errors and finished exports land in the same list, so its size is the number of answers
        // a request got, whatever their kind.
        env.exportEnvironment.replyError = [this](const QString &message) { replies << message; };
        env.exportEnvironment.replyExportURL = [this](const QUrl &url, const QString &kind, const auto &) {
            replies << kind + QLatin1Char(' ') + url.toLocalFile();
        };
        // Counts the export and queues a job that completes with the exported path at once.
        // Nothing is rendered, so this covers the hand-over and the reply but not the export's
        // contents.
        env.exportEnvironment.startExport = [this](ExportController &controller, const editor::EditorState &) {
            ++exports;
            controller.enqueue(QStringLiteral("Web 1080p"), {}, exporting::ExportTask::Kind::exportFile("Web 1080p"),
                [controller = &controller, file = exported](
                    QUuid id, std::stop_token, exporting::ExportProgressReporter) -> QCoro::Task<void> {
                    controller->completeTask(
                        id, exporting::ExportTask::SuccessOutcome::file(QUrl::fromLocalFile(file)));
                    co_return;
                });
        };
        agent = std::make_unique<MainWindowAgent>(env);
        return *agent;
    }

    // One step of the world: events, a millisecond for the workers, 10 ms of virtual time.
    void step()
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        QThread::msleep(1);
        clock.advance(Milliseconds(10));
    }

    // Runs a request until it is handled, then until `done` holds (at most `extraSeconds`
    // of virtual time more).
    void run(double extraSeconds = 0, const std::function<bool()> &done = {})
    {
        // The task is driven by step, since the virtual clock does not move by itself and a wait
        // inside the agent would otherwise never end.
        driveUntilDone(agent->handleAgentRecordingRequestTask(request), [this] { step(); });
        // The extra time counts from the moment the request is handled. Without `done` it is spent
        // in full: run(2) takes 200 more steps of 10 ms, in which a late second reply would show
        // up.
        const qint64 until = clock.nowMs() + qint64(extraSeconds * 1000);
        while (clock.nowMs() < until && !(done && done()))
            step();
    }
    // True after an error reply as well as after an export, so a test that stops on it still has
    // to compare the text.
    bool answered() const { return !replies.isEmpty(); }

    // Writes to the same path on every call and replaces the earlier content. The file lies in the
    // temporary home, where a tool request may read it, and is closed by the time the caller goes
    // on.
    QString writePlan(const QJsonObject &plan)
    {
        const QString path = home.path() + QStringLiteral("/plan.json");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(plan).toJson());
        return path;
    }

    // Declared first, because the defaults, the library and the exported path are all placed
    // inside it.
    test::TempHome home;
    UserDefaults defaults { home.path() + QStringLiteral("/Ombrix.conf") };
    app::ToastCenter toasts;
    // Monotonic time starts at 0, while the wall clock starts at the present.
    VirtualClock clock { 0, QDateTime::currentDateTimeUtc() };
    std::unique_ptr<library::RecordingLibrary> library;
    library::RecordingSelectionStore selection;
    recording::RecordingControlPanel panel { &clock };
    QMainWindow window;
    mainwindow::MainWindowRecording *recording = nullptr;
    // Declared after the window, library and selection, so the agent is destroyed before the
    // objects it points at.
    std::unique_ptr<MainWindowAgent> agent;
    MainWindowAgent::AgentRequest request;

    State recorderState;
    recording::RecordingOptions options;
    bool granted = true;
    bool sourceFound = true;
    bool allowOutside = false;
    bool startHangs = false;
    bool stopLeavesTake = true;
    std::optional<QString> resolveError, startFailure, stopFailure;
    std::optional<recording::RecordingSource> resolvedSource;
    bool holdAnswers = false;
    std::optional<bool> heldAnswer;
    QStringList events;
    // -1 means that the event has not happened, which the virtual control test uses to wait for
    // the start and the stop.
    qint64 startedAtMs = -1, stoppedAtMs = -1;
    int starts = 0, exports = 0, walkthroughs = 0, sheets = 0;
    QStringList replies, confirmations;
    QString exported = home.path() + QStringLiteral("/export.mp4");
};

} // namespace

TEST_F(UiMainWindowAgent, EachFailureIsAnsweredOnceFromItsCondition)
{
    // One way for a request to fail: arrange sets the flags, and starts tells a refusal before the
    // capture (0) from a failure during or after it (1).
    struct Case {
        const char *name;
        std::function<void(UiMainWindowAgent &)> arrange;
        QString reply;
        int starts;
    };
    const Case cases[] = {
        { "no screen permission", [](auto &t) { t.granted = false; },
            QStringLiteral("Screen Recording permission is required before an agent can capture a Ombrix recording."),
            0 },
        { "a take recording", [](auto &t) { t.recorderState = State::recording(); },
            QStringLiteral("Ombrix is already recording."), 0 },
        { "the source lookup fails", [](auto &t) { t.resolveError = QStringLiteral("The display went away."); },
            QStringLiteral("The display went away."), 0 },
        { "no source", [](auto &t) { t.sourceFound = false; },
            QStringLiteral("No matching recording source was available."), 0 },
        { "the start fails", [](auto &t) { t.startFailure = QStringLiteral("The window closed."); },
            QStringLiteral("The window closed."), 1 },
        { "the start never comes", [](auto &t) { t.startHangs = true; }, QStringLiteral("Recording did not start."),
            1 },
        { "the stop fails without a take", [](auto &t) { t.stopFailure = QStringLiteral("The disk is full."); },
            QStringLiteral("Recording did not finish cleanly: The disk is full."), 1 },
        { "no take at all", [](auto &t) { t.stopLeavesTake = false; },
            QStringLiteral("Recording finished but no saved take was found."), 1 },
        { "an outside request with a plan",
            [](auto &t) {
                // No plan has been written at this path. The expected reply is the refusal and not
                // a missing file, so the origin has to be checked before the plan is read.
                t.request.origin = agent::RequestOrigin::outside();
                t.request.actionPlanURL = QUrl::fromLocalFile(t.home.path() + QStringLiteral("/plan.json"));
            },
            QStringLiteral("Action plans, voiceovers and scripts need the command-line tool."), 0 },
        { "an outside request declined", [](auto &t) { t.request.origin = agent::RequestOrigin::outside(); },
            QStringLiteral("The recording request was declined."), 0 },
    };
    for (const Case &c : cases) {
        UiMainWindowAgent &t = *this;
        // All cases share one fixture, so the request, the flags and the counters are put back
        // before each. Otherwise one case's failure would carry over into the next.
        t.request = {};
        t.request.duration = 3;
        t.request.windowTitle = QStringLiteral("Agent target");
        t.request.origin = agent::RequestOrigin::tool(home.path());
        // Set directly and not through publish, so MainWindowRecording is not told. The same holds
        // for the case that finds a take recording.
        t.recorderState = State::idle();
        t.granted = t.sourceFound = t.stopLeavesTake = true;
        t.startHangs = false;
        t.resolveError = t.startFailure = t.stopFailure = std::nullopt;
        t.starts = t.exports = t.walkthroughs = 0;
        t.replies.clear();
        c.arrange(t);
        makeAgent();
        // Two more virtual seconds after the request is handled give a second reply or a stray
        // export time to appear.
        run(2);
        EXPECT_EQ(replies, QStringList { c.reply }) << c.name;
        EXPECT_EQ(starts, c.starts) << c.name;
        EXPECT_EQ(exports, 0) << c.name;
        // The walkthrough belongs to the missing permission alone; no other failure may open it.
        EXPECT_EQ(walkthroughs, t.granted ? 0 : 1) << c.name;
        // In three cases the flow is not checked: the missing take, the recorder already busy and
        // the missing permission. In the others the failure has to have ended the flow by itself.
        if (c.reply != QStringLiteral("Recording finished but no saved take was found.")
            && c.reply != QStringLiteral("Ombrix is already recording.")
            && !c.reply.startsWith(QStringLiteral("Screen Recording"))) {
            EXPECT_FALSE(recording->activeRecording()) << c.name;
        }
        // Drops whatever flow is left, so the next case begins without an active recording.
        recording->clearRecordingFlow();
    }
    // A recorder that failed an earlier take is free.
    request = {};
    request.duration = 3;
    request.windowTitle = QStringLiteral("Agent target");
    request.origin = agent::RequestOrigin::tool(home.path());
    // Unlike the recording state, a failed state left by an earlier take must not block a new
    // request.
    recorderState = State::failed(QStringLiteral("old"));
    replies.clear();
    makeAgent();
    run(30, [this] { return answered(); });
    // The counter is not reset before this run. It is 0 because the loop's last case is declined
    // before any start.
    EXPECT_EQ(starts, 1);
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0], QStringLiteral("web1080 ") + exported);
}

TEST_F(UiMainWindowAgent, ARealCaptureRecordsItsDurationAndTheTakeIsExportedOnce)
{
    makeAgent();
    run(30, [this] { return answered(); });
    // Both times are virtual. The allowed 0.05 s is five steps of 10 ms, room for the agent to
    // notice the end of the 3 seconds a step or so late.
    EXPECT_NEAR(double(stoppedAtMs - startedAtMs) / 1000, 3, 0.05);
    EXPECT_TRUE(options.showSystemCursor);
    EXPECT_TRUE(options.captureCursorTelemetry);
    // The request asks for neither microphone nor camera, and the agent must not turn them on by
    // itself.
    EXPECT_FALSE(options.includeMicrophone);
    EXPECT_FALSE(options.includeWebcam);
    EXPECT_EQ(exports, 1);
    EXPECT_EQ(replies, QStringList { QStringLiteral("web1080 ") + exported });
    ASSERT_TRUE(selection.selectedRecording());
    // The hand-over took the pending export out of the flow.
    ASSERT_TRUE(recording->activeRecording());
    // The flow itself is still active after the reply; what has gone is its pending export, so the
    // same take cannot be handed over twice from it.
    EXPECT_FALSE(recording->activeRecording()->agent->pendingExport);
}

TEST_F(UiMainWindowAgent, VirtualControlEndsWithTheRunnersStampWithinItsBounds)
{
    // The expected lengths fit these rules: the capture runs 1.5 s past the stamp, but at least 5
    // s, and no longer than was asked. So 4 gives 5.5, 1 gives 2.5 raised to 5, and 2.9 gives 4.4
    // cut to 3. Without a stamp the asked length counts, with a floor of 2 s.
    const struct {
        const char *name;
        double duration;
        std::optional<double> stampAt;
        double expected;
    } cases[] = {
        { "stamp at 4 s of 30", 30, 4, 5.5 },
        { "stamp at 1 s of 30", 30, 1, 5 },
        { "stamp at 2.9 s of 3", 3, 2.9, 3 },
        { "no stamp, 1 s asked", 1, std::nullopt, 2 },
        { "no stamp, 7 s", 7, std::nullopt, 7 },
    };
    for (const auto &c : cases) {
        request = {};
        request.duration = c.duration;
        request.controlMode = QStringLiteral("virtual");
        request.target = QStringLiteral("Firefox");
        request.origin = agent::RequestOrigin::tool(home.path());
        // An empty list of steps is still a readable plan; what would be refused is a missing
        // "steps".
        const QString plan = writePlan({ { QStringLiteral("steps"), QJsonArray() } });
        request.actionPlanURL = QUrl::fromLocalFile(plan);
        // Cleared for each case, or the loop below would see the previous case's stop and end at
        // once.
        startedAtMs = stoppedAtMs = -1;
        replies.clear();
        makeAgent();
        // The runner stamps its end `stampAt` seconds after the recorder's start.
        bool stamped = false;
        // Started by hand and not with run, because the stamp has to be written in the middle of
        // the capture.
        auto task = agent->handleAgentRecordingRequestTask(request);
        while (!stamped || stoppedAtMs < 0) {
            step();
            // Waits for the recorder's start and then counts from it, so time spent on reading the
            // plan or finding the source does not shift the stamp.
            if (!stamped && startedAtMs >= 0 && c.stampAt && clock.nowMs() - startedAtMs >= *c.stampAt * 1000) {
                agent::stampActionRunnerEnd(plan, 1, std::nullopt);
                stamped = true;
            }
            // With no stamp to write, this lets the loop end on the stop alone.
            if (!c.stampAt)
                stamped = true;
            // The clock runs on from case to case, so this minute is shared by all five, whose
            // captures add up to 22.5 s. It ends a loop whose stop never comes.
            ASSERT_LT(clock.nowMs(), 60000) << c.name;
        }
        EXPECT_NEAR(double(stoppedAtMs - startedAtMs) / 1000, c.expected, 0.2) << c.name;
        // The reverse of a real capture: the system cursor and its telemetry are off, and a cursor
        // style and click animation are chosen instead.
        EXPECT_FALSE(options.showSystemCursor) << c.name;
        EXPECT_FALSE(options.captureCursorTelemetry) << c.name;
        EXPECT_EQ(options.preferredCursorVisualStyle, QStringLiteral("pointer")) << c.name;
        EXPECT_EQ(options.preferredCursorClickAnimationStyle, QStringLiteral("pulse")) << c.name;
        // The capture has stopped, but the task may still be handing the take over. It has to
        // finish before the next makeAgent replaces its agent.
        driveUntilDone(std::move(task), [this] { step(); });
        // The plan carries the recorder's start stamp.
        const std::optional<QJsonObject> object = agent::readActionPlanObject(plan);
        ASSERT_TRUE(object);
        EXPECT_EQ(object->value(QStringLiteral("recording_start_source")).toString(),
            QStringLiteral("ombrix_recorder_started"));
        recording->clearRecordingFlow();
    }
}

TEST_F(UiMainWindowAgent, TheMountedEditorTakesTheExportOverAndAPendingAppendRecordsInstead)
{
    makeAgent();
    // The editor mounts right after the take is selected, before the hand-over.
    std::unique_ptr<editor::EditorState> mounted;
    QObject::connect(&selection, &library::RecordingSelectionStore::selectedRecordingChanged, agent.get(), [&] {
        const std::optional<library::RecordingMeta> take = selection.selectedRecording();
        // The signal can also come with nothing selected. Once an editor is mounted, later
        // selections are ignored, so the take is completed through one editor.
        if (!take || mounted)
            return;
        mounted = std::make_unique<editor::EditorState>(
            take->id, QUrl::fromLocalFile(library->screenMoviePath(*take)), std::nullopt);
        mounted->setDuration(1);
        const library::RecordingMeta meta = *take;
        // Runs from the event loop, after the selection's handlers have returned and not in the
        // middle of them. The meta is copied because the local one is gone by then.
        QTimer::singleShot(0, agent.get(), [&, meta] { agent->completeAgentRecording(mounted.get(), meta); });
    });
    run(30, [this] { return answered(); });
    // Three more virtual seconds after the first reply. Both the mounted editor and the window
    // could hand the take over, and a second export would show up here.
    for (int i = 0; i < 300; ++i)
        step();
    EXPECT_EQ(exports, 1);
    EXPECT_EQ(replies, QStringList { QStringLiteral("web1080 ") + exported });

    // A pending append for the mounted take starts the next recording and exports nothing.
    library::RecordingMeta take = writeTake();
    // Sets an append and a pending export for the same take, so the call below has to choose
    // between them. attachAgent comes before flow.agent is used, since the pending export is
    // stored there.
    recording->updateRecordingFlow([&](mainwindow::RecordingFlow &flow) {
        flow.requestAppend(take.id);
        flow.attachAgent(false, false);
        flow.agent->pendingExport
            = recording::BasicPendingAgentExport<MainWindowAgent::AgentRequest> { take.id, request };
    });
    editor::EditorState appended(take.id, QUrl::fromLocalFile(library->screenMoviePath(take)), std::nullopt);
    agent->completeAgentRecording(&appended, take);
    EXPECT_EQ(sheets, 1);
    // The new recording is bound to the very editor passed in, not to another one for the same
    // take.
    EXPECT_EQ(recording->activeRecording()->appendTarget, &appended);
    // Still the one export from the first half of the test.
    EXPECT_EQ(exports, 1);
}

TEST_F(UiMainWindowAgent, AnOutsideRequestIsAskedAboutWhatWillReallyBeRecorded)
{
    recording::WindowSource notes;
    notes.id = 7;
    notes.title = QStringLiteral("Draft — Notes");
    notes.appName = QStringLiteral("Notes");
    // Left without a title, so the question has to fall back to "a window of" and the
    // application's name.
    recording::WindowSource untitled;
    untitled.id = 8;
    untitled.appName = QStringLiteral("Notes");
    recording::ApplicationSource calculator;
    calculator.id = 40;
    calculator.name = QStringLiteral("Calculator");
    recording::DisplaySource screen;
    screen.id = 1;
    screen.name = QStringLiteral("Main Display");
    const QString nothingElse = QStringLiteral("Microphone: not recorded\nCamera: not recorded");
    const struct {
        const char *name;
        recording::RecordingSource source;
        bool systemAudio;
        // The values cover the wording of the length: 1 gives "1 second", 3 gives "3 seconds" and
        // 2.5 keeps its fraction.
        double seconds;
        QString text;
    } cases[] = {
        { "a window by its own title", notes, false, 3,
            QStringLiteral("A program asks Ombrix to record the window “Draft — Notes” of “Notes” "
                           "for 3 seconds.\n\nSystem audio: not recorded\n")
                + nothingElse },
        { "an untitled window", untitled, true, 1,
            QStringLiteral("A program asks Ombrix to record a window of “Notes” for 1 second.\n\n"
                           "System audio: recorded\n")
                + nothingElse },
        { "an application", calculator, false, 2.5,
            QStringLiteral("A program asks Ombrix to record every window of the application “Calculator” for "
                           "2.5 seconds.\n\nSystem audio: not recorded\n")
                + nothingElse },
        { "a whole display", screen, true, 10,
            QStringLiteral("A program asks Ombrix to record the whole display “Main Display” (everything "
                           "shown on it) for 10 seconds.\n\nSystem audio: recorded\n")
                + nothingElse },
    };
    for (const auto &c : cases) {
        MainWindowAgent::AgentRequest asked;
        asked.duration = c.seconds;
        asked.includeSystemAudio = c.systemAudio;
        // The caller's own title is set to something that matches no source. As the whole text is
        // compared, a single word of it in the question would fail the case.
        asked.windowTitle = QStringLiteral("what the caller wrote");
        EXPECT_EQ(MainWindowAgent::confirmationText(asked, c.source), c.text) << c.name;
    }
    MainWindowAgent::AgentRequest demo;
    demo.duration = 4;
    // This text takes no source, because the take is drawn from the program's own window.
    EXPECT_EQ(MainWindowAgent::virtualConfirmationText(demo),
        QStringLiteral("A program asks Ombrix to make a demo take of Ombrix itself, 4 seconds long. It is drawn from "
                       "Ombrix's own window; nothing else on the screen is recorded.\n\nSystem audio: not recorded\n")
            + nothingElse);

    // The question shows another program's text as it is: never rich text.
    window.resize(720, 460);
    window.show();
    // The title carries markup, so a box that rendered rich text would show bold letters and a
    // link in place of the real title.
    notes.title = QStringLiteral("<b>Bold</b> <a href=\"https://example.org\">link</a>");
    // The box is expected as soon as this call returns, while the task itself stays open until a
    // button is clicked.
    auto asking = MainWindowAgent::askToRecord(&window, MainWindowAgent::confirmationText(request, notes));
    auto *box = window.findChild<QMessageBox *>(QStringLiteral("agent.confirmation"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Allow a program to record?"));
    ASSERT_TRUE(box->defaultButton());
    // Pressing Enter without reading must decline, so the refusing button is the default.
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Don't Allow"));
    test::saveScreenshot(box, QStringLiteral("agent-confirmation"));
    // The click has to come before the wait, as the task cannot finish while the question is
    // unanswered.
    box->defaultButton()->click();
    EXPECT_FALSE(ombrix::waitFor(std::move(asking)));

    // The run: the source is resolved first, the question names it, and Don't Allow
    // records nothing; nothing found is refused without a question.
    request.origin = agent::RequestOrigin::outside();
    // The notes window now carries the markup title, which lets the checks below tell the source's
    // title from the "Agent target" in the request.
    resolvedSource = notes;
    makeAgent();
    run(1);
    // The whole list is compared, so the order counts too: asking before the lookup could not name
    // what will be recorded.
    EXPECT_EQ(events, (QStringList { QStringLiteral("resolve"), QStringLiteral("ask") }));
    EXPECT_TRUE(confirmations.value(0).contains(QStringLiteral("<b>Bold</b>"))) << "the window's own title";
    EXPECT_FALSE(confirmations.value(0).contains(QStringLiteral("Agent target"))) << "not the caller's text";
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(replies, QStringList { QStringLiteral("The recording request was declined.") });
    EXPECT_FALSE(recording->activeRecording()) << "nothing of the window changed before the answer";

    events.clear();
    replies.clear();
    // The same agent is used again; its lookup reads this flag at the next call.
    sourceFound = false;
    run(1);
    EXPECT_EQ(events, QStringList { QStringLiteral("resolve") }) << "no question without a source";
    EXPECT_EQ(replies, QStringList { QStringLiteral("No matching recording source was available.") });

    // Record: the capture starts with the source the person was shown.
    events.clear();
    replies.clear();
    sourceFound = true;
    allowOutside = true;
    run(30, [this] { return answered(); });
    // The counter was never reset, so this also covers the two refused runs before it.
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(replies, QStringList { QStringLiteral("web1080 ") + exported });
    // One take from three requests: the declined one and the one without a source left nothing in
    // the library.
    EXPECT_TRUE(library->recordings().size() == 1);
}

TEST_F(UiMainWindowAgent, OneOutsideQuestionAtATimeAndFurtherOnesAreRefusedAsBusy)
{
    request.origin = agent::RequestOrigin::outside();
    // With no held answer set, the question stays open however far the clock moves.
    holdAnswers = true;
    makeAgent();
    auto first = agent->handleAgentRecordingRequestTask(request);
    // Steps until the question is asked, at most 50 times or half a virtual second, so a question
    // that never comes fails the check below and does not hang the test.
    for (int i = 0; i < 50 && confirmations.isEmpty(); ++i)
        step();
    ASSERT_EQ(confirmations.size(), 1);
    EXPECT_TRUE(agent->isAsking());

    // A burst of links while the question is open: each refused at once, none asked.
    for (int i = 0; i < 3; ++i)
        driveUntilDone(agent->handleAgentRecordingRequestTask(request), [this] { step(); });
    EXPECT_EQ(confirmations.size(), 1);
    EXPECT_EQ(replies, QStringList(3, MainWindowAgent::kBusyMessage));

    // Don't Allow on the open question.
    replies.clear();
    // The waiting question looks again every 10 virtual ms, so it sees this answer within the next
    // steps.
    heldAnswer = false;
    driveUntilDone(std::move(first), [this] { step(); });
    EXPECT_FALSE(agent->isAsking());
    EXPECT_EQ(replies, QStringList { QStringLiteral("The recording request was declined.") });

    // Answered: the next link is asked about again.
    replies.clear();
    // Both are reset, so the next question is answered at once from allowOutside, which is still
    // false.
    heldAnswer.reset();
    holdAnswers = false;
    run(1);
    // The list was not cleared: one entry is from the first request and one from this run. The
    // three refused requests added none.
    EXPECT_EQ(confirmations.size(), 2);
}

TEST_F(UiMainWindowAgent, APlanThatCannotBeReadEndsTheRequestWithWhy)
{
    // The plan is a function because some cases have to write a file first, which needs the
    // running fixture.
    const struct {
        const char *name;
        std::function<QUrl(UiMainWindowAgent &)> plan;
        const char *says;
    } cases[] = {
        { "missing", [](auto &t) { return QUrl::fromLocalFile(t.home.path() + QStringLiteral("/none.json")); },
            "does not exist" },
        { "no plan",
            [](auto &t) {
                // Valid JSON, but without "steps", so the reason has to come from the plan's
                // structure and not from parsing.
                return QUrl::fromLocalFile(t.writePlan({ { QStringLiteral("theme"), QStringLiteral("dark") } }));
            },
            "steps: missing" },
        { "outside the tool's folders",
            [](auto &) {
                // The file exists and would be a valid plan. It lies directly in the temporary
                // folder, outside the home given to the tool request, so its place is the one
                // reason to refuse it.
                QFile file(QDir::temp().filePath(QStringLiteral("ombrix-elsewhere-plan.json")));
                EXPECT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(R"({"steps": []})");
                return QUrl::fromLocalFile(file.fileName());
            },
            "outside the folders" },
        { "a web address", [](auto &) { return QUrl(QStringLiteral("https://example.org/plan.json")); },
            "not a file on this computer" },
    };
    for (const auto &c : cases) {
        request.actionPlanURL = c.plan(*this);
        replies.clear();
        starts = 0;
        makeAgent();
        run(2);
        ASSERT_EQ(replies.size(), 1) << c.name;
        // Each reply joins a fixed opening with the particular reason, and both parts are checked.
        EXPECT_TRUE(replies[0].startsWith(QStringLiteral("The action plan could not be read: "))) << c.name;
        EXPECT_TRUE(replies[0].contains(QString::fromUtf8(c.says))) << c.name << ": " << replies[0].toStdString();
        // The plan has to be read before the recorder starts, so an unreadable one costs no
        // capture.
        EXPECT_EQ(starts, 0) << c.name;
        EXPECT_EQ(exports, 0) << c.name;
    }
    // This file lies outside the temporary home and has to be removed by hand.
    QFile::remove(QDir::temp().filePath(QStringLiteral("ombrix-elsewhere-plan.json")));
}
