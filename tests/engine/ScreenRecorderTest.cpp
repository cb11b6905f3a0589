// The capture engine's states with a fake screen, a fake sound server, scripted side
// recorders and the real screen writer: the transition table, the events of each
// transition, a stream that fails, and a start that is cancelled or fails.
#include "EngineFixture.h"

#include "library/LibraryJson.h"
#include "media/MediaProbe.h"

#include <QSignalSpy>
#include <QTest>

using namespace ombrix;
using namespace ombrix::test;
using app::AppAnalytics;
using Event = AppAnalytics::Event;

namespace {

// Drives the capture engine through its states on a hand-advanced clock with scripted devices, and
// checks states, analytics events and files on disk against each other after a transition. A test
// sets the fixture's scripts and options first, then calls startTake() for a start that runs to
// its end, or beginTake() for one that must be caught half way. A gate holds such a start at a
// known step: the test waits until it is reached, acts on the engine, then opens it and awaits the
// start. State changes collect in m_states, so a test clears that list before a step whose changes
// it compares alone.
class ScreenRecorderStates : public EngineFixture { };

} // namespace

TEST_F(ScreenRecorderStates, AFreshEngineIsIdleWithTheDefaultOptions)
{
    EXPECT_EQ(recorder().state(), State::idle());
    EXPECT_EQ(recorder().elapsed(), 0.0);
    EXPECT_EQ(recorder().webcamSession(), nullptr);
    EXPECT_EQ(recorder().optionsUsed(), recording::RecordingOptions {});
    // The comparison above would pass whatever the defaults were, so their values are pinned here
    // one by one.
    const recording::RecordingOptions defaults;
    EXPECT_TRUE(defaults.activateSource && defaults.showSystemCursor && defaults.captureCursorTelemetry);
    EXPECT_FALSE(defaults.includeWebcam || defaults.includeSystemAudio || defaults.includeMicrophone
        || defaults.includeWindowChrome);
}

TEST_F(ScreenRecorderStates, ATakeGoesFromStartingToRecordingAndIsSavedAtTheStop)
{
    QSignalSpy posted(&AppEvents::shared(), &AppEvents::posted);
    recording::RecordingOptions options = wholeSource();
    options.includeSystemAudio = true;
    options.preferredCursorVisualStyle = QStringLiteral("pointer");
    startTake(options);
    // Asserted rather than expected, since the rest of the test makes no sense without a running
    // take.
    ASSERT_EQ(recorder().state(), State::recording());
    EXPECT_EQ(stateKinds(), (QList<Kind> { Kind::starting, Kind::recording }));
    // Only the first posted event is checked, so further ones may follow; front() needs at least
    // this one.
    ASSERT_GE(posted.count(), 1);
    EXPECT_EQ(posted.front().front().toString(), capture::ScreenRecorder::kRecordingDidStartNotification);
    EXPECT_EQ(m_analytics.eventKinds(), (QList<Event> { Event::recordingStartRequested, Event::recordingStarted }));
    const auto started = m_analytics.last(Event::recordingStarted);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->value(QStringLiteral("source_kind")), AppAnalytics::Value("display"));
    EXPECT_EQ(started->value(QStringLiteral("fps")), AppAnalytics::Value(60));
    EXPECT_EQ(started->value(QStringLiteral("cursor_visual_style")), AppAnalytics::Value("pointer"));
    // The free space was measured on the library's volume.
    EXPECT_EQ(m_probedFolders, QStringList { m_library->rootPath() });

    // Frames and sound flow; the elapsed clock runs in tenths of a second.
    ASSERT_TRUE(waitForFrames(5));
    // The file is probed for an audio track at the end, so sound is fed in as well as frames.
    for (int i = 0; i < 10; ++i)
        m_sound.deliver(960, 0.25f, platform::monotonicNowNs());
    // The elapsed time moves in whole tenths: 99 ms still read as 0.0, the next millisecond makes
    // 0.1, and 200 ms more make 0.3.
    m_clock.advance(Milliseconds(99));
    EXPECT_EQ(recorder().elapsed(), 0.0);
    m_clock.advance(Milliseconds(1));
    EXPECT_DOUBLE_EQ(recorder().elapsed(), 0.1);
    m_clock.advance(Milliseconds(200));
    EXPECT_DOUBLE_EQ(recorder().elapsed(), 0.3);

    // Drops the start's changes, so that the list compared below holds just those of the stop.
    m_states.clear();
    ombrix::waitFor(recorder().stop());
    ASSERT_EQ(recorder().state().kind, Kind::finished);
    // Copied out at once: the finished state carries the metadata but gives way to idle as soon as
    // the event loop runs on, which the next line waits for.
    const library::RecordingMeta meta = *recorder().state().meta;
    ASSERT_TRUE(waitUntil([&] { return recorder().state() == State::idle(); }));
    EXPECT_EQ(stateKinds(), (QList<Kind> { Kind::stopping, Kind::finished, Kind::idle }));

    // "meta.json" holds the stop's fields and the library lists the take.
    const QString folder = onlyTakeFolder();
    ASSERT_FALSE(folder.isEmpty());
    QFile file(folder + QStringLiteral("/meta.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const library::RecordingMeta stored = library::LibraryJson::decode<library::RecordingMeta>(file.readAll());
    // The whole struct is compared after a round trip through JSON, so a field that is lost in
    // writing or reading fails here. The checks below can then use the copy in memory.
    EXPECT_EQ(stored, meta);
    EXPECT_GT(meta.durationMs, 0);
    EXPECT_TRUE(meta.hasSystemAudio);
    EXPECT_TRUE(meta.hasCursor);
    EXPECT_FALSE(meta.hasWebcam);
    EXPECT_FALSE(meta.hasMicrophone);
    EXPECT_EQ(meta.clickCaptureActive, true);
    EXPECT_EQ(meta.displayWidth, 64);
    EXPECT_EQ(meta.displayHeight, 48);
    EXPECT_EQ(meta.fps, 60);
    EXPECT_EQ(meta.sourceKind, QStringLiteral("display"));
    EXPECT_EQ(meta.sourceTitle, QStringLiteral("Main Display"));
    EXPECT_EQ(meta.recordedWithAlpha, false);
    // The take covers the whole source, so no crop is stored, rather than one of full size.
    EXPECT_EQ(meta.captureSourceCrop, std::nullopt);
    EXPECT_EQ(meta.preferredCursorVisualStyle, QStringLiteral("pointer"));
    ASSERT_EQ(m_library->recordings().size(), 1);
    EXPECT_EQ(m_library->recordings().front().id, meta.id);
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/cursor.json")));

    // The media file itself is probed, so the flags in the metadata are checked against what the
    // real writer put on disk.
    const auto info = media::MediaProbe::probe(folder + QStringLiteral("/screen.mp4"));
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->hasVideo);
    EXPECT_TRUE(info->hasAudio);
    EXPECT_EQ(info->audioCodec, QStringLiteral("aac"));
    const auto completed = m_analytics.last(Event::recordingCompleted);
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->value(QStringLiteral("has_system_audio")), AppAnalytics::Value(true));
    EXPECT_EQ(completed->value(QStringLiteral("has_cursor")), AppAnalytics::Value(true));
    EXPECT_EQ(completed->value(QStringLiteral("duration_bucket")), AppAnalytics::Value("under_10s"));
}

TEST_F(ScreenRecorderStates, StartsAndStopsOutsideTheirStatesChangeNothing)
{
    // A stop while idle.
    ombrix::waitFor(recorder().stop());
    EXPECT_TRUE(m_states.isEmpty());

    // A start while starting (held at the microphone permission) and while recording.
    m_microphoneAccessGate = std::make_shared<Gate>();
    recording::RecordingOptions options = wholeSource();
    options.includeMicrophone = true;
    auto first = beginTake(options);
    ASSERT_TRUE(waitUntil([&] { return m_microphoneAccessGate->reached; }));
    ASSERT_EQ(recorder().state(), State::starting());
    // Taken before the refused start, so the comparisons below show that it adds neither an event
    // nor a toast.
    const int eventsWhileStarting = int(m_analytics.events().size());
    const int toastsWhileStarting = int(m_toasts.toasts().size());
    ombrix::waitFor(recorder().start(*m_library, display(), wholeSource(), 30));
    EXPECT_EQ(recorder().state(), State::starting());
    EXPECT_EQ(m_analytics.events().size(), eventsWhileStarting);
    EXPECT_EQ(m_toasts.toasts().size(), toastsWhileStarting);
    // The refused start passed wholeSource() without the microphone, so options taken over from it
    // would show up here.
    EXPECT_EQ(recorder().optionsUsed(), options);

    m_microphoneAccessGate->open();
    ombrix::waitFor(std::move(first));
    ASSERT_EQ(recorder().state(), State::recording());
    // Tried again in the recording state, with the frame rate of 30 that the earlier refused start
    // also used.
    ombrix::waitFor(recorder().start(*m_library, display(), wholeSource(), 30));
    EXPECT_EQ(recorder().state(), State::recording());
    EXPECT_EQ(m_analytics.count(Event::recordingStartRequested), 1);
    // Three starts were called, but one request was reported and one folder made: a refused start
    // returns before either step.
    EXPECT_EQ(takeFolders().size(), 1);

    // A second stop while the first one finishes the take, one after the take was
    // saved, and one once the engine is idle again.
    auto stopping = recorder().stop();
    ASSERT_EQ(recorder().state(), State::stopping());
    m_states.clear();
    ombrix::waitFor(recorder().stop());
    // The second stop came back without a state change, so it does not wait for the first one to
    // reach finished.
    EXPECT_TRUE(m_states.isEmpty());
    ombrix::waitFor(std::move(stopping));
    ASSERT_EQ(recorder().state().kind, Kind::finished);
    m_states.clear();
    ombrix::waitFor(recorder().stop());
    ASSERT_TRUE(waitUntil([&] { return recorder().state() == State::idle(); }));
    ombrix::waitFor(recorder().stop());
    // The one change is the finished take's own return to idle; neither of the two late stops led
    // to another stopping state.
    EXPECT_EQ(stateKinds(), (QList<Kind> { Kind::idle }));
    EXPECT_EQ(m_analytics.count(Event::recordingCompleted), 1);
}

TEST_F(ScreenRecorderStates, AStopWhileStartingDeletesTheFolderAndReportsTheCancel)
{
    // The start waits at the face camera's start; the camera then starts late.
    m_camera = capture::CaptureDevice { capture::CaptureDevice::Kind::camera, QStringLiteral("/dev/video0"),
        QStringLiteral("Test Camera") };
    // The folder is made before the camera is started, so while the start is held here there is
    // already something on disk for the cancel to delete.
    m_webcamScript->startGate = std::make_shared<Gate>();
    recording::RecordingOptions options = wholeSource();
    options.includeWebcam = true;
    options.includeMicrophone = true;
    auto starting = beginTake(options);
    ASSERT_TRUE(waitUntil([&] { return m_webcamScript->startGate->reached; }));
    const QString folder = onlyTakeFolder();
    ASSERT_FALSE(folder.isEmpty());

    // In the starting state stop() works as a cancel: it ends in idle without passing through a
    // saved take, and it returns although the camera's start is still held.
    ombrix::waitFor(recorder().stop());
    EXPECT_EQ(recorder().state(), State::idle());
    EXPECT_FALSE(QFile::exists(folder));
    EXPECT_GE(m_panelHides, 1);
    const auto cancelled = m_analytics.last(Event::recordingCancelled);
    ASSERT_TRUE(cancelled);
    // The cancel is reported with the frame rate but without a known source, and the fields that
    // describe a recorded take are left out altogether.
    EXPECT_EQ(cancelled->value(QStringLiteral("source_kind")), AppAnalytics::Value("unknown"));
    EXPECT_EQ(cancelled->value(QStringLiteral("fps")), AppAnalytics::Value(60));
    EXPECT_FALSE(cancelled->contains(QStringLiteral("duration_bucket")));
    EXPECT_FALSE(cancelled->contains(QStringLiteral("has_cursor")));

    // A second stop finds nothing to cancel.
    m_states.clear();
    ombrix::waitFor(recorder().stop());
    EXPECT_TRUE(m_states.isEmpty());

    // The camera's start returns after all: the resuming start notices that its take
    // was cancelled, stops the camera and goes no further.
    m_webcamScript->startGate->open();
    ombrix::waitFor(std::move(starting));
    EXPECT_EQ(recorder().state(), State::idle());
    // One stop in total, counted over both the cancel and the start that resumed after it.
    EXPECT_EQ(m_webcamScript->stops, 1);
    EXPECT_FALSE(m_webcamScript->running);
    // The microphone's turn comes after the camera's, so a count of zero shows that the resumed
    // start ended at the camera step.
    EXPECT_EQ(m_microphoneScript->starts, 0);
    EXPECT_EQ(recorder().webcamSession(), nullptr);
    EXPECT_FALSE(QFile::exists(folder));
    EXPECT_FALSE(m_analytics.contains(Event::recordingStarted));
    EXPECT_EQ(m_sound.runningStreams(), 0);

    // The engine takes the next start.
    startTake(wholeSource());
    EXPECT_EQ(recorder().state(), State::recording());
}

TEST_F(ScreenRecorderStates, AStartThatResumesAfterItsCancelLeavesTheNewerTakesPanelShown)
{
    m_camera = capture::CaptureDevice { capture::CaptureDevice::Kind::camera, QStringLiteral("/dev/video0"),
        QStringLiteral("Test Camera") };
    // Kept in a variable of its own, because the script's gate is replaced before the second take
    // while the first start still waits on this one.
    auto late = std::make_shared<Gate>();
    m_webcamScript->startGate = late;
    recording::RecordingOptions options = wholeSource();
    options.includeWebcam = true;
    auto first = beginTake(options);
    ASSERT_TRUE(waitUntil([&] { return late->reached; }));
    ombrix::waitFor(recorder().stop());
    ASSERT_EQ(recorder().state(), State::idle());

    // The next take's camera starts at once and shows the panel.
    m_webcamScript->startGate = nullptr;
    startTake(options);
    ASSERT_EQ(recorder().state(), State::recording());
    ASSERT_TRUE(m_panelVisible);

    // The first take's camera start returns only now: its tear-down leaves the panel.
    late->open();
    ombrix::waitFor(std::move(first));
    // Two takes overlap here, so the resumed start must tell whether the panel still belongs to
    // its own take. Hiding it without that check would take it from the running one.
    EXPECT_TRUE(m_panelVisible);
    EXPECT_EQ(recorder().state(), State::recording());
    // The session is the second take's, and the first take's tear-down must not clear it either.
    EXPECT_NE(recorder().webcamSession(), nullptr);

    ASSERT_TRUE(waitForFrames(2));
    ombrix::waitFor(recorder().stop());
    // The panel goes away with the stop of the take that showed it.
    EXPECT_FALSE(m_panelVisible);
}

TEST_F(ScreenRecorderStates, TheCancelOfAStartWaitsForAHangingCameraOnlySoLong)
{
    m_camera = capture::CaptureDevice { capture::CaptureDevice::Kind::camera, QStringLiteral("/dev/video0"),
        QStringLiteral("Test Camera") };
    m_webcamScript->stopGate = std::make_shared<Gate>(); // never opened
    // The permission is asked for after the camera has started, so a start held here has a running
    // camera that the cancel must stop.
    m_microphoneAccessGate = std::make_shared<Gate>();
    recording::RecordingOptions options = wholeSource();
    options.includeWebcam = true;
    options.includeMicrophone = true;
    auto starting = beginTake(options);
    ASSERT_TRUE(waitUntil([&] { return m_microphoneAccessGate->reached; }));
    ASSERT_TRUE(m_webcamScript->running);

    bool cancelled = false;
    // The lambda has a name because its coroutine reads the captures from the lambda object after
    // each suspension; a temporary would be gone by the time cancel() returns.
    const auto cancelThenNote = [&]() -> QCoro::Task<void> {
        auto awaited = recorder().cancel();
        co_await std::move(awaited);
        cancelled = true;
    };
    auto cancelling = cancelThenNote();
    ASSERT_TRUE(waitUntil([&] { return m_webcamScript->stopGate->reached; }));
    // The wait for the camera ends at 4000 ms: after 3999 ms the cancel is still pending, and one
    // more millisecond releases it. Events are processed in between so that a cancel released too
    // early would have run before the check.
    m_clock.advance(Milliseconds(3999));
    QCoreApplication::processEvents();
    EXPECT_FALSE(cancelled);
    m_clock.advance(Milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return cancelled; }));
    EXPECT_EQ(recorder().state(), State::idle());

    // The held start is let go only after the cancel is complete, and it must end without touching
    // the microphone or the state.
    m_microphoneAccessGate->open();
    ombrix::waitFor(std::move(starting));
    EXPECT_EQ(recorder().state(), State::idle());
    EXPECT_EQ(m_microphoneScript->starts, 0);
}

TEST_F(ScreenRecorderStates, AStreamErrorSavesTheFootageStopsEverythingAndFails)
{
    m_camera = capture::CaptureDevice { capture::CaptureDevice::Kind::camera, QStringLiteral("/dev/video0"),
        QStringLiteral("Test Camera") };
    recording::RecordingOptions options = wholeSource();
    options.includeSystemAudio = true;
    options.includeWebcam = true;
    options.includeMicrophone = true;
    startTake(options);
    ASSERT_EQ(recorder().state(), State::recording());
    ASSERT_TRUE(waitForFrames(3));
    ASSERT_TRUE(m_webcamScript->running);
    ASSERT_TRUE(m_microphoneScript->recording);

    m_sound.failStreams(QStringLiteral("The sound server went away."));
    ASSERT_TRUE(waitUntil([&] { return recorder().state().kind == Kind::failed; }, 10000));
    EXPECT_EQ(recorder().state(), State::failed(QStringLiteral("The sound server went away.")));
    // Tested with contains() because the list was not cleared and still holds the start's changes.
    // Passing through stopping shows that a failing take is wound up like a stopped one before it
    // ends as failed.
    EXPECT_TRUE(stateKinds().contains(Kind::stopping));

    // Nothing of the take runs any more, and the footage so far is kept.
    EXPECT_FALSE(m_webcamScript->running);
    EXPECT_FALSE(m_microphoneScript->recording);
    EXPECT_EQ(recorder().webcamSession(), nullptr);
    EXPECT_EQ(m_sound.runningStreams(), 0);
    const QString folder = onlyTakeFolder();
    // Unlike a cancelled start, a take that fails while recording keeps its folder, gets its
    // metadata and is listed in the library.
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/meta.json")));
    const auto info = media::MediaProbe::probe(folder + QStringLiteral("/screen.mp4"));
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->hasVideo);
    EXPECT_EQ(m_library->recordings().size(), 1);
    const auto failed = m_analytics.last(Event::recordingFailed);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->value(QStringLiteral("error_message")), AppAnalytics::Value("The sound server went away."));
    // Reported as the stream's failure: no source, no metadata, no frame rate.
    EXPECT_EQ(failed->value(QStringLiteral("source_kind")), AppAnalytics::Value("unknown"));
    EXPECT_EQ(failed->value(QStringLiteral("include_webcam")), AppAnalytics::Value(true));
    for (const char *key :
        { "fps", "duration_bucket", "has_system_audio", "has_webcam", "has_microphone", "has_cursor" })
        EXPECT_FALSE(failed->contains(QString::fromLatin1(key))) << key;
    // The take is saved, yet it has a single ending in the analytics: the failure, with no
    // completion beside it.
    EXPECT_EQ(m_analytics.count(Event::recordingFailed), 1);
    EXPECT_FALSE(m_analytics.contains(Event::recordingCompleted));
    // Read once the failure is complete, as the mark that the tick count must not pass later.
    const auto ticks = recorder().captureStatistics().grabTicks;

    // A stop changes nothing; the frame clock is stopped; the next start is taken.
    m_states.clear();
    ombrix::waitFor(recorder().stop());
    EXPECT_TRUE(m_states.isEmpty());
    QTest::qWait(50);
    EXPECT_EQ(recorder().captureStatistics().grabTicks, ticks);
    startTake(wholeSource());
    EXPECT_EQ(recorder().state(), State::recording());
}

TEST_F(ScreenRecorderStates, AStreamErrorKeepsItsTextWhenTheTakeCannotBeSavedEither)
{
    recording::RecordingOptions options = wholeSource();
    options.includeSystemAudio = true;
    startTake(options);
    ASSERT_EQ(recorder().state(), State::recording());
    ASSERT_TRUE(waitForFrames(2));
    // A directory with a child in it stands where the metadata file belongs, so the save cannot
    // write or replace it. This has to wait until the take runs, since its folder does not exist
    // before.
    ASSERT_TRUE(QDir().mkpath(onlyTakeFolder() + QStringLiteral("/meta.json/blocked")));

    m_sound.failStreams(QStringLiteral("The sound server went away."));
    ASSERT_TRUE(waitUntil([&] { return recorder().state().kind == Kind::failed; }, 10000));
    EXPECT_EQ(recorder().state(), State::failed(QStringLiteral("The sound server went away.")));
    // One ending: the stream's failure, with its error.
    EXPECT_EQ(m_analytics.count(Event::recordingFailed), 1);
    const auto failed = m_analytics.last(Event::recordingFailed);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->value(QStringLiteral("error_message")), AppAnalytics::Value("The sound server went away."));
    EXPECT_FALSE(failed->contains(QStringLiteral("duration_bucket")));
    // The failed save must not replace the stream's error as the reported cause, in the event or
    // in the state's message.
    EXPECT_NE(failed->value(QStringLiteral("error_kind")), AppAnalytics::Value("save_meta"));
    EXPECT_TRUE(m_library->recordings().isEmpty());
    // Gives queued work a chance to run: failed has to stay, whereas finished turns into idle by
    // itself.
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder().state().kind, Kind::failed);
}

TEST_F(ScreenRecorderStates, AStartThatFailsKeepsTheFolderAndStopsTheSideRecorders)
{
    m_camera = capture::CaptureDevice { capture::CaptureDevice::Kind::camera, QStringLiteral("/dev/video0"),
        QStringLiteral("Test Camera") };
    // The camera and the microphone are already running when the sound stream is refused, so the
    // failing start has both of them to stop.
    m_sound.refuseStreams = true;
    recording::RecordingOptions options = wholeSource();
    options.includeSystemAudio = true;
    options.includeWebcam = true;
    options.includeMicrophone = true;
    startTake(options);
    ASSERT_EQ(recorder().state().kind, Kind::failed);
    // The state's message adds the error's type and code to the text, while the analytics event
    // below carries the bare text.
    EXPECT_EQ(recorder().state().message, QStringLiteral("stream refused (ombrix::platform::AudioCaptureError 2)"));
    EXPECT_EQ(m_webcamScript->stops, 1);
    EXPECT_FALSE(m_webcamScript->running);
    EXPECT_EQ(m_microphoneScript->stops, 1);
    EXPECT_GE(m_panelHides, 1);
    EXPECT_EQ(recorder().webcamSession(), nullptr);
    // A failed start leaves its folder in place, where a cancelled one deletes it. No metadata is
    // written, as nothing was recorded.
    EXPECT_EQ(takeFolders().size(), 1);
    EXPECT_FALSE(QFile::exists(onlyTakeFolder() + QStringLiteral("/meta.json")));
    const auto failed = m_analytics.last(Event::recordingFailed);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->value(QStringLiteral("error_message")), AppAnalytics::Value("stream refused"));
    // A failure during the start still names its source, unlike the stream failure of a running
    // take, which reports "unknown".
    EXPECT_EQ(failed->value(QStringLiteral("source_kind")), AppAnalytics::Value("display"));
    EXPECT_FALSE(m_analytics.contains(Event::recordingStarted));

    // The failed state is kept until the next start, which is accepted.
    m_sound.refuseStreams = false;
    startTake(wholeSource());
    EXPECT_EQ(recorder().state(), State::recording());
}

TEST_F(ScreenRecorderStates, AFolderThatCannotBeMadeFailsTheStart)
{
    // The Recordings folder is a file: no take folder can be made in it.
    QDir(m_library->rootPath()).removeRecursively();
    // The folder had to be removed first so that a plain file can take its path; opening it for
    // writing creates it, and it stays empty.
    QFile blocker(m_library->rootPath());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    startTake(wholeSource());
    ASSERT_EQ(recorder().state().kind, Kind::failed);
    // Matches the error's type name alone, so the rest of the text may change.
    EXPECT_TRUE(recorder().state().message.contains(QStringLiteral("LibraryError")));
    // The analytics text names no path of the user's home.
    const auto failed = m_analytics.last(Event::recordingFailed);
    ASSERT_TRUE(failed);
    const QString message = *failed->value(QStringLiteral("error_message")).string();
    // The library lies under the temporary home, so an error text passed on with its path would
    // contain this prefix.
    EXPECT_FALSE(message.contains(m_home.path())) << message.toStdString();
}
