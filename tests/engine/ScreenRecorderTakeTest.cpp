// A take with fakes from start to stop: the free-space guards, the side tracks and
// their messages, the files the stop writes, the pointer track and the source brought
// forward.
#include "EngineFixture.h"

#include "foundation/Logging.h"
#include "library/CursorTelemetry.h"
#include "library/LibraryJson.h"

#include <QTest>

using namespace ombrix;
using namespace ombrix::test;
using app::AppAnalytics;
using app::ToastCenter;
using Event = AppAnalytics::Event;

namespace {

// Adds device selection and a whole-take shorthand to the shared fixture. The tests arrange fakes,
// free space and a hand-driven clock through inherited members, then read the outcome from
// recorder state, posted toasts, analytics and the take folder.
class ScreenRecorderTake : public EngineFixture {
protected:
    // Choosing a device does not by itself record it: the take's options must also ask for the
    // track. The choice stays in place for later takes of the same test until it is reset.
    void useCamera()
    {
        m_camera = capture::CaptureDevice { capture::CaptureDevice::Kind::camera, QStringLiteral("/dev/video0"),
            QStringLiteral("Test Camera") };
    }
    void useMicrophone()
    {
        m_microphone = capture::CaptureDevice { capture::CaptureDevice::Kind::microphone,
            QStringLiteral("alsa_input.test"), QStringLiteral("Test Microphone") };
    }
    // Records a few frames and stops; returns the saved metadata.
    std::optional<library::RecordingMeta> recordAndStop(const recording::RecordingOptions &options)
    {
        startTake(options);
        // An empty result stands for three different failures: the take did not start, the frames
        // did not come, or the stop did not end in finished. Callers assert on the result before
        // they use it.
        if (recorder().state() != State::recording())
            return std::nullopt;
        if (!waitForFrames(2))
            return std::nullopt;
        ombrix::waitFor(recorder().stop());
        // The state is read straight after the stop, because the metadata hangs on the finished
        // state and the engine later moves on to idle by itself.
        if (recorder().state().kind != Kind::finished)
            return std::nullopt;
        return recorder().state().meta;
    }
};

} // namespace

TEST_F(ScreenRecorderTake, TooLittleFreeSpaceRefusesTheStart)
{
    QSignalSpy posted(&AppEvents::shared(), &AppEvents::posted);
    // One byte under the limit of 500,000,000. The message divides by a million and rounds down,
    // so it says 499 MB; rounding to the nearest would give the nonsense "500 MB free, need at
    // least 500 MB".
    m_freeBytes = 499'999'999;
    startTake(wholeSource());
    EXPECT_EQ(recorder().state(),
        State::failed(QStringLiteral("Not enough free disk for recording (499 MB free, need at least 500 MB).")));
    const auto toast = toastTitled(QStringLiteral("Disk full"));
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->level, ToastCenter::Level::error);
    EXPECT_EQ(toast->detail, QStringLiteral("Free up at least 500 MB before starting a recording."));
    const auto failed = m_analytics.last(Event::recordingFailed);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->value(QStringLiteral("error_kind")), AppAnalytics::Value("disk_space"));
    // The refusal comes before anything is made on disk or announced, so there is no folder to
    // clean up and no event to take back.
    EXPECT_TRUE(takeFolders().isEmpty());
    EXPECT_EQ(posted.count(), 0);

    // Space is low but enough: warned and recorded; unknown: nothing said.
    m_freeBytes = 500'000'000;
    // Exactly 500,000,000 bytes is accepted, so the limit itself belongs to the allowed side. The
    // start is made from the failed state, which therefore does not block a new take.
    startTake(wholeSource());
    EXPECT_EQ(recorder().state(), State::recording());
    const auto warning = toastTitled(QStringLiteral("Low disk space"));
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->detail, QStringLiteral("Only 500 MB free. Long recordings may run out of room."));
    ombrix::waitFor(recorder().stop());
    ASSERT_TRUE(waitUntil([&] { return recorder().state() == State::idle(); }));

    m_freeBytes = std::nullopt;
    // Earlier toasts are still in the list, so silence is shown by an unchanged count and not by
    // an empty list.
    const auto toastsBefore = m_postedToasts.size();
    startTake(wholeSource());
    EXPECT_EQ(recorder().state(), State::recording());
    EXPECT_EQ(m_postedToasts.size(), toastsBefore);
}

TEST_F(ScreenRecorderTake, TheDiskGuardWarnsOnceAndStopsTheTakeWhenTheDiskIsAlmostFull)
{
    startTake(wholeSource());
    ASSERT_EQ(recorder().state(), State::recording());
    ASSERT_TRUE(waitForFrames(2));
    // Lowered after the start, so the figure is seen by the running guard and not by the check
    // made at the start.
    m_freeBytes = 999'999'999;
    // The guard looks every ten seconds of the fake clock: at 9,999 ms nothing has been said, and
    // the one millisecond more completes 10,000 and brings the warning.
    m_clock.advance(Milliseconds(9999));
    EXPECT_EQ(toastCount(QStringLiteral("Low disk space (999 MB free)")), 0);
    m_clock.advance(Milliseconds(1));
    EXPECT_EQ(toastCount(QStringLiteral("Low disk space (999 MB free)")), 1);
    const auto warning = toastTitled(QStringLiteral("Low disk space (999 MB free)"));
    EXPECT_EQ(warning->level, ToastCenter::Level::warning);
    EXPECT_EQ(warning->detail, QStringLiteral("Ombrix will stop automatically below 250 MB."));
    // 300 MB is low enough to warn about but above the 250 MB at which the guard stops the take,
    // so this round must pass without effect.
    m_freeBytes = 300'000'000;
    m_clock.advance(Milliseconds(10000));
    EXPECT_EQ(recorder().state(), State::recording());
    // The count covers all toasts because the title carries the figure: a repeated warning would
    // read 300 MB and slip past a search for the 999 MB title.
    EXPECT_EQ(m_postedToasts.size(), 1);

    // One byte under 250,000,000, again shown rounded down as 249 MB.
    m_freeBytes = 249'999'999;
    m_clock.advance(Milliseconds(10000));
    const auto stopping = toastTitled(QStringLiteral("Stopping recording — disk almost full"));
    ASSERT_TRUE(stopping);
    EXPECT_EQ(stopping->level, ToastCenter::Level::error);
    EXPECT_EQ(stopping->detail, QStringLiteral("249 MB free. Ombrix saved what it had so far."));
    // The guard's stop is the ordinary one: the take is saved.
    ASSERT_TRUE(waitUntil([&] { return stateKinds().contains(Kind::finished); }, 10000));
    // Nobody here awaits the guard's stop, so the wait above searches the states seen so far; the
    // current state may already have gone from finished to idle.
    EXPECT_TRUE(QFile::exists(onlyTakeFolder() + QStringLiteral("/meta.json")));
    EXPECT_EQ(m_analytics.count(Event::recordingCompleted), 1);
    ASSERT_TRUE(waitUntil([&] { return recorder().state() == State::idle(); }));

    // Low space while idle does nothing; a new take warns again.
    m_freeBytes = 999'999'999;
    m_clock.advance(Milliseconds(10000));
    EXPECT_EQ(toastCount(QStringLiteral("Low disk space (999 MB free)")), 1);
    startTake(wholeSource());
    m_clock.advance(Milliseconds(10000));
    // The warning is limited to once per take and not once per engine, so the second take brings
    // the count to two.
    EXPECT_EQ(toastCount(QStringLiteral("Low disk space (999 MB free)")), 2);
}

TEST_F(ScreenRecorderTake, TheFaceCameraCarriesTheSoundExactlyWhenNoMicrophoneTrackIsRecorded)
{
    useCamera();
    useMicrophone();
    recording::RecordingOptions options = wholeSource();
    options.includeWebcam = true;
    startTake(options);
    ASSERT_EQ(recorder().state(), State::recording());
    EXPECT_EQ(m_webcamScript->starts, 1);
    // With no microphone track asked for, the chosen microphone is handed to the camera recording,
    // so the voice ends up inside webcam.mp4.
    EXPECT_TRUE(m_webcamScript->lastIncludeAudio);
    EXPECT_EQ(m_webcamScript->lastMicrophone, m_microphone);
    EXPECT_TRUE(m_webcamScript->lastPath.endsWith(QStringLiteral("/webcam.mp4")));
    EXPECT_NE(recorder().webcamSession(), nullptr);
    EXPECT_EQ(m_panelShows, 1);
    ASSERT_TRUE(waitForFrames(2));
    ombrix::waitFor(recorder().stop());
    ASSERT_EQ(recorder().state().kind, Kind::finished);
    EXPECT_TRUE(recorder().state().meta->hasWebcam);
    // The flag speaks of a separate microphone track, so it stays false even though the face
    // camera's file has sound.
    EXPECT_FALSE(recorder().state().meta->hasMicrophone);
    EXPECT_EQ(recorder().webcamSession(), nullptr);
    // A lower bound, because hiding the panel more than once does no harm to what is checked here.
    EXPECT_GE(m_panelHides, 1);
    ASSERT_TRUE(waitUntil([&] { return recorder().state() == State::idle(); }));

    // The same options with one switch turned: the sound moves to mic.m4a and the camera gets
    // neither the audio flag nor a microphone, so the voice is not recorded twice.
    options.includeMicrophone = true;
    startTake(options);
    ASSERT_EQ(recorder().state(), State::recording());
    EXPECT_FALSE(m_webcamScript->lastIncludeAudio);
    EXPECT_EQ(m_webcamScript->lastMicrophone, std::nullopt);
    EXPECT_EQ(m_microphoneScript->starts, 1);
    EXPECT_TRUE(m_microphoneScript->lastPath.endsWith(QStringLiteral("/mic.m4a")));
    EXPECT_EQ(m_microphoneScript->lastMicrophone, m_microphone);
    ASSERT_TRUE(waitForFrames(2));
    ombrix::waitFor(recorder().stop());
    ASSERT_EQ(recorder().state().kind, Kind::finished);
    EXPECT_TRUE(recorder().state().meta->hasWebcam);
    EXPECT_TRUE(recorder().state().meta->hasMicrophone);
    EXPECT_EQ(m_microphoneScript->stops, 1);
}

// A side track may fail at its start or turn out empty at the stop. Either way the user gets one
// warning for it and the screen recording is still saved.
TEST_F(ScreenRecorderTake, SideTracksThatCannotStartOrComeBackEmptyAreReportedAndTheTakeGoesOn)
{
    recording::RecordingOptions options = wholeSource();
    options.includeWebcam = true;
    options.includeMicrophone = true;
    // The cases depend on their order. Each arrange step runs in the loop below and changes the
    // same fixture, so a case keeps what earlier ones set and has to undo the faults it does not
    // want.
    const struct {
        const char *name;
        std::function<void()> arrange;
        QString toast;
        std::optional<QString> detail;
    } cases[] = {
        { "no camera", [&] { m_camera.reset(); }, QStringLiteral("No camera found"),
            QStringLiteral("Ombrix couldn't find a camera for your face track. Check it's connected and not held by "
                           "another app, then re-record.") },
        { "camera refused",
            [&] {
                useCamera();
                m_cameraGranted = false;
            },
            QStringLiteral("Camera access is off"), std::nullopt },
        { "camera busy",
            [&] {
                useCamera();
                m_cameraGranted = true;
                m_webcamScript->startError = QStringLiteral("camera busy");
            },
            QStringLiteral("Face camera couldn't start"),
            QStringLiteral("Another app may be using your camera. Close apps or browser tabs using it (Zoom, Meet, "
                           "camera previews), then re-record. (camera busy)") },
        { "camera slow",
            [&] {
                m_webcamScript->startError.reset();
                m_webcamScript->probeTimedOut = true;
            },
            QStringLiteral("Camera was slow to start"), std::nullopt },
        { "microphone broken", [&] { m_microphoneScript->startError = QStringLiteral("no such source"); },
            QStringLiteral("Mic capture didn't start"), QStringLiteral("no such source") },
        { "empty face track",
            [&] {
                // The slow-camera flag was still set during the broken microphone case, which
                // looks for its own toast title alone. It is cleared here so that the camera
                // starts normally and fails by file size.
                m_webcamScript->probeTimedOut = false;
                m_microphoneScript->startError.reset();
                // A file of 1,024 bytes still counts as empty, although it exists and is not zero
                // bytes long.
                m_webcamScript->fileBytes = 1024;
            },
            QStringLiteral("Face camera didn't save"),
            QStringLiteral("The webcam track came back empty — likely another app was using your camera. Recording "
                           "continues without it.") },
        { "empty voice track",
            [&] {
                // One byte above the size reported as empty for the camera, while the microphone
                // file now takes that size.
                m_webcamScript->fileBytes = 1025;
                m_microphoneScript->fileBytes = 1024;
            },
            QStringLiteral("Microphone didn't save"),
            QStringLiteral("Voice track came back empty — recording continues without it.") },
    };
    for (const auto &c : cases) {
        c.arrange();
        m_postedToasts.clear();
        const auto meta = recordAndStop(options);
        ASSERT_TRUE(meta) << c.name;
        EXPECT_EQ(toastCount(c.toast), 1) << c.name;
        // A case without a detail leaves the text unchecked; it does not claim that the toast has
        // none.
        if (c.detail) {
            EXPECT_EQ(toastTitled(c.toast)->detail, c.detail) << c.name;
        }
        EXPECT_EQ(toastTitled(c.toast)->level, ToastCenter::Level::warning) << c.name;
        ASSERT_TRUE(waitUntil([&] { return recorder().state() == State::idle(); })) << c.name;
    }
}

TEST_F(ScreenRecorderTake, TheFaceCameraIsMissingRefusedOrRecordedAsTheVideoNodesAre)
{
    // The engine's own camera lookup and access answer, over scripted video nodes.
    m_camerasFromVideoDevices = true;
    recording::RecordingOptions options = wholeSource();
    options.includeWebcam = true;
    const QString noCamera = QStringLiteral("No camera found");
    const QString accessOff = QStringLiteral("Camera access is off");
    // An empty camera list has two meanings. With no denied node it is a missing camera; with a
    // denied one it is a matter of access. In the last case /dev/video0 is denied too, but
    // /dev/video2 can be used, so the take records it and says nothing.
    const struct {
        const char *name;
        QList<platform::VideoDeviceInfo> cameras;
        QStringList denied;
        std::optional<QString> saved;
        std::optional<QString> toast;
        QString logLine;
        std::optional<QString> recorded;
    } cases[] = {
        { "no video node", {}, {}, std::nullopt, noCamera,
            QString::fromUtf8("[Ombrix.Webcam] SKIPPED — no camera device resolved (savedID=nil)"), std::nullopt },
        { "no video node, one stored", {}, {}, QStringLiteral("/dev/video7"), noCamera,
            QString::fromUtf8("[Ombrix.Webcam] SKIPPED — no camera device resolved (savedID=/dev/video7)"),
            std::nullopt },
        { "a node the account may not open", {}, { QStringLiteral("/dev/video0") }, std::nullopt, accessOff,
            QString::fromUtf8("[Ombrix.Webcam] SKIPPED — camera permission not granted"), std::nullopt },
        { "a camera", { { QStringLiteral("/dev/video2"), QStringLiteral("USB Camera"), QStringLiteral("usb-2") } },
            { QStringLiteral("/dev/video0") }, std::nullopt, std::nullopt,
            QStringLiteral("[Ombrix.Webcam] started OK device=USB Camera probeTimedOut=0"),
            QStringLiteral("/dev/video2") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_videoDevices.deviceList = c.cameras;
        m_videoDevices.deniedList = c.denied;
        if (c.saved)
            UserDefaults::standard().setString(capture::ScreenRecorder::kDefaultCameraIDKey, *c.saved);
        else
            UserDefaults::standard().remove(capture::ScreenRecorder::kDefaultCameraIDKey);
        m_postedToasts.clear();
        // The script remembers the camera of its last start, so a take that skips the camera could
        // otherwise appear to have used an earlier one.
        m_webcamScript->lastCamera.reset();
        logging::LogCapture log;
        const auto meta = recordAndStop(options);
        ASSERT_TRUE(meta);
        EXPECT_TRUE(log.contains(c.logLine)) << log.lines().join('\n').toStdString();
        // An empty optional equals no string, so a case that expects no toast demands a count of
        // zero for both titles.
        EXPECT_EQ(toastCount(noCamera), c.toast == noCamera ? 1 : 0);
        EXPECT_EQ(toastCount(accessOff), c.toast == accessOff ? 1 : 0);
        EXPECT_EQ(
            m_webcamScript->lastCamera ? std::optional<QString>(m_webcamScript->lastCamera->uniqueID) : std::nullopt,
            c.recorded);
        EXPECT_EQ(meta->hasWebcam, c.recorded.has_value());
        if (c.toast == accessOff) {
            // This desktop has no camera permission pane: the account's right to the
            // device is what counts.
            EXPECT_EQ(toastTitled(accessOff)->detail,
                QStringLiteral("Ombrix can't record your face without access to the camera. Make sure your account "
                               "may use the camera device (on most systems, membership of the \"video\" group), then "
                               "re-record."));
        }
        ASSERT_TRUE(waitUntil([&] { return recorder().state() == State::idle(); }));
    }
}

// Stopping the camera has a time limit, while joining its file has none: giving up on a hanging
// device loses only the face track, but giving up on a join would lose footage that was already
// recorded.
TEST_F(ScreenRecorderTake, TheStopWaitsForTheFaceCamerasJoinButNotForAHangingCamera)
{
    useCamera();
    recording::RecordingOptions options = wholeSource();
    options.includeWebcam = true;
    const struct {
        const char *name;
        bool cameraHangs; // else its stop is quick and the join takes long
        bool saved;
    } cases[] = {
        { "a long join", false, true },
        { "a camera that never stops", true, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto gate = std::make_shared<Gate>();
        // One gate is set per case and the other step gets null, so the stop is held at exactly
        // one known point.
        m_webcamScript->stopGate = c.cameraHangs ? gate : nullptr;
        m_webcamScript->joinGate = c.cameraHangs ? nullptr : gate;
        m_postedToasts.clear();
        startTake(options);
        ASSERT_EQ(recorder().state(), State::recording());
        ASSERT_TRUE(waitForFrames(2));
        const QString meta = onlyTakeFolder() + QStringLiteral("/meta.json");
        bool stopped = false;
        // The lambda is kept in a named variable because its coroutine reaches the captures
        // through the closure after it resumes; a temporary closure would be gone by then.
        const auto stopThenNote = [&]() -> QCoro::Task<void> {
            auto awaited = recorder().stop();
            co_await std::move(awaited);
            stopped = true;
        };
        // A QCoro task runs at once up to its first suspension, so the stop is already under way
        // here and the event loop can carry it to the gate.
        auto stopping = stopThenNote();
        ASSERT_TRUE(waitUntil([&] { return gate->reached; }));
        // Stopping has already been published. With the list cleared, the next entry has to be the
        // outcome, which is why the front element is checked below.
        m_states.clear();
        // In the hanging case this step alone lets the stop finish: the gate is not opened there,
        // so the end must come from the time limit.
        m_clock.advance(Milliseconds(4000));
        if (!c.cameraHangs) {
            // Past the camera's limit the stop still waits for the join, however long.
            QTest::qWait(100);
            // That makes 24,000 ms on the fake clock with the join still pending. The real waits
            // around it give the event loop the chance to finish wrongly, which the next checks
            // would notice.
            m_clock.advance(Milliseconds(20000));
            QTest::qWait(100);
            EXPECT_FALSE(stopped);
            EXPECT_EQ(recorder().state(), State::stopping());
            EXPECT_FALSE(QFile::exists(meta));
            EXPECT_TRUE(m_library->recordings().isEmpty());
            gate->open();
        }
        ASSERT_TRUE(waitUntil([&] { return stopped; }));
        ASSERT_FALSE(m_states.isEmpty());
        ASSERT_EQ(m_states.front().kind, Kind::finished);
        EXPECT_EQ(m_states.front().meta->hasWebcam, c.saved);
        EXPECT_EQ(toastCount(QStringLiteral("Face camera didn't save")), c.saved ? 0 : 1);
        EXPECT_TRUE(QFile::exists(meta));
        EXPECT_EQ(m_library->recordings().size(), 1);
        ASSERT_TRUE(waitUntil([&] { return recorder().state() == State::idle(); }));
        // The next case again expects a single take folder and a single recording, so this one is
        // removed from disk and the library is reloaded to forget it.
        QDir(onlyTakeFolder()).removeRecursively();
        m_library->reload();
    }
}

TEST_F(ScreenRecorderTake, ARefusedMicrophoneIsSilentAndATakeWithoutFaceCameraLogsNothingOfIt)
{
    logging::LogCapture log;
    m_microphoneGranted = false;
    recording::RecordingOptions options = wholeSource();
    options.includeMicrophone = true;
    const auto meta = recordAndStop(options);
    ASSERT_TRUE(meta);
    EXPECT_EQ(m_microphoneScript->starts, 0);
    EXPECT_FALSE(meta->hasMicrophone);
    EXPECT_FALSE(meta->hasWebcam);
    // A refused microphone differs from a refused camera here: the track is left out without a
    // toast, and the metadata is the place where its absence shows.
    EXPECT_TRUE(m_postedToasts.isEmpty());
    EXPECT_FALSE(log.contains(QStringLiteral("at stop:")));
}

TEST_F(ScreenRecorderTake, APointerTrackThatCannotBeWrittenStillLeavesTheTakeItsRecord)
{
    startTake(wholeSource());
    ASSERT_EQ(recorder().state(), State::recording());
    const QString folder = onlyTakeFolder();
    // A folder that is not empty now stands where the file should go, so it can be neither opened
    // for writing nor simply replaced. It has to be made after the start, when the take folder
    // exists.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/cursor.json/blocked")));
    ASSERT_TRUE(waitForFrames(2));
    ombrix::waitFor(recorder().stop());
    ASSERT_EQ(recorder().state().kind, Kind::finished);
    EXPECT_FALSE(recorder().state().meta->hasCursor);
    QFile file(folder + QStringLiteral("/meta.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The stored record must agree with the state in memory, so the outcome of the pointer track
    // has to be known before meta.json is written.
    EXPECT_FALSE(library::LibraryJson::decode<library::RecordingMeta>(file.readAll()).hasCursor);
    EXPECT_EQ(toastTitled(QStringLiteral("Pointer track didn't save"))->level, ToastCenter::Level::warning);
    EXPECT_EQ(m_library->recordings().size(), 1);
    EXPECT_TRUE(m_analytics.contains(Event::recordingCompleted));
}

TEST_F(ScreenRecorderTake, ARecordThatCannotBeWrittenFailsTheTake)
{
    startTake(wholeSource());
    ASSERT_EQ(recorder().state(), State::recording());
    // The same obstacle as for the pointer track, but in the way of the record itself. Without
    // meta.json the take cannot be listed, so this failure ends in failed and not in a warning.
    ASSERT_TRUE(QDir().mkpath(onlyTakeFolder() + QStringLiteral("/meta.json/blocked")));
    ASSERT_TRUE(waitForFrames(2));
    ombrix::waitFor(recorder().stop());
    ASSERT_EQ(recorder().state().kind, Kind::failed);
    EXPECT_TRUE(recorder().state().message.startsWith(QStringLiteral("save meta: ")));
    const auto failed = m_analytics.last(Event::recordingFailed);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->value(QStringLiteral("error_kind")), AppAnalytics::Value("save_meta"));
    EXPECT_TRUE(failed->contains(QStringLiteral("duration_bucket")));
    EXPECT_TRUE(m_library->recordings().isEmpty());
    // The failure stays until the next start.
    QCoreApplication::processEvents();
    // Unlike finished, which gives way to idle, the failed state must survive a turn of the event
    // loop so that its message remains readable.
    EXPECT_EQ(recorder().state().kind, Kind::failed);
}

TEST_F(ScreenRecorderTake, ThePointerTrackIsNormalisedToTheCroppedAreaAndStartsWithTheFile)
{
    // The display's top 24 points are cropped (a panel reserves them): the pointer is
    // measured against the 64 × 24 area below them.
    {
        QMutexLocker lock(&m_pointer->mutex);
        // Across, 32 / 64 gives 0.5. Down, the 24 cropped points come off first: (36 - 24) / 24
        // gives 0.5. Measured against the whole height of 48 it would be 0.75, so the check below
        // tells the two apart.
        m_pointer->position = QPointF(32, 36);
    }
    recording::DisplaySource panelled = *display().display();
    panelled.platformDisplay.reservedTop = 24;
    const recording::RecordingSource source(panelled);
    recording::RecordingOptions options;
    startTake(options, source);
    ASSERT_EQ(recorder().state(), State::recording());
    EXPECT_EQ(recorder().lastSourceFrameInPoints(), QRectF(0, 24, 64, 24));
    ASSERT_TRUE(waitForFrames(2));
    {
        QMutexLocker lock(&m_pointer->mutex);
        m_pointer->leftDown = true;
    }
    const auto sampled = [&] {
        QMutexLocker lock(&m_pointer->mutex);
        return m_pointer->samples;
    };
    // Counted after the button went down, so the three further samples were taken with it pressed
    // and the last point of the track can be expected to show it.
    const int from = sampled();
    ASSERT_TRUE(waitUntil([&] { return sampled() >= from + 3; }));
    ombrix::waitFor(recorder().stop());
    ASSERT_EQ(recorder().state().kind, Kind::finished);
    const library::RecordingMeta meta = *recorder().state().meta;
    EXPECT_EQ(meta.displayHeight, 24);
    ASSERT_TRUE(meta.captureSourceCrop);
    // The crop is stored in fractions of the whole display: 24 of 48 points are cut from the top,
    // so it begins at 0.5 and is 0.5 high, while displayHeight holds the remaining 24 points.
    EXPECT_EQ(*meta.captureSourceCrop, QRectF(0, 0.5, 1, 0.5));
    EXPECT_EQ(meta.clickCaptureActive, true);

    const auto track = library::readCursorTelemetry(onlyTakeFolder() + QStringLiteral("/cursor.json"));
    ASSERT_TRUE(track);
    ASSERT_FALSE(track->points.isEmpty());
    EXPECT_EQ(track->sampleHz, 60);
    EXPECT_DOUBLE_EQ(track->points.front().cx, 0.5);
    EXPECT_DOUBLE_EQ(track->points.front().cy, 0.5);
    EXPECT_TRUE(track->points.back().pressed);
    EXPECT_GE(track->points.front().t, 0);

    // Without pointer telemetry there is no track and no click data.
    ASSERT_TRUE(waitUntil([&] { return recorder().state() == State::idle(); }));
    options.captureCursorTelemetry = false;
    // The first take's folder is still there, so the second one is found as the name that was not
    // in this list.
    const QStringList before = takeFolders();
    startTake(options, source);
    ASSERT_TRUE(waitForFrames(2));
    ombrix::waitFor(recorder().stop());
    ASSERT_EQ(recorder().state().kind, Kind::finished);
    EXPECT_FALSE(recorder().state().meta->hasCursor);
    EXPECT_EQ(recorder().state().meta->clickCaptureActive, false);
    QString second;
    for (const QString &name : takeFolders()) {
        if (!before.contains(name))
            second = m_library->rootPath() + QLatin1Char('/') + name;
    }
    EXPECT_FALSE(QFile::exists(second + QStringLiteral("/cursor.json")));
}

TEST_F(ScreenRecorderTake, TheSourcesProgramIsBroughtForwardWhenAsked)
{
    recording::WindowSource window;
    window.id = 0x400001;
    window.title = QStringLiteral("Notes");
    window.appName = QStringLiteral("Notes");
    window.processID = 4242;
    window.width = 80;
    window.height = 60;
    window.platformWindow.id = window.id;
    window.platformWindow.nativeGeometry = QRect(100, 100, 80, 60);
    window.platformWindow.logicalGeometry = QRectF(100, 100, 80, 60);
    window.platformWindow.processID = 4242;
    m_activation.runningProcesses = { 4242 };

    startTake(wholeSource(), recording::RecordingSource(window));
    ASSERT_EQ(recorder().state(), State::recording());
    EXPECT_EQ(m_activation.requests(), QList<qint32> { 4242 });
    ombrix::waitFor(recorder().stop());
    ASSERT_TRUE(waitUntil([&] { return recorder().state() == State::idle(); }));
    EXPECT_EQ(recorder().state(), State::idle());

    recording::RecordingOptions quiet = wholeSource();
    // The window and its process stay the same, so the option alone decides that no request is
    // made.
    quiet.activateSource = false;
    startTake(quiet, recording::RecordingSource(window));
    ombrix::waitFor(recorder().stop());
    ASSERT_TRUE(waitUntil([&] { return recorder().state() == State::idle(); }));
    startTake(wholeSource());
    // The request list builds up over the whole test. One entry after three takes means that
    // neither the quiet take nor the one of the whole display added any.
    EXPECT_EQ(m_activation.requests(), QList<qint32> { 4242 });
}

// An engine destroyed while its start or stop waits (a permission answer, a camera
// that takes its time to stop) is not touched when the wait ends: the coroutine ends
// quietly and nothing more is published.
TEST_F(ScreenRecorderTake, AnEngineDestroyedWhileATakeWaitsIsLeftAloneWhenTheWaitEnds)
{
    useCamera();
    useMicrophone();
    enum class WaitsAt { cameraAccess, microphoneAccess, cameraStop };
    const struct {
        const char *name;
        WaitsAt waitsAt;
    } cases[] = {
        { "start, at the camera permission", WaitsAt::cameraAccess },
        { "start, at the microphone permission", WaitsAt::microphoneAccess },
        { "stop, at a camera that does not stop", WaitsAt::cameraStop },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto gate = std::make_shared<Gate>();
        // At most one gate is set per case, so the coroutine passes the other waiting points and
        // is held at the one named.
        m_cameraAccessGate = c.waitsAt == WaitsAt::cameraAccess ? gate : nullptr;
        m_microphoneAccessGate = c.waitsAt == WaitsAt::microphoneAccess ? gate : nullptr;
        m_webcamScript->stopGate = c.waitsAt == WaitsAt::cameraStop ? gate : nullptr;
        recording::RecordingOptions options = wholeSource();
        options.includeWebcam = true;
        options.includeMicrophone = true;

        bool ended = false;
        // The task is taken by value so that the wrapper's coroutine keeps it alive. The flag is
        // set when the awaited task has returned, which shows that it ran to its end after the
        // engine was gone.
        const auto noteEnd = [&ended](QCoro::Task<void> task) -> QCoro::Task<void> {
            co_await std::move(task);
            ended = true;
        };
        std::optional<QCoro::Task<void>> waiting;
        if (c.waitsAt == WaitsAt::cameraStop) {
            startTake(options);
            ASSERT_EQ(recorder().state(), State::recording());
            waiting.emplace(noteEnd(recorder().stop()));
        } else {
            waiting.emplace(noteEnd(beginTake(options)));
        }
        ASSERT_TRUE(waitUntil([&] { return gate->reached; }));
        // Makes sure that the engine is destroyed in the middle of the wait; a task that had
        // already ended would prove nothing.
        ASSERT_FALSE(ended);

        m_recorder.reset();
        // Counted after the destruction, so that anything published while the engine goes away is
        // not mistaken for a late message from the coroutine.
        const qsizetype published = m_states.size();
        // The camera's gate stays closed, and moving the clock past the time limit ends that wait.
        // The permission waits have no such step here and end when the gate opens.
        if (c.waitsAt == WaitsAt::cameraStop)
            m_clock.advance(Milliseconds(30000));
        else
            gate->open();
        ASSERT_TRUE(waitUntil([&] { return ended; }));
        EXPECT_EQ(m_states.size(), published);
        m_states.clear();
        // An abandoned take may leave a folder behind, so whatever is there is removed before the
        // next case starts.
        for (const QString &folder : takeFolders())
            QDir(m_library->rootPath() + QLatin1Char('/') + folder).removeRecursively();
        m_library->reload();
    }
}
