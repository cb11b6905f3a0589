/*
 * Serves a program's request to record: takes it from the deep link, checks it, asks the person
 * when it did not come from the command-line tool, and makes a take by drawing Ombrix's own window
 * or by running the recorder. The work runs as coroutines, with plan files read on a worker, and a
 * weak pointer shows after a wait whether the object still exists. A drawn take goes straight to
 * the export. A captured one waits as the recording flow's pending export until handOver() or
 * completeAgentRecording() claims it.
 */
#include "mainwindow/MainWindowAgent.h"

#include "agent/ActionPlanFile.h"
#include "agent/AgentRequestPredicates.h"
#include "agent/AgentSourceResolution.h"
#include "agent/ui/AgentCursorOverlayController.h"
#include "agent/VirtualAgentRecording.h"
#include "agent/VirtualDemoScreens.h"
#include "editor/state/EditorState.h"
#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "foundation/Logging.h"
#include "foundation/UserDefaults.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "mainwindow/MainWindowRecording.h"
#include "mainwindow/MainWindowState.h"
#include "media/Encoder.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <utility>

#include <cmath>

namespace ombrix::mainwindow {

namespace {

OMBRIX_LOG_AREA(lcMainWindowAgent, "Ombrix.Agent")

using Kind = capture::ScreenRecorder::State::Kind;

// Written directly only when there is no window state to set the flag through.
const QString kWalkthroughCompletedKey = QStringLiteral("kovaPermissionsWalkthroughCompleted");

// finished and failed do not count as busy, so a new capture may begin from either of them as well
// as from idle.
bool isBusy(Kind kind)
{
    return kind == Kind::starting || kind == Kind::recording || kind == Kind::stopping;
}

QString seconds(double duration)
{
    // Six significant digits without trailing zeros: 2.5 gives "2.5 seconds" and 90 gives "90
    // seconds". Only exactly 1 takes the singular.
    const QString number = QString::number(duration, 'g', 6);
    return duration == 1 ? number + QStringLiteral(" second") : number + QStringLiteral(" seconds");
}

QString quoted(const QString &text)
{
    // The quotation marks set a name chosen by another program apart from the words of the
    // question.
    return QStringLiteral("\u201c%1\u201d").arg(text.trimmed());
}

// The source as the person knows it, by its own title.
QString describedSource(const recording::RecordingSource &source)
{
    if (const recording::WindowSource *window = source.window()) {
        const QString app = window->appName.trimmed();
        // Title and application name may each be blank, which makes four wordings. The title
        // "Notes" in the application "Editor" gives: the window “Notes” of “Editor”.
        if (window->title.trimmed().isEmpty())
            return app.isEmpty() ? QStringLiteral("an untitled window")
                                 : QStringLiteral("a window of %1").arg(quoted(app));
        return app.isEmpty() ? QStringLiteral("the window %1").arg(quoted(window->title))
                             : QStringLiteral("the window %1 of %2").arg(quoted(window->title), quoted(app));
    }
    if (const recording::ApplicationSource *application = source.application())
        return QStringLiteral("every window of the application %1").arg(quoted(application->name));
    // What is neither a window nor an application is described as a display. A blank name gives
    // way to the display's id, and to 0 when the source holds no display.
    const recording::DisplaySource *display = source.display();
    const QString name = display && !display->name.trimmed().isEmpty()
        ? quoted(display->name)
        : QStringLiteral("%1").arg(display ? display->id : 0);
    return QStringLiteral("the whole display %1 (everything shown on it)").arg(name);
}

// Names all three inputs, the unused ones too, so the question also says what is not recorded.
QString inputLines(const recording::RecordingOptions &options)
{
    const auto line = [](const char *input, bool recorded) {
        return QString::fromLatin1(input)
            + (recorded ? QStringLiteral(": recorded") : QStringLiteral(": not recorded"));
    };
    return line("System audio", options.includeSystemAudio) + QLatin1Char('\n')
        + line("Microphone", options.includeMicrophone) + QLatin1Char('\n') + line("Camera", options.includeWebcam);
}

} // namespace

MainWindowAgent::MainWindowAgent(Environment environment, QObject *parent)
    : QObject(parent)
    , m_env(std::move(environment))
{
    // Works on a copy. The library is always this object's; the other values are filled in only
    // where the export environment leaves them empty.
    agent::AgentExport::Environment exportEnvironment = m_env.exportEnvironment;
    exportEnvironment.library = m_env.library;
    if (!exportEnvironment.clock)
        exportEnvironment.clock = m_env.clock;
    if (!exportEnvironment.visibleEditorState)
        exportEnvironment.visibleEditorState = m_env.visibleEditorState;
    if (!exportEnvironment.ownBundleIdentifier)
        exportEnvironment.ownBundleIdentifier = m_env.ownBundleIdentifier;
    if (!exportEnvironment.deepLink)
        exportEnvironment.deepLink = m_env.deepLink;
    // Held weakly by the default picture function below, which gives no picture once this object
    // is gone.
    QPointer<MainWindowAgent> self(this);
    m_export = std::make_unique<agent::AgentExport>(std::move(exportEnvironment));
    if (!m_env.resolveSource) {
        m_env.resolveSource
            = [](AgentRequest request) { return agent::resolveAgentRecordingSource(std::move(request)); };
    }
    // Without a check in the environment, runRealCapture() goes on as if the permission were
    // granted.
    if (!m_env.ensureScreenCapture)
        m_env.ensureScreenCapture = []() -> QCoro::Task<bool> { co_return true; };
    if (!m_env.activateApplication)
        m_env.activateApplication = [](bool) {};
    if (!m_env.pictureMainWindow)
        m_env.pictureMainWindow = [self] { return self ? self->defaultMainWindowPicture() : std::nullopt; };
    if (!m_env.virtualWriter.openEncoder) {
        // A diagnostic choice of the virtual takes' encoder (libx264 when unset).
        const QString encoder = qEnvironmentVariable("OMBRIX_VIRTUAL_VIDEO_ENCODER");
        if (!encoder.isEmpty()) {
            m_env.virtualWriter.openEncoder = [encoder](const media::VideoEncoderSettings &settings) {
                return media::Encoder::openVideo(encoder, settings);
            };
        }
    }
    // A token without a source can never be stopped. Such a token is replaced by one tied to this
    // object's destruction, while a caller's working token is kept.
    if (!m_env.virtualWriter.stop.stop_possible())
        m_env.virtualWriter.stop = m_virtualStop.get_token();
}

MainWindowAgent::~MainWindowAgent()
{
    // Asks a virtual take still being written to stop. This reaches the writer only when the
    // environment brought no stop token of its own.
    m_virtualStop.request_stop();
}

Clock &MainWindowAgent::clock() const
{
    return m_env.clock ? *m_env.clock : Clock::system();
}

agent::KovaDeepLink &MainWindowAgent::deepLink() const
{
    return m_env.deepLink ? *m_env.deepLink : agent::KovaDeepLink::shared();
}

QCoro::Task<void> MainWindowAgent::sleep(double seconds)
{
    // Negative times count as zero and the rest is rounded to whole milliseconds: 0.15 waits 150
    // ms. The wait uses the same clock as the deadlines measured in runRealCapture(), so a
    // replaced clock drives both.
    co_await sleepFor(clock(), Milliseconds(qint64(std::llround(std::max(seconds, 0.0) * 1000))));
}

void MainWindowAgent::reply(const AgentRequest &request, const QString &message)
{
    qCInfo(lcMainWindowAgent).noquote() << "agent recording answered:" << message;
    // A replyError in the export environment takes the message instead of the deep link, so the
    // request is answered once, by one of the two.
    if (m_env.exportEnvironment.replyError)
        m_env.exportEnvironment.replyError(message);
    else
        deepLink().replyError(request.reply, message);
}

void MainWindowAgent::clearFlow()
{
    m_env.recording->clearRecordingFlow();
}

// The camera and the microphone stay off whatever the request says; only system audio follows it.
// Under virtual control the system cursor and its telemetry are off too, and a cursor style is
// preferred instead: touch for a simulator, a pointer otherwise.
recording::RecordingOptions MainWindowAgent::agentRecordingOptions(
    bool virtualControl, bool simulator, bool systemAudio)
{
    recording::RecordingOptions options;
    options.includeWebcam = false;
    options.includeSystemAudio = systemAudio;
    options.activateSource = false;
    options.includeMicrophone = false;
    options.showSystemCursor = !virtualControl;
    options.captureCursorTelemetry = !virtualControl;
    options.includeWindowChrome = false;
    options.preferredCursorVisualStyle.reset();
    options.preferredCursorClickAnimationStyle.reset();
    options.preferredCursorIconSymbol.reset();
    if (virtualControl) {
        options.preferredCursorVisualStyle = simulator ? QStringLiteral("touch") : QStringLiteral("pointer");
        options.preferredCursorClickAnimationStyle = QStringLiteral("pulse");
    }
    return options;
}

QString MainWindowAgent::confirmationText(const AgentRequest &request, const recording::RecordingSource &source)
{
    // Uses the same function as the capture itself, so the question lists the inputs that will
    // really be used. The missing plan makes no difference here, because virtual control changes
    // only cursor options and not the three inputs listed.
    const recording::RecordingOptions options
        = agentRecordingOptions(agent::isVirtualAgentControl(request, std::nullopt),
            agent::agentRequestTargetsSimulator(request), request.includeSystemAudio);
    return QStringLiteral("A program asks Ombrix to record %1 for %2.\n\n%3")
        .arg(describedSource(source), seconds(request.duration), inputLines(options));
}

QString MainWindowAgent::virtualConfirmationText(const AgentRequest &request)
{
    recording::RecordingOptions nothing;
    // All three are switched off by hand because a drawn take uses no input, even if the request
    // asks for system audio.
    nothing.includeSystemAudio = nothing.includeMicrophone = nothing.includeWebcam = false;
    return QStringLiteral("A program asks Ombrix to make a demo take of Ombrix itself, %1 long. It is drawn from "
                          "Ombrix's own window; nothing else on the screen is recorded.\n\n%2")
        .arg(seconds(agent::virtualTakeDuration(request.duration)), inputLines(nothing));
}

namespace {

// The person's answer to the confirmation: set once, when the box finishes or goes away
// with its window. The awaiting coroutine resumes on a later turn of the event loop, never
// inside the box's own signal.
struct ConfirmationAnswer {
    bool given = false;
    bool record = false;
    // Empty until a coroutine suspends on the answer. A give() before that only sets the flag, and
    // await_ready() then lets the coroutine go on without suspending.
    std::coroutine_handle<> waiting;

    void give()
    {
        // Both the finished and the destroyed signal of one box end here. exchange() lets only the
        // first through, because a coroutine handle must not be resumed twice for one suspension.
        if (std::exchange(given, true) || !waiting)
            return;
        QTimer::singleShot(0, [handle = waiting] { handle.resume(); });
    }
};

struct ConfirmationAwaiter {
    // Shared with the box's signal handlers, so the answer can still be read after the box has
    // been deleted.
    std::shared_ptr<ConfirmationAnswer> answer;
    bool await_ready() const noexcept { return answer->given; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { answer->waiting = handle; }
    bool await_resume() const noexcept { return answer->record; }
};

} // namespace

// Shows the box without blocking and suspends until it is answered. Only the Record button gives
// true; the other button, Escape and the loss of the window give false, since record starts out
// false.
QCoro::Task<bool> MainWindowAgent::askToRecord(QPointer<QWidget> window, QString text)
{
    auto *box = new QMessageBox(
        QMessageBox::Question, QStringLiteral("Allow a program to record?"), text, QMessageBox::NoButton, window);
    box->setObjectName(QStringLiteral("agent.confirmation"));
    // The text names what another program chose: never rich text, never a link.
    box->setTextFormat(Qt::PlainText);
    // Without a window to attach to, the box blocks the input of the whole application instead of
    // one window.
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    QPushButton *record = box->addButton(QStringLiteral("Record"), QMessageBox::AcceptRole);
    QPushButton *decline = box->addButton(QStringLiteral("Don't Allow"), QMessageBox::RejectRole);
    // The refusal is both the default and the escape button, so pressing Return on the fresh box,
    // or Escape, records nothing.
    box->setDefaultButton(decline);
    box->setEscapeButton(decline);
    auto answer = std::make_shared<ConfirmationAnswer>();
    // Only stores the choice. The coroutine reads it after give() has been called and the event
    // loop has turned.
    QObject::connect(box, &QMessageBox::buttonClicked, box,
        [answer, record](QAbstractButton *button) { answer->record = button == record; });
    QObject::connect(box, &QDialog::finished, box, [answer, box] {
        answer->give();
        box->deleteLater();
    });
    // The window closed under the box: no answer is a refusal.
    QObject::connect(box, &QObject::destroyed, [answer] { answer->give(); });
    // The box belongs to this window, so a hidden or covered window is brought up first for the
    // question to be seen.
    if (window) {
        window->window()->show();
        window->window()->raise();
    }
    // Unlike exec(), open() returns at once and starts no nested event loop; the coroutine does
    // the waiting.
    box->open();
    co_return co_await ConfirmationAwaiter { answer };
}

void MainWindowAgent::handleAgentRecordingRequest()
{
    const std::optional<AgentRequest> request = deepLink().consumeAgentRecordingRequest();
    if (!request)
        return;
    auto task = handleAgentRecordingRequestTask(*request);
    // Dropping a QCoro task does not stop its coroutine. It runs on by itself and reports its end
    // through requestHandled().
    Q_UNUSED(task);
}

QCoro::Task<MainWindowAgent::PlanReading> MainWindowAgent::readPlan(const AgentRequest &request)
{
    // A request without a plan is not an error: the empty reading has neither plan nor error, and
    // the request goes on.
    if (!request.actionPlanURL)
        co_return PlanReading {};
    // The worker gets its own copy of the link and the origin and uses no member, so it does not
    // depend on this object staying alive.
    auto reading = runOnWorker([file = agent::RequestPlanFile { request.actionPlanURL, request.origin }] {
        PlanReading read;
        QString why;
        const std::optional<QString> path = file.path(&why);
        // A path that is refused and a plan that cannot be read both end up in read.error, so the
        // caller has one field to check.
        if (!path) {
            read.error = why;
            return read;
        }
        try {
            read.plan = agent::readActionPlan(*path);
        } catch (const Error &failure) {
            read.error = failure.userMessage();
        }
        return read;
    });
    co_return co_await std::move(reading);
}

QCoro::Task<bool> MainWindowAgent::confirm(QString question)
{
    // With no way to ask the person, the answer is no and the outside request is declined.
    if (!m_env.confirmOutsideRequest)
        co_return false;
    co_return co_await m_env.confirmOutsideRequest(std::move(question));
}

void MainWindowAgent::prepareMainWindowForAgent(const AgentRequest &request, bool virtualControl)
{
    // Clears the search, popovers, sheets and settings that would otherwise stay in view during
    // the take. Without a window state only the stored walkthrough flag can be set.
    if (MainWindowState *state = m_env.windowState) {
        state->setSearchText(QString());
        state->setSearchFocused(false);
        state->setSharePopoverID(std::nullopt);
        state->setMovePopoverID(std::nullopt);
        state->setShowSettings(false);
        state->setShowSheet(false);
        state->setShowPermissionsWalkthrough(false);
        state->setPermissionsWalkthroughCompleted(true);
    } else {
        UserDefaults &defaults = m_env.defaults ? *m_env.defaults : UserDefaults::standard();
        defaults.setBool(kWalkthroughCompletedKey, true);
    }
    if (QWidget *sheet = m_env.recording->sheet())
        sheet->close();
    // What follows is for requests that target Ombrix itself. For any other target, the selection
    // and the active application are left alone here.
    if (!agent::agentRequestTargetsSelf(request, m_env.ownBundleIdentifier))
        return;
    if (m_env.library && m_env.selection) {
        m_env.library->reload();
        const auto hasVideo = [this](const library::RecordingMeta &meta) {
            return QFileInfo(m_env.library->screenMoviePath(meta)).isFile();
        };
        const std::optional<library::RecordingMeta> &selected = m_env.selection->selectedRecording();
        // A selected take with a video file stays selected. Otherwise the first one in library
        // order that has a video is taken, and if there is none the selection becomes empty.
        if (!selected || !hasVideo(*selected)) {
            std::optional<library::RecordingMeta> first;
            for (const library::RecordingMeta &meta : m_env.library->recordings()) {
                if (hasVideo(meta)) {
                    first = meta;
                    break;
                }
            }
            m_env.selection->setSelectedRecording(first);
        }
    }
    // Under virtual control Ombrix is not brought to the front here.
    if (!virtualControl)
        m_env.activateApplication(true);
}

QCoro::Task<void> MainWindowAgent::handleAgentRecordingRequestTask(AgentRequest request)
{
    // The object may be destroyed while this coroutine waits, so members may be used after a wait
    // only if this pointer is still set.
    QPointer<MainWindowAgent> self(this);
    const bool outside = !request.origin.isTool();
    if (outside) {
        // Another program may not hand over files, and records nothing unless the person agrees.
        if (request.actionPlanURL || request.voiceoverURL || request.scriptURL) {
            // Refused before readPlan() is reached, so a plan file named by another program is not
            // even opened.
            reply(request, QStringLiteral("Action plans, voiceovers and scripts need the command-line tool."));
            Q_EMIT requestHandled();
            co_return;
        }
        // One question at a time: a burst of links asks once.
        if (m_asking) {
            // Leaves m_asking as it is, because the flag belongs to the request being asked about.
            qCInfo(lcMainWindowAgent) << "refused an outside recording request while another one is asked about";
            reply(request, kBusyMessage);
            Q_EMIT requestHandled();
            co_return;
        }
    }
    // An outside request holds the question from here to the person's answer.
    struct Asking {
        // Weak, so a guard that unwinds after the agent was destroyed does not write to it.
        QPointer<MainWindowAgent> agent;
        // True only for an outside request and only until the first release. Without it, the
        // destructor at the end of a long take would clear the flag that a newer request has set
        // meanwhile.
        bool held = false;
        void release()
        {
            if (std::exchange(held, false) && agent)
                agent->m_asking = false;
        }
        ~Asking() { release(); }
    } asking { self, outside };
    // Set before the first wait, so a request that arrives while this one is suspended already
    // finds the question taken.
    if (outside)
        m_asking = true;
    const PlanReading plan = co_await readPlan(request);
    if (!self)
        co_return;
    if (plan.error) {
        reply(request, QStringLiteral("The action plan could not be read: ") + *plan.error);
        Q_EMIT requestHandled();
        co_return;
    }
    // A virtual request is drawn, without the permission check or the recorder. Any other goes to
    // runRealCapture(), which asks its own question once it knows the source.
    if (agent::isVirtualAgentRequest(request, plan.plan, m_env.ownBundleIdentifier)) {
        if (outside) {
            const bool allowed = co_await confirm(virtualConfirmationText(request));
            if (!self)
                co_return;
            // Released at the answer and not at the end, so another outside request can be asked
            // about while this take is drawn.
            asking.release();
            if (!allowed) {
                reply(request, QStringLiteral("The recording request was declined."));
                Q_EMIT requestHandled();
                co_return;
            }
        }
        auto drawing = runVirtualTake(std::move(request), plan.plan);
        co_await std::move(drawing);
    } else {
        // The callback refers to the guard in this coroutine's frame. That holds because the call
        // is awaited here, so the frame outlives it.
        co_await runRealCapture(std::move(request), plan.plan, [&asking] { asking.release(); });
    }
    // Both paths answer their own refusals and failures and then return, so the signal marks the
    // end and not success. After a real capture the export may still be to come, because
    // handOver() is not awaited.
    if (self)
        Q_EMIT requestHandled();
}

std::optional<QImage> MainWindowAgent::defaultMainWindowPicture() const
{
    // Pictures the window that holds the parent widget. Without a widget parent, with a window
    // that is too small or with a failed grab there is no picture, and recordVirtualSelfDemo()
    // uses a synthetic frame.
    auto *content = qobject_cast<QWidget *>(parent());
    if (!content)
        return std::nullopt;
    QWidget *window = content->window();
    // The window's content is pictured as drawn, also while covered or off screen.
    if (window->width() < kMinimumPictureWidth || window->height() < kMinimumPictureHeight)
        return std::nullopt;
    const QImage picture = window->grab().toImage();
    if (picture.isNull())
        return std::nullopt;
    return picture;
}

QCoro::Task<library::RecordingMeta> MainWindowAgent::recordVirtualSelfDemo(
    AgentRequest request, std::optional<agent::AgentActionPlan> plan, bool virtualControl)
{
    QPointer<MainWindowAgent> self(this);
    if (!m_env.library)
        throw agent::VirtualRecordingError(agent::VirtualRecordingError::Kind::snapshotFailed);
    agent::VirtualTakeOptions options;
    options.writer = m_env.virtualWriter;
    options.pixelRatio = m_env.virtualPixelRatio;
    // Zero or less means that no ratio was given: the primary screen's is used, or 1 when there is
    // no screen.
    if (options.pixelRatio <= 0)
        options.pixelRatio
            = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->devicePixelRatio() : 1;
    const QString title = agent::virtualTakeTitle(request.title);
    // A scripted scenario returns from here, before the application is activated or its window
    // pictured.
    if (agent::isSelfDemoScenario(request.scenario)) {
        auto drawing
            = agent::recordScriptedVirtualDemo(*m_env.library, std::move(request), std::move(plan), title, options);
        co_return co_await std::move(drawing);
    }

    m_env.activateApplication(!virtualControl);
    // The pause lets the changes made by prepareMainWindowForAgent() reach the screen before the
    // window is pictured.
    co_await sleep(kPictureSettleSeconds);
    // The task has to yield a take, so a vanished object ends it with an error instead of a plain
    // return.
    if (!self)
        throw agent::VirtualRecordingError(agent::VirtualRecordingError::Kind::snapshotFailed);
    QImage frame;
    const std::optional<library::RecordingMeta> &selected
        = m_env.selection ? m_env.selection->selectedRecording() : std::nullopt;
    // The window is pictured only when the selected take has its video on disk. Without such a
    // take, or without a picture, the frame stays null and the synthetic editor frame is drawn
    // below.
    if (selected && QFileInfo(m_env.library->screenMoviePath(*selected)).isFile()) {
        if (const std::optional<QImage> picture = m_env.pictureMainWindow())
            frame = agent::framedInWindowChrome(*picture, title);
    }
    if (frame.isNull())
        frame = agent::renderSyntheticEditorFrame(title, options.pixelRatio);
    auto writing = agent::recordStillFrameVirtualTake(
        *m_env.library, std::move(frame), title, agent::virtualTakeDuration(request.duration), options);
    co_return co_await std::move(writing);
}

QCoro::Task<void> MainWindowAgent::runVirtualTake(AgentRequest request, std::optional<agent::AgentActionPlan> plan)
{
    QPointer<MainWindowAgent> self(this);
    // Worked out before the plan is moved into the recording call, because the answer depends on
    // the plan.
    const bool virtualControl = agent::isVirtualAgentControl(request, plan);
    prepareMainWindowForAgent(request, virtualControl);
    std::optional<library::RecordingMeta> take;
    std::optional<QString> failure;
    try {
        auto recording = recordVirtualSelfDemo(request, std::move(plan), virtualControl);
        take = co_await std::move(recording);
    } catch (const Error &error) {
        // Only noted here and answered further down, after the check that this object still
        // exists.
        failure = error.userMessage();
    }
    if (!self)
        co_return;
    if (failure || !take) {
        clearFlow();
        reply(request, failure.value_or(QStringLiteral("Virtual agent recording could not be made.")));
        co_return;
    }
    qCInfo(lcMainWindowAgent).noquote() << "virtual agent take" << take->id.toString(QUuid::WithoutBraces)
                                        << "made:" << take->durationMs << "ms";
    if (m_env.selection)
        m_env.selection->setSelectedRecording(*take);
    // Awaited, unlike the hand-over after a real capture, so requestHandled() follows once this
    // export call has ended.
    auto exporting = m_export->prepareAndRun(std::move(request), std::move(*take),
        QStringLiteral("Virtual agent recording was created but could not be prepared for export."));
    co_await std::move(exporting);
}

// Runs one capture from the permission check over the source, the question, the start, the timed
// wait and the stop to the choice of the take. A refusal or failure is answered where it occurs.
// The callback is called only for an outside request, once the person has replied.
QCoro::Task<void> MainWindowAgent::runRealCapture(
    AgentRequest request, std::optional<agent::AgentActionPlan> plan, std::function<void()> answered)
{
    QPointer<MainWindowAgent> self(this);
    const bool outside = !request.origin.isTool();

    // Checked before the person is asked, so nobody is asked to allow a capture that lacks the
    // permission.
    const bool granted = co_await m_env.ensureScreenCapture();
    if (!self)
        co_return;
    if (!granted) {
        deepLink().beginPermissionSetupBypass();
        if (m_env.presentPermissionsWalkthrough)
            m_env.presentPermissionsWalkthrough();
        reply(request,
            QStringLiteral("Screen Recording permission is required before an agent can capture a Ombrix "
                           "recording."));
        co_return;
    }
    // m_capturing covers the time in which an agent's capture has begun but the recorder is not
    // busy yet, such as while the source of a tool's request is looked up.
    if (m_capturing || isBusy(m_env.recorderState().kind)) {
        reply(request, QStringLiteral("Ombrix is already recording."));
        co_return;
    }

    // The source of an outside request is found before the person is asked, so that the
    // question names what will really be recorded; nothing of the window changes first.
    std::optional<recording::RecordingSource> source;
    // Captures by reference, which holds because both uses await it in this frame. It answers a
    // failed lookup itself, so false only tells the caller to clean up and return.
    const auto resolve = [&]() -> QCoro::Task<bool> {
        try {
            source = co_await m_env.resolveSource(request);
        } catch (const Error &failure) {
            if (self)
                reply(request, failure.userMessage());
            co_return false;
        }
        if (!self)
            co_return false;
        if (!source) {
            reply(request, QStringLiteral("No matching recording source was available."));
            co_return false;
        }
        co_return true;
    };
    if (outside) {
        // Neither m_capturing nor the recording flow has been touched yet, so a failed lookup
        // needs no cleanup here.
        if (!co_await resolve())
            co_return;
        const bool allowed = co_await confirm(confirmationText(request, *source));
        if (!self)
            co_return;
        // Frees the question for the next outside request, whatever the answer was, before a
        // capture that may take long.
        answered();
        if (!allowed) {
            reply(request, QStringLiteral("The recording request was declined."));
            co_return;
        }
        // The answer may have taken a while.
        if (m_capturing || isBusy(m_env.recorderState().kind)) {
            reply(request, QStringLiteral("Ombrix is already recording."));
            co_return;
        }
    }

    const bool targetsSelf = agent::agentRequestTargetsSelf(request, m_env.ownBundleIdentifier);
    prepareMainWindowForAgent(request, agent::isVirtualAgentControl(request, plan));
    // The agent is attached before the recording starts, because the pending export is later
    // stored only in a flow that has one.
    m_env.recording->updateRecordingFlow(
        [&](RecordingFlow &flow) { flow.attachAgent(targetsSelf, agent::isVirtualAgentControl(request, plan)); });
    // From here on, an exit that leaves this object alive has to call release(). Otherwise every
    // later capture request would be told that Ombrix is already recording.
    m_capturing = true;
    const auto release = [this] { m_capturing = false; };

    // A tool's request is not confirmed, so its source is looked up only now, after the window was
    // prepared. A failed lookup therefore has to undo both the capture mark and the flow.
    if (!outside) {
        const bool found = co_await resolve();
        if (!self)
            co_return;
        if (!found) {
            release();
            clearFlow();
            co_return;
        }
    }
    // When Ombrix records itself, the take chosen by prepareMainWindowForAgent() stays selected so
    // that it is in the picture.
    if (!targetsSelf && m_env.selection)
        m_env.selection->clearSelection();
    m_env.recording->setRecordingFlowSource(*source);

    const bool virtualControl = agent::isVirtualAgentControl(request, plan);
    if (virtualControl && m_env.overlay)
        m_env.overlay->start(request, *source);
    // Wall time, because it is compared with a take's createdAt later on. The waits and deadlines
    // use nowMs() instead.
    const QDateTime startedAt = clock().wallNow();
    // Emptied before the start, so a take published by an earlier capture cannot pass for this
    // one.
    m_finishedTake.reset();
    co_await m_env.startRecorder(*source,
        agentRecordingOptions(
            virtualControl, agent::agentRequestTargetsSimulator(request), request.includeSystemAudio));
    if (!self)
        co_return;

    // The start is confirmed once the recorder records; a failed one says why.
    bool started = false;
    // The state is looked at every 0.1 s. Any state other than recording or failed keeps the wait
    // going until the deadline.
    const qint64 deadline = clock().nowMs() + qint64(kStartTimeoutSeconds * 1000);
    while (clock().nowMs() < deadline) {
        const RecorderState state = m_env.recorderState();
        if (state.kind == Kind::failed)
            break;
        if (state.kind == Kind::recording) {
            started = true;
            break;
        }
        co_await sleep(0.1);
        if (!self)
            co_return;
    }
    if (!started) {
        // A failed recorder's own message is passed on. A timeout, or a failure without a message,
        // gets the general sentence.
        const RecorderState state = m_env.recorderState();
        release();
        reply(request,
            state.kind == Kind::failed && !state.message.isEmpty() ? state.message
                                                                   : QStringLiteral("Recording did not start."));
        clearFlow();
        if (virtualControl && m_env.overlay)
            m_env.overlay->stop();
        co_return;
    }

    const agent::RequestPlanFile planFile { request.actionPlanURL, request.origin };
    if (request.actionPlanURL) {
        // The time is read before the worker starts, so a worker that is slow to begin does not
        // shift the stamp.
        auto stamping = runOnWorker([planFile, now = clock().wallNow()] { return planFile.stampStart(now); });
        co_await std::move(stamping);
        if (!self)
            co_return;
    }
    // The overlay was started before the recorder, so its clock begins again now that the recorder
    // is known to record.
    if (virtualControl && m_env.overlay)
        m_env.overlay->restartClock();

    // The capture's length: the request's duration; under virtual control until the plan's
    // runner is done (and 1.5 s more), within max(duration, 2) and at least min(that, 5).
    if (!virtualControl) {
        co_await sleep(request.duration);
    } else {
        const qint64 t0 = clock().nowMs();
        // A duration of 10 gives upper 10 and lower 5; 3 gives 3 for both; 0.5 gives 2 for both.
        // Where the two are equal, an early end of the plan cannot shorten the capture. With 10, a
        // plan done after 1 s adds its tail up to 2.5 s, and the capture still runs on to 5 s.
        const double upper = std::max(request.duration, 2.0);
        const double lower = std::min(upper, 5.0);
        const auto elapsed = [&] { return double(clock().nowMs() - t0) / 1000.0; };
        while (elapsed() < upper) {
            bool completed = false;
            if (request.actionPlanURL) {
                auto reading = runOnWorker([planFile] { return planFile.runnerCompleted(); });
                completed = co_await std::move(reading);
                if (!self)
                    co_return;
            }
            if (completed) {
                // The tail does not pass the upper limit: with upper at 10, a plan done at 6 s
                // gets the full 1.5 s and one done at 9.2 s gets 0.8 s.
                const double tail = std::min(std::max(upper - elapsed(), 0.0), 1.5);
                if (tail > 0)
                    co_await sleep(tail);
                break;
            }
            // The pause between two looks at the plan file. Without a plan, completed stays false
            // and the loop runs to the upper limit.
            co_await sleep(0.15);
            if (!self)
                co_return;
        }
        if (elapsed() < lower)
            co_await sleep(lower - elapsed());
    }
    if (!self)
        co_return;
    co_await m_env.stopRecorder();
    if (!self)
        co_return;
    // Only now, after the recorder has stopped, because recorderStateChanged() keeps the finished
    // take only while m_capturing is set.
    release();
    if (virtualControl && m_env.overlay)
        m_env.overlay->stop();

    // The take is the one the recorder published as finished; the library's newest take
    // (which may be an import or the person's own) only when none was published.
    std::optional<library::RecordingMeta> take = m_finishedTake;
    if (!take && m_env.library) {
        m_env.library->reload();
        const RecorderState state = m_env.recorderState();
        const QList<library::RecordingMeta> &takes = m_env.library->recordings();
        const std::optional<library::RecordingMeta> newest
            = takes.isEmpty() ? std::nullopt : std::optional(takes.first());
        // A take may be dated up to 2 s before the noted start and still count as this one: with a
        // start at 12:00:10, one from 12:00:08 is fresh and one from 12:00:07 is not.
        const bool fresh = newest && newest->createdAt >= startedAt.addMSecs(-2000);
        // An idle recorder lets the newest take through whatever its age. In any other state it
        // must be fresh, or the request is answered with an error.
        if (state.kind != Kind::idle && !fresh) {
            const QString message = state.kind == Kind::failed && !state.message.isEmpty()
                ? QStringLiteral("Recording did not finish cleanly: ") + state.message
                : QStringLiteral("Recording did not finish cleanly.");
            reply(request, message);
            clearFlow();
            co_return;
        }
        take = newest;
    }
    if (!take) {
        reply(request, QStringLiteral("Recording finished but no saved take was found."));
        co_return;
    }
    const agent::AgentExport::AgentRequest exportRequest = request;
    // The pending export decides who exports. handOver() and completeAgentRecording() both look
    // for it, and the one that finds it resets it, so the take is exported once.
    m_env.recording->updateRecordingFlow([&](RecordingFlow &flow) {
        if (flow.agent)
            flow.agent->pendingExport = recording::BasicPendingAgentExport<AgentRequest> { take->id, exportRequest };
    });
    // Comes after the pending export is stored, so a call of completeAgentRecording() for the
    // newly shown take already finds it.
    if (m_env.selection)
        m_env.selection->setSelectedRecording(*take);
    if (!virtualControl)
        m_env.activateApplication(true);
    auto handing = handOver(request, *take);
    Q_UNUSED(handing);
}

QCoro::Task<void> MainWindowAgent::handOver(AgentRequest request, library::RecordingMeta take)
{
    QPointer<MainWindowAgent> self(this);
    // Leaves the editor time to open the take and claim the export through
    // completeAgentRecording(). What follows is the fallback for when that has not happened.
    co_await sleep(kHandOverSeconds);
    if (!self)
        co_return;
    const recording::BasicPendingAgentExport<AgentRequest> pending { take.id, request };
    const std::optional<RecordingFlow> &flow = m_env.recording->activeRecording();
    // An empty pending export differs from this one too. A cleared flow, an export already claimed
    // and one for another take or request all end here.
    if (!flow || !flow->agent || flow->agent->pendingExport != pending)
        co_return;
    // Reset before the export is awaited, so an editor that reports the take meanwhile does not
    // start a second one.
    m_env.recording->updateRecordingFlow([](RecordingFlow &edited) { edited.agent->pendingExport.reset(); });
    co_await m_export->prepareAndRun(std::move(request), std::move(take),
        QStringLiteral("Recording finished but the editor state could not be prepared for export."));
}

void MainWindowAgent::recorderStateChanged(const RecorderState &state)
{
    // Takes finished while no agent captures are ignored. A finished state without a take leaves
    // the earlier value in place.
    if (m_capturing && state.kind == Kind::finished && state.meta)
        m_finishedTake = state.meta;
}

void MainWindowAgent::completeAgentRecording(editor::EditorState *state, const library::RecordingMeta &meta)
{
    if (!state)
        return;
    const std::optional<RecordingFlow> &flow = m_env.recording->activeRecording();
    if (!flow)
        return;
    // Adding to an existing take goes first: a new recording is started, with the kind of source
    // this take was made from as the preferred one, and no export is looked at. Kinds other than
    // window and application count as a display.
    if (m_env.recording->attachPendingAppendTarget(state, meta.id)) {
        m_env.recording->deepLinkPreferredKind = [&] {
            switch (state->sourceKind()) {
            case model::RecordingSourceKind::window:
                return recording::RecordingSourceKind::window;
            case model::RecordingSourceKind::application:
                return recording::RecordingSourceKind::application;
            default:
                return recording::RecordingSourceKind::display;
            }
        }();
        m_env.recording->startNewRecording();
        return;
    }
    // The ids have to match, because the editor may report another take while an export is
    // pending.
    if (!flow->agent || !flow->agent->pendingExport || flow->agent->pendingExport->recordingID != meta.id)
        return;
    // Copied before the reset below, which destroys the pending export that holds the request.
    const AgentRequest request = flow->agent->pendingExport->request;
    m_env.recording->updateRecordingFlow([](RecordingFlow &edited) { edited.agent->pendingExport.reset(); });
    // Exports from the live editor state, where handOver() has only the take's description to
    // start from.
    auto running = m_export->runAgentExport(request, state, meta);
    Q_UNUSED(running);
}

} // namespace ombrix::mainwindow
