// Virtual agent takes: the scripted demo and the still take written into the library, and
// the main window's road for a request aimed at Ombrix itself, up to the export's reply.
#include "MediaFixtures.h"
#include "TempHome.h"

#include "agent/VirtualAgentRecording.h"
#include "agent/VirtualDemoScreens.h"
#include "editor/state/EditorState.h"
#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "foundation/UserDefaults.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingSelectionStore.h"
#include "mainwindow/MainWindowAgent.h"
#include "mainwindow/MainWindowRecording.h"
#include "mainwindow/MainWindowState.h"
#include "media/FrameExtractor.h"
#include "media/MediaError.h"
#include "media/MediaProbe.h"
#include "recording/ui/RecordingControlPanel.h"
#include "services/ToastCenter.h"

#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

using namespace ombrix;
using exporting::ExportController;
using mainwindow::MainWindowAgent;
using State = capture::ScreenRecorder::State;

namespace {

// Exercises virtual agent takes at two levels, against a real recording library in a temporary
// home. The first fixture calls the take writers directly and inspects the movie they leave. The
// second drives the main window's agent on a virtual clock, with callbacks that only note what was
// asked, so a request runs up to the export's reply without a recorder or a render. There a test
// fills the request and the writer, makes the agent, runs it, and then reads the replies, the
// exported take's id and the library. Both fixtures share a writer whose encoder refuses to open.
agent::StillFrameWriteOptions refusingWriter()
{
    agent::StillFrameWriteOptions options;
    // The return type is spelled out because a body that only throws would deduce void, which does
    // not fit a hook that hands back an encoder.
    options.openEncoder = [](const media::VideoEncoderSettings &) -> std::unique_ptr<media::Encoder> {
        throw media::MediaError(media::MediaError::Kind::Encode, QStringLiteral("refused"));
    };
    return options;
}

// Counts the packets of the first video stream by letting ffprobe read the file through; the
// output flags leave a bare number. Without ffprobe, or with output that is no number, toInt gives
// 0, so the caller's expectation fails instead of passing by chance.
int packetCount(const QString &path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
        { "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries", "stream=nb_read_packets", "-of",
            "default=nw=1:nk=1", path });
    probe.waitForFinished(60000);
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toInt();
}

class MediaVirtualAgentTake : public ::testing::Test {
public:
    MediaVirtualAgentTake()
    {
        library::RecordingLibrary::Options options;
        options.root = home.dataHome() + QStringLiteral("/Ombrix/Recordings");
        options.toasts = &toasts;
        library = std::make_unique<library::RecordingLibrary>(options);
    }
    // Lists the folders on disk rather than the library's own entries, so a folder left behind by
    // a failed write shows up even if no take was registered for it.
    QStringList takeFolders() const { return QDir(library->rootPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }
    // Runs the event loop until the task ends and hands back its result. An exception from the
    // task comes out here, which the catch blocks of the failure test depend on.
    template <typename T> T wait(QCoro::Task<T> task) { return ombrix::waitFor(std::move(task)); }

    test::TempHome home;
    app::ToastCenter toasts;
    // Declared last so that it is destroyed first, while the toasts it points to and the temporary
    // home still exist.
    std::unique_ptr<library::RecordingLibrary> library;
};

class UiVirtualAgentTake : public ::testing::Test {
public:
    UiVirtualAgentTake()
    {
        library::RecordingLibrary::Options options;
        options.root = home.dataHome() + QStringLiteral("/Ombrix/Recordings");
        options.toasts = &toasts;
        // The library and the agent share this clock, so their time moves only when run() steps
        // it.
        options.clock = &clock;
        library = std::make_unique<library::RecordingLibrary>(options);
        window.setCentralWidget(new QLabel(QStringLiteral("Ombrix"), &window));
        window.resize(640, 400);
        mainwindow::MainWindowRecording::Environment env;
        env.library = library.get();
        env.selection = &selection;
        env.controlPanel = &panel;
        env.defaults = &defaults;
        env.hideFaceCameraPanel = [] {};
        env.openMainWindow = [](bool) {};
        // The sheet callback answers with a null widget: nothing is put on screen and no choice is
        // ever made through it.
        env.presentSheet
            = [](QWidget *, recording::RecordingSourceKind, auto, auto) { return static_cast<QWidget *>(nullptr); };
        // Owned by the window. The window is declared after the library, selection, defaults and
        // panel that the environment points to, so this object goes before they do.
        recording = new mainwindow::MainWindowRecording(env, &window);
        request.duration = 3;
        request.origin = agent::RequestOrigin::tool(home.path());
    }
    ~UiVirtualAgentTake() override
    {
        // The agent goes first, while the fixture members its callbacks capture are alive.
        // Deleting it also takes it off its parent, so the window does not delete it again. A null
        // pointer, as the looping test leaves it, is fine here.
        delete agent;
        panel.hide();
    }

    // A take of the person's own with a movie, selected in the window.
    library::RecordingMeta selectOwnTake()
    {
        library::RecordingMeta meta;
        meta.id = QUuid::createUuid();
        meta.createdAt = clock.wallNow();
        meta.durationMs = 1000;
        library->saveMeta(meta);
        // The case without a selected take with a video gets the editor still instead of the
        // window's picture, so a real movie is written before the take is selected.
        test::writeCounterMovie(library->screenMoviePath(meta), {});
        selection.setSelectedRecording(meta);
        return meta;
    }

    // Builds the agent over the fixture's state. The writer is read here, so a test that wants a
    // refusing encoder sets it before this call. The pointer is overwritten, so an earlier agent
    // has to be deleted before making another.
    MainWindowAgent &makeAgent(QObject *parent)
    {
        MainWindowAgent::Environment env;
        env.library = library.get();
        env.selection = &selection;
        env.recording = recording;
        env.clock = &clock;
        env.defaults = &defaults;
        env.windowState = &windowState;
        env.ownBundleIdentifier = QStringLiteral("ombrix");
        // At a ratio of 1 the frames measure the same in pixels as in points, which the expected
        // sizes below count on.
        env.virtualPixelRatio = 1;
        env.virtualWriter = writer;
        env.recorderState = [] { return State::idle(); };
        env.startRecorder = [this](recording::RecordingSource, recording::RecordingOptions) -> QCoro::Task<void> {
            ++starts;
            co_return;
        };
        env.stopRecorder = []() -> QCoro::Task<void> { co_return; };
        // Refuses as well as counts: a virtual take that asked for capture permission would be
        // turned down, and the counter would show it.
        env.ensureScreenCapture = [this]() -> QCoro::Task<bool> {
            ++permissionChecks;
            co_return false;
        };
        env.activateApplication = [this](bool activate) { activations << activate; };
        env.exportEnvironment.replyError = [this](const QString &message) { replies << message; };
        // Successes and errors go into the same list, so run() can stop at either. A success reads
        // as kind, path and title parted by spaces; without a title it ends in a space.
        env.exportEnvironment.replyExportURL = [this](const QUrl &url, const QString &kind, const auto &title) {
            replies << kind + QLatin1Char(' ') + url.toLocalFile() + QLatin1Char(' ') + title.value_or(QString());
        };
        env.exportEnvironment.startExport = [this](ExportController &controller, const editor::EditorState &state) {
            exportedTake = state.recordingID();
            // The job completes as soon as it runs and writes nothing to the path, so the reply
            // names a file that was never rendered.
            controller.enqueue(QStringLiteral("Web 1080p"), {}, exporting::ExportTask::Kind::exportFile("Web 1080p"),
                [controller = &controller, file = exported](
                    QUuid id, std::stop_token, exporting::ExportProgressReporter) -> QCoro::Task<void> {
                    controller->completeTask(
                        id, exporting::ExportTask::SuccessOutcome::file(QUrl::fromLocalFile(file)));
                    co_return;
                });
        };
        agent = new MainWindowAgent(env, parent);
        return *agent;
    }

    // Drives the request to its end and then goes on stepping, since the reply may come after the
    // task has returned. It stops at the first reply or after extraSeconds of virtual time: 30 s
    // in steps of 10 ms is at most 3000 steps, each sleeping at least 1 ms of real time.
    void run(double extraSeconds = 30)
    {
        // The short real sleep gives work on other threads a chance to run; without it virtual
        // time could run out long before such work is done.
        const auto step = [this] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            QThread::msleep(1);
            clock.advance(Milliseconds(10));
        };
        driveUntilDone(agent->handleAgentRecordingRequestTask(request), step);
        const qint64 until = clock.nowMs() + qint64(extraSeconds * 1000);
        while (clock.nowMs() < until && replies.isEmpty())
            step();
    }

    // Gives the first take whose id is not the one passed in. The default null id rules out
    // nothing, so a test without a take of its own can leave it off.
    std::optional<library::RecordingMeta> virtualTake(const QUuid &other = {}) const
    {
        for (const library::RecordingMeta &meta : library->recordings()) {
            if (meta.id != other)
                return meta;
        }
        return std::nullopt;
    }

    // Members are built in this order: the defaults and the export path need home, the window
    // state needs the defaults, and the panel needs the clock. Moving one above what it uses would
    // hand it an object not yet built.
    test::TempHome home;
    UserDefaults defaults { home.path() + QStringLiteral("/Ombrix.conf") };
    app::ToastCenter toasts;
    VirtualClock clock { 0, QDateTime::currentDateTimeUtc() };
    std::unique_ptr<library::RecordingLibrary> library;
    library::RecordingSelectionStore selection;
    mainwindow::MainWindowState windowState { &defaults };
    recording::RecordingControlPanel panel { &clock };
    QMainWindow window;
    mainwindow::MainWindowRecording *recording = nullptr;
    MainWindowAgent *agent = nullptr;
    MainWindowAgent::AgentRequest request;
    agent::StillFrameWriteOptions writer;
    int starts = 0, permissionChecks = 0;
    QList<bool> activations;
    QStringList replies;
    QUuid exportedTake;
    QString exported = home.path() + QStringLiteral("/export.mp4");
};

} // namespace

TEST_F(MediaVirtualAgentTake, TheScriptedDemoLastsAtLeastASecondAndIsAWindowTakeWithoutPointer)
{
    agent::KovaDeepLink::AgentRecordingRequest request;
    request.duration = 0.3;
    // A plan that cannot be read is no error: the demo keeps its own timings.
    request.actionPlanURL = QUrl::fromLocalFile(home.path() + QStringLiteral("/missing.json"));
    // The title is blank apart from white space, so the default, Ombrix agent demo, is expected in
    // the meta.
    const library::RecordingMeta meta = wait(agent::recordScriptedVirtualDemo(
        *library, request, std::nullopt, agent::virtualTakeTitle(QStringLiteral("  \n"))));
    EXPECT_EQ(meta.durationMs, 1000);
    EXPECT_EQ(meta.fps, 30);
    EXPECT_EQ(meta.sourceKind, QStringLiteral("window"));
    EXPECT_EQ(meta.sourceTitle, QStringLiteral("Ombrix agent demo"));
    EXPECT_FALSE(meta.hasCursor || meta.hasSystemAudio || meta.hasWebcam || meta.hasMicrophone);
    // The 1280 × 760 screen inside its window frame: 1280 + 56 = 1336 and 760 + 98 = 858.
    EXPECT_EQ(QSize(meta.displayWidth, meta.displayHeight), QSize(1336, 858));
    const QString movie = library->screenMoviePath(meta);
    // One second at 30 frames a second is 30 frames, plus one at the end time, which makes 31.
    EXPECT_EQ(packetCount(movie), 31);
    const std::optional<media::MediaInfo> info = media::MediaProbe::probe(movie);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->hasAudio);
    EXPECT_EQ(info->naturalSize, QSize(1336, 858));
    // The take is in the library with its meta, and its folder holds the video and the meta only.
    ASSERT_TRUE(library->recording(meta.id));
    EXPECT_EQ(QDir(library->takeFolder(meta.id)).entryList(QDir::Files),
        (QStringList { QStringLiteral("meta.json"), QStringLiteral("screen.mp4") }));
}

TEST_F(MediaVirtualAgentTake, AStillTakeKeepsItsOddSizeInTheMetaAndAFailureLeavesNoFolder)
{
    QImage picture(1335, 857, QImage::Format_RGB32);
    picture.fill(QColor(30, 120, 200));
    const library::RecordingMeta meta
        = wait(agent::recordStillFrameVirtualTake(*library, picture, QStringLiteral("Still"), 18));
    EXPECT_EQ(meta.durationMs, 18000);
    EXPECT_EQ(QSize(meta.displayWidth, meta.displayHeight), QSize(1335, 857));
    EXPECT_EQ(packetCount(library->screenMoviePath(meta)), 541);
    // Half a second before the end of an 18 s take, so the picture must still be there late in the
    // movie.
    const QImage frame = media::FrameExtractor::extract(library->screenMoviePath(meta), 17.5);
    // Only the video loses the odd pixel of each side, 1335 to 1334 and 857 to 856; the meta above
    // keeps the picture's own size.
    EXPECT_EQ(frame.size(), QSize(1334, 856));
    // The encoding is lossy, so the blue channel may be up to 23 away from the 200 that was
    // painted.
    EXPECT_LT(std::abs(frame.pixelColor(600, 400).blue() - 200), 24);

    // Taken after the good take, so its folder is in the list and both failures have to leave
    // exactly that one.
    const QStringList before = takeFolders();
    agent::VirtualTakeOptions failing;
    failing.writer = refusingWriter();
    try {
        // The encoder hook throws a MediaError, yet the caller must see the writer's own error
        // type with code 2 and a sentence fit for the user.
        wait(agent::recordStillFrameVirtualTake(*library, picture, QStringLiteral("Still"), 2, failing));
        ADD_FAILURE() << "no error";
    } catch (const agent::StillFrameVideoWriterError &error) {
        EXPECT_EQ(error.errorCode(), 2);
        EXPECT_EQ(error.userMessage(), QStringLiteral("Could not prepare the virtual video writer."));
    }
    try {
        // The default options are used here, so the null picture alone is the cause of this error.
        wait(agent::recordStillFrameVirtualTake(*library, QImage(), QStringLiteral("Still"), 2));
        ADD_FAILURE() << "no error";
    } catch (const agent::VirtualRecordingError &error) {
        EXPECT_EQ(error.errorCode(), 1);
        EXPECT_EQ(error.errorDomain(), QStringLiteral("KovaAgentVirtualRecording"));
        EXPECT_EQ(error.userMessage(), QStringLiteral("Could not snapshot the Ombrix window for virtual composition."));
    }
    EXPECT_EQ(takeFolders(), before);
    EXPECT_EQ(library->recordings().size(), 1);
}

TEST_F(UiVirtualAgentTake, ASelfDemoIsDrawnAndExportedWithoutTheCaptureChecks)
{
    // Search, settings and sheet are all set beforehand; otherwise the checks for a clean window
    // at the end would pass without anything being reset.
    windowState.setSearchText(QStringLiteral("demo"));
    windowState.setShowSettings(true);
    windowState.setShowSheet(true);
    // The spaces and capitals are deliberate: the scenario has to be recognised regardless of
    // them, and the title must come out trimmed in the reply.
    request.scenario = QStringLiteral(" Ombrix-Self-Demo ");
    request.title = QStringLiteral("  Launch tour ");
    makeAgent(&window);
    run();
    const std::optional<library::RecordingMeta> take = virtualTake();
    ASSERT_TRUE(take);
    EXPECT_EQ(replies, QStringList { QStringLiteral("web1080 ") + exported + QStringLiteral(" Launch tour") });
    EXPECT_EQ(exportedTake, take->id);
    EXPECT_EQ(take->durationMs, 3000);
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(permissionChecks, 0);
    ASSERT_TRUE(selection.selectedRecording());
    EXPECT_EQ(selection.selectedRecording()->id, take->id);
    // The window was put in a clean state first.
    EXPECT_TRUE(windowState.searchText().isEmpty());
    EXPECT_FALSE(windowState.showSettings());
    EXPECT_FALSE(windowState.showSheet());
    EXPECT_TRUE(windowState.permissionsWalkthroughCompleted());
}

TEST_F(UiVirtualAgentTake, VirtualControlOfOmbrixPicturesTheWindowOrFallsBackToTheEditorStill)
{
    struct Case {
        const char *name;
        QSize window;
        bool ownTake;
        QSize framed; // the take's first frame
    };
    const Case cases[] = {
        // The grab of the window's content, framed: 56 wider and 98 higher.
        { "a window with a take selected", { 640, 400 }, true, { 696, 498 } },
        { "a window under 320 × 240", { 300, 200 }, true, { 1336, 858 } },
        { "no take with a video selected", { 640, 400 }, false, { 1336, 858 } },
    };
    for (const Case &c : cases) {
        QWidget content;
        content.resize(c.window);
        library->reload();
        // The library outlives each case, so the takes of the case before are removed; otherwise
        // virtualTake could return one of those.
        for (const library::RecordingMeta &meta : library->recordings())
            library->deleteRecording(meta);
        selection.clearSelection();
        const std::optional<library::RecordingMeta> own = c.ownTake ? std::optional(selectOwnTake()) : std::nullopt;
        replies.clear();
        activations.clear();
        // This also wipes the origin and duration set by the fixture's constructor, so both are
        // given again below.
        request = {};
        request.duration = 0.3;
        request.controlMode = QStringLiteral("virtual");
        request.appName = QStringLiteral("Ombrix");
        request.origin = agent::RequestOrigin::tool(home.path());
        makeAgent(&content);
        run();
        // The person's own take is in the library too, so its id is ruled out to find the one the
        // agent wrote.
        const std::optional<library::RecordingMeta> take = virtualTake(own ? own->id : QUuid());
        ASSERT_TRUE(take) << c.name;
        EXPECT_EQ(replies.size(), 1) << c.name;
        EXPECT_TRUE(replies.value(0).startsWith(QStringLiteral("web1080 "))) << c.name;
        EXPECT_EQ(take->durationMs, 1000) << c.name;
        EXPECT_EQ(QSize(take->displayWidth, take->displayHeight), c.framed) << c.name;
        // Under virtual control the application is raised, never activated.
        EXPECT_EQ(activations, QList<bool> { false }) << c.name;
        // The agent is a child of this case's content widget, which dies at the end of the pass.
        // Deleting it now and clearing the pointer keeps the fixture's destructor from deleting it
        // a second time.
        delete agent;
        agent = nullptr;
    }
}

TEST_F(UiVirtualAgentTake, AFailingWriterRepliesItsMessageAndLeavesNoTake)
{
    // Has to come before makeAgent, which reads the writer.
    writer = refusingWriter();
    request.scenario = QStringLiteral("kova-self-demo");
    makeAgent(&window);
    run();
    // Comparing the whole list also proves that no second reply, such as an export's, follows the
    // error.
    EXPECT_EQ(replies, QStringList { QStringLiteral("Could not prepare the virtual video writer.") });
    EXPECT_TRUE(library->recordings().isEmpty());
    // The library's list could be empty while a half-written folder remains, so the disk is
    // checked as well.
    EXPECT_TRUE(QDir(library->rootPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_FALSE(recording->activeRecording());
}
