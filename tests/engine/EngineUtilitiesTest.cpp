// The engine's utilities: the bounded wait, the serial queue, the failure text and the
// analytics properties of a take.
#include "EngineFixture.h"

#include "capture/RecordingSourceKind.h"
#include "capture/ScreenRecorder.h"
#include "capture/SerialQueue.h"
#include "capture/TakeDiskSync.h"
#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "foundation/Logging.h"
#include "services/AppAnalytics.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::test;
using app::AppAnalytics;
using capture::ScreenRecorder;

namespace {

// The flag is shared because the operation may outlive the wait that started it. It turns true
// only after the gate has let the operation through.
QCoro::Task<void> operationAtGate(std::shared_ptr<Gate> gate, std::shared_ptr<bool> finished)
{
    auto awaited = passGate(gate);
    co_await std::move(awaited);
    *finished = true;
}

// The co_return after the throw is never reached, but it makes this function a coroutine. The
// error is therefore kept in the task and appears where the task is awaited, not at the call.
QCoro::Task<void> failingOperation()
{
    throw Error(QStringLiteral("the operation failed"));
    co_return;
}

// Runs withTimeout in a task of its own and tells when it has returned.
struct BoundedWait {
    // The task starts running in the constructor and returns here at its first suspension, so the
    // limit counts from construction. The clock is held by reference and must outlive the wait.
    BoundedWait(Clock &clock, Milliseconds limit, std::function<QCoro::Task<void>()> operation)
    {
        auto returned = m_returned;
        m_task = run(clock, limit, std::move(operation), returned);
    }
    // Events are processed first, since a coroutine waiting for a QFuture is resumed through the
    // event loop; the flag alone could lag behind.
    bool returned()
    {
        QCoreApplication::processEvents();
        return *m_returned;
    }

private:
    // Static, with the flag passed as a shared pointer, so the coroutine does not depend on the
    // BoundedWait object. The flag is set only if withTimeout() comes back without an error.
    static QCoro::Task<void> run(
        Clock &clock, Milliseconds limit, std::function<QCoro::Task<void>()> operation, std::shared_ptr<bool> returned)
    {
        auto awaited = ScreenRecorder::withTimeout(clock, limit, std::move(operation));
        co_await std::move(awaited);
        *returned = true;
    }
    std::shared_ptr<bool> m_returned = std::make_shared<bool>(false);
    QCoro::Task<void> m_task;
};

} // namespace

TEST(EngineBoundedWait, ReturnsWhenTheOperationEndsOrTheLimitPassesWhicheverIsFirst)
{
    // An operation that ends after 1 s, limit 4 s: back after 1 s, the timer dropped.
    {
        VirtualClock clock;
        auto gate = std::make_shared<Gate>();
        auto finished = std::make_shared<bool>(false);
        // This opens the gate at 1000 ms, well before the limit at 4000 ms. At 999 ms neither is
        // due, and one more millisecond lets the operation end.
        clock.schedule(Milliseconds(1000), [gate] { gate->open(); });
        BoundedWait wait(clock, Milliseconds(4000), [gate, finished] { return operationAtGate(gate, finished); });
        clock.advance(Milliseconds(999));
        EXPECT_FALSE(wait.returned());
        clock.advance(Milliseconds(1));
        // Polled and not asked once: after the gate opens, the operation and then the wait have to
        // be resumed, which may take several turns of the event loop.
        EXPECT_TRUE(waitUntil([&] { return wait.returned(); }));
        EXPECT_TRUE(*finished);
        // The virtual clock has reached only 1000 ms, so a timer of the limit that was still
        // waiting would be counted here.
        EXPECT_EQ(clock.pendingCount(), 0);
    }
    // An operation that never ends, limit 4 s: back after 4 s; it keeps running and
    // may still end later.
    {
        VirtualClock clock;
        auto gate = std::make_shared<Gate>();
        auto finished = std::make_shared<bool>(false);
        BoundedWait wait(clock, Milliseconds(4000), [gate, finished] { return operationAtGate(gate, finished); });
        // The gate stays closed throughout, so it is the limit that ends the wait: nothing at 3999
        // ms, back at 4000 ms.
        clock.advance(Milliseconds(3999));
        EXPECT_FALSE(wait.returned());
        clock.advance(Milliseconds(1));
        EXPECT_TRUE(wait.returned());
        EXPECT_FALSE(*finished);
        // Opened after the wait has returned. That the flag still turns true shows that the time
        // limit left the operation alone and did not destroy it.
        gate->open();
        EXPECT_TRUE(waitUntil([&] { return *finished; }));
    }
    // A limit of 0 returns at the first turn of the clock.
    {
        VirtualClock clock;
        auto gate = std::make_shared<Gate>();
        auto finished = std::make_shared<bool>(false);
        BoundedWait wait(clock, Milliseconds(0), [gate, finished] { return operationAtGate(gate, finished); });
        // Advancing by nothing still runs what is already due, and a limit of 0 is due at once.
        clock.advance(Milliseconds(0));
        EXPECT_TRUE(wait.returned());
    }
    // An operation that is done at once, or that throws, returns without the clock.
    {
        VirtualClock clock;
        // A null gate lets the operation finish without suspending, so the wait is over without
        // the clock moving.
        BoundedWait done(clock, Milliseconds(4000), [] { return operationAtGate(nullptr, std::make_shared<bool>()); });
        EXPECT_TRUE(done.returned());
        BoundedWait thrown(clock, Milliseconds(4000), [] { return failingOperation(); });
        // The flag is set after the await in run(), so true here also shows that withTimeout() did
        // not pass the operation's error on.
        EXPECT_TRUE(thrown.returned());
        EXPECT_EQ(clock.pendingCount(), 0);
    }
}

// A job that throws is logged with the queue's name, and the queue goes on.
TEST(EngineSerialQueue, AThrowingJobIsLoggedAndTheNextOneRuns)
{
    logging::LogCapture log;
    capture::SerialQueue queue(QStringLiteral("test.recorder"));
    queue.post([] { throw Error(QStringLiteral("the writer is gone")); });
    // Jobs run one after another, so when this result is there the throwing job has already been
    // dealt with and its log line can be checked without more waiting.
    QFuture<int> after = queue.run([] { return 7; });
    after.waitForFinished();
    EXPECT_EQ(after.result(), 7);
    EXPECT_TRUE(
        log.lines().contains(QStringLiteral("[Ombrix.Capture] a job on test.recorder failed: the writer is gone")))
        << log.lines().join(QLatin1Char('\n')).toStdString();
}

// A take's disk sync goes over whatever its folder holds by the interval — a file made
// after the start, a pipe that must neither block a round nor count as a failure — and
// its last round comes after what was posted to it.
TEST(EngineTakeDiskSync, RoundsCoverTheFolderAndTheLastComesAfterWhatWasPosted)
{
    logging::LogCapture log;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Opening a pipe for reading normally blocks until somebody opens the other end, and nobody
    // does here. It is made before the sync starts, so it is in the folder from the first round
    // on.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.filePath(QStringLiteral("pipe"))).constData(), 0600), 0);
    capture::TakeDiskSync sync(folder.path(), Milliseconds(10), QStringLiteral("test.recorder.disk"));
    // Created when the sync already exists, so a list of files taken only at the start would miss
    // it. It also stays open for writing while the rounds go on, as a recording does.
    QFile screen(folder.filePath(QStringLiteral("screen.mp4")));
    ASSERT_TRUE(screen.open(QIODevice::WriteOnly));
    screen.write(QByteArray(64 * 1024, 'x'));
    // Moves the bytes from QFile's own buffer to the system; until then there would be nothing of
    // them to sync.
    screen.flush();
    // Atomic because the job may run on another thread than the one that reads the flag. It is
    // declared after the sync, so the job has to be done before the test ends, which waiting for
    // finish() below ensures.
    std::atomic<bool> posted { false };
    sync.post([&posted] { posted = true; });
    // Stops at three rounds or after 500 pauses of 10 ms, about five seconds, so a sync that hangs
    // on the pipe fails the check below and does not stall the loop.
    for (int i = 0; i < 500 && sync.rounds() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(sync.rounds(), 3);

    QFuture<void> finished = sync.finish();
    finished.waitForFinished();
    // The job was posted before finish(), so it must have run by the time that future is finished.
    EXPECT_TRUE(posted);
    const qint64 rounds = sync.rounds();
    // Six intervals of 10 ms pass here. An unchanged count shows that the rounds have really
    // ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(sync.rounds(), rounds);
    EXPECT_FALSE(log.lines().join(QLatin1Char('\n')).contains(QStringLiteral("could not be put on the disk")))
        << log.lines().join(QLatin1Char('\n')).toStdString();
}

// The text is the description followed by domain and code in brackets. A cause adds its domain and
// code but not its own description, so "u" does not appear.
TEST(EngineErrorText, DescriptionDomainCodeAndCause)
{
    const AppAnalytics::ErrorInfo plain { QStringLiteral("D"), 7, QStringLiteral("X"), nullptr };
    EXPECT_EQ(ScreenRecorder::errorText(plain), QStringLiteral("X (D 7)"));
    const AppAnalytics::ErrorInfo caused
        = plain.withUnderlying({ QStringLiteral("U"), -1, QStringLiteral("u"), nullptr });
    EXPECT_EQ(ScreenRecorder::errorText(caused), QStringLiteral("X (D 7) underlying: U -1"));
    // Without a domain the text is the bare description: the code 3 is left out, and so is the
    // cause, although there is one.
    const AppAnalytics::ErrorInfo noDomain
        = AppAnalytics::ErrorInfo { {}, 3, QStringLiteral("X"), nullptr }.withUnderlying(
            { QStringLiteral("U"), -1, QStringLiteral("u"), nullptr });
    EXPECT_EQ(ScreenRecorder::errorText(noDomain), QStringLiteral("X"));
}

TEST(EngineAnalyticsProperties, TheTableOfATakesProperties)
{
    using Props = AppAnalytics::Properties;
    recording::RecordingOptions options;
    options.includeSystemAudio = true;

    library::RecordingMeta window;
    window.sourceKind = QStringLiteral("window");
    window.fps = 30;
    // 45 seconds fall into the "30s_1m" bucket expected below.
    window.durationMs = 45'000;
    window.hasSystemAudio = true;
    window.hasCursor = true;
    window.preferredCursorVisualStyle = QStringLiteral("touch");

    // The pointer style differs from the "touch" of the metadata, so the expected value tells
    // which of the two was used.
    recording::RecordingOptions styled = options;
    styled.preferredCursorVisualStyle = QStringLiteral("pointer");
    styled.preferredCursorClickAnimationStyle = QStringLiteral("pulse");

    // These four come from the options alone and are expected in each row. Only system audio was
    // switched on; the cursor flag is true in options that were never changed.
    const Props flags {
        { "include_system_audio", true },
        { "include_webcam", false },
        { "include_microphone", false },
        { "show_system_cursor", true },
    };
    // Starts from a copy of the flags, and a key given in extra replaces one of the same name.
    const auto with = [&](Props extra) {
        Props p = flags;
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            p.insert(it.key(), it.value());
        return p;
    };
    const Props completedWindow = with({ { "source_kind", "window" }, { "fps", 30 }, { "cursor_visual_style", "touch" },
        { "duration_bucket", "30s_1m" }, { "has_system_audio", true }, { "has_webcam", false },
        { "has_microphone", false }, { "has_cursor", true } });

    const struct {
        const char *name;
        std::optional<recording::RecordingSourceKind> kind;
        std::optional<library::RecordingMeta> meta;
        recording::RecordingOptions options;
        // Empty and 0 mean different things. With no value the rate comes from the metadata, as in
        // the completed window take with its 30; with 0 no "fps" is sent, even in the last row,
        // whose metadata has a rate.
        std::optional<int> frameRate;
        Props expected;
    } cases[] = {
        { "cancelled while starting", std::nullopt, std::nullopt, options, 0, with({ { "source_kind", "unknown" } }) },
        { "start request", recording::RecordingSourceKind::display, std::nullopt, styled, 60,
            with({ { "source_kind", "display" }, { "fps", 60 }, { "cursor_visual_style", "pointer" },
                { "cursor_click_style", "pulse" } }) },
        { "completed window take", std::nullopt, window, options, std::nullopt, completedWindow },
        { "the options' look wins", std::nullopt, window, styled, std::nullopt,
            [&] {
                Props p = completedWindow;
                // Both styles come from the options here: the cursor style replaces the "touch" of
                // the metadata, and the click style is added, since the metadata has none.
                p.insert("cursor_visual_style", "pointer");
                p.insert("cursor_click_style", "pulse");
                return p;
            }() },
        { "the source wins over the metadata", recording::RecordingSourceKind::application, window, options, 0,
            [&] {
                Props p = completedWindow;
                // The kind passed in replaces the "window" of the metadata. The frame rate of this
                // row is 0, so "fps" goes as well.
                p.insert("source_kind", "application");
                p.remove("fps");
                return p;
            }() },
    };
    for (const auto &c : cases) {
        const Props actual = ScreenRecorder::recordingAnalyticsProperties(c.kind, c.meta, c.options, c.frameRate);
        // Properties are compared as a whole, so a key too many fails just like a missing one.
        EXPECT_EQ(actual, c.expected) << c.name;
        // Every key is one the analytics client sends.
        for (const QString &key : actual.keys())
            EXPECT_TRUE(AppAnalytics::propertyVocabulary().contains(key)) << key.toStdString();
    }
}

// A stream failure comes first and decides state, event and properties, whatever else happened.
// After it comes the save failure, and then a saved take. With neither failure nor metadata the
// take ends idle and reports no event.
TEST(EngineAnalyticsProperties, HowAStoppedTakeEndsAndWhatItReports)
{
    using Props = AppAnalytics::Properties;
    using Event = AppAnalytics::Event;
    using State = ScreenRecorder::State;
    recording::RecordingOptions options;
    options.includeWebcam = true;

    library::RecordingMeta saved;
    saved.sourceKind = QStringLiteral("display");
    saved.fps = 60;
    // 12 seconds fall into the "10s_30s" bucket.
    saved.durationMs = 12'000;
    saved.hasWebcam = true;
    saved.hasCursor = true;

    const AppAnalytics::ErrorInfo stream { QStringLiteral("ombrix.capture"), 3,
        QStringLiteral("The display went away."), nullptr };
    const AppAnalytics::ErrorInfo save { QStringLiteral("ombrix.library"), 5, QStringLiteral("Disk full."), nullptr };

    const Props flags {
        { "include_system_audio", false },
        { "include_webcam", true },
        { "include_microphone", false },
        { "show_system_cursor", true },
    };
    // The parts are merged in order onto the flags, so a later part wins over an earlier one with
    // the same key.
    const auto with = [&](std::initializer_list<Props> parts) {
        Props p = flags;
        for (const Props &part : parts) {
            for (auto it = part.cbegin(); it != part.cend(); ++it)
                p.insert(it.key(), it.value());
        }
        return p;
    };
    const Props ofTheMeta { { "source_kind", "display" }, { "fps", 60 }, { "duration_bucket", "10s_30s" },
        { "has_system_audio", false }, { "has_webcam", true }, { "has_microphone", false }, { "has_cursor", true } };
    // No source, no metadata, no frame rate, then the stream's error.
    const Props streamFailed = with({ { { "source_kind", "unknown" } }, AppAnalytics::errorProperties(stream) });

    const struct {
        const char *name;
        std::optional<library::RecordingMeta> meta;
        // When this is set, the expected properties hold nothing from the metadata: the source is
        // "unknown" and there is no frame rate or duration, even in the rows where a saved take is
        // passed.
        std::optional<AppAnalytics::ErrorInfo> streamFailure;
        // On its own this keeps the properties of the metadata, adds the error kind "save_meta"
        // and puts "save meta: " before the reason in the state's text. Next to a stream failure
        // it leaves no trace.
        std::optional<AppAnalytics::ErrorInfo> saveFailure;
        State state;
        // Empty for the take that ends idle, where nothing may be reported.
        std::optional<Event> event;
        Props properties;
    } cases[] = {
        { "saved", saved, std::nullopt, std::nullopt, State::finished(saved), Event::recordingCompleted,
            with({ ofTheMeta }) },
        { "not saved", saved, std::nullopt, save, State::failed(QStringLiteral("save meta: Disk full.")),
            Event::recordingFailed, with({ ofTheMeta, { { "error_kind", "save_meta" } } }) },
        { "the stream failed", saved, stream, std::nullopt, State::failed(QStringLiteral("The display went away.")),
            Event::recordingFailed, streamFailed },
        { "the stream failed and the save too", saved, stream, save,
            State::failed(QStringLiteral("The display went away.")), Event::recordingFailed, streamFailed },
        { "the stream failed, no metadata", std::nullopt, stream, std::nullopt,
            State::failed(QStringLiteral("The display went away.")), Event::recordingFailed, streamFailed },
        { "no metadata", std::nullopt, std::nullopt, std::nullopt, State::idle(), std::nullopt, {} },
    };
    for (const auto &c : cases) {
        // Adds the row's name to a failure of the checks below, which would otherwise not tell
        // which case it was.
        SCOPED_TRACE(c.name);
        const auto ending = ScreenRecorder::takeEnding(c.meta, options, c.streamFailure, c.saveFailure);
        EXPECT_EQ(ending.state, c.state);
        EXPECT_EQ(ending.event, c.event);
        EXPECT_EQ(ending.properties, c.properties);
    }
}

TEST(EngineAnalyticsProperties, FailureTextsLeaveNoPathOfTheHome)
{
    // The texts a take's failure sends: the save failure of "meta.json" with the
    // system's reason, and a capture error naming a file.
    const QString home = QDir::homePath();
    // The first two texts hold paths below the home, one ended by a space and one by a colon. The
    // third path lies outside the home, so replacing the home folder alone would not be enough.
    const QString texts[] = {
        QStringLiteral("save meta: The file “meta.json” couldn't be saved. (Could not open %1/.local/share/Ombrix/"
                       "Recordings/6B1F/meta.json for writing: Permission denied)")
            .arg(home),
        QStringLiteral("The folder “6B1F” couldn't be created. (%1/.local/share/Ombrix/Recordings: Not a directory)")
            .arg(home),
        QStringLiteral("Could not open /dev/shm/ombrix-grab-1 for the screen"),
    };
    for (const QString &text : texts) {
        const auto properties
            = AppAnalytics::errorProperties(AppAnalytics::ErrorInfo { "ombrix.test", 1, text, nullptr });
        const QString sent = *properties.value(QStringLiteral("error_message")).string();
        EXPECT_FALSE(sent.contains(home)) << sent.toStdString();
        // Looks for what would remain if only the home's own prefix had been cut from the path.
        EXPECT_FALSE(sent.contains(QStringLiteral("/.local/"))) << sent.toStdString();
        EXPECT_FALSE(sent.contains(QStringLiteral("/dev/shm"))) << sent.toStdString();
        // The path has to be replaced by the placeholder and not just dropped, so the sent text
        // still shows where one stood.
        EXPECT_TRUE(sent.contains(QStringLiteral("<path>"))) << sent.toStdString();
    }
}
