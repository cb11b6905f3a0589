// The face-camera recorder with a synthetic camera in virtual time: busy-camera
// retries, the first-frame probe, the start watchdog, the file it writes, and what
// happens when the camera stops by itself in the middle of a take.
#include "FaceCameraTesting.h"
#include "SyntheticCamera.h"
#include "TempHome.h"

#include "capture/ScreenRecorder.h"
#include "capture/WebcamError.h"
#include "capture/WebcamRecorder.h"
#include "foundation/Async.h"
#include "foundation/Logging.h"
#include "media/MediaProbe.h"
#include "media/RecordingJoiner.h"
#include "platform/fake/FakeAudioCapture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::test;
using capture::CaptureDevice;
using capture::WebcamRecorder;
using media::CameraError;

namespace {

const CaptureDevice kCamera { CaptureDevice::Kind::camera, SyntheticCamera::kDevicePath, QStringLiteral("Synthetic") };
const platform::AudioSourceInfo kMonitor { QStringLiteral("speakers.monitor"), QStringLiteral("Monitor of Speakers"),
    true, 2, 48000 };
const platform::AudioSourceInfo kMicrophone { QStringLiteral("alsa_input.mic"), QStringLiteral("Microphone"), false, 1,
    48000 };
const platform::AudioSourceInfo kHeadset { QStringLiteral("alsa_input.headset"), QStringLiteral("Headset"), false, 1,
    48000 };

class MediaWebcamRecorder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // A recorder on the test's camera, clock and sound server; pictures wait for the
    // encoder instead of being dropped, so every file holds every picture.
    WebcamRecorder::Dependencies dependencies(media::CameraBackend *cameras, platform::AudioCapture *sound)
    {
        WebcamRecorder::Dependencies deps;
        deps.cameras = cameras;
        deps.audio = sound;
        deps.clock = &clock;
        deps.runBlocking = inlineRunner();
        deps.fileOutput.waitWhenEncoderBehind = true;
        deps.fileOutput.preset = QStringLiteral("ultrafast");
        return deps;
    }
    std::unique_ptr<WebcamRecorder> makeRecorder()
    {
        return std::make_unique<WebcamRecorder>(dependencies(&camera, &audio));
    }

    void start(WebcamRecorder &recorder, bool includeAudio = false)
    {
        runVirtually(clock, recorder.start(kCamera, webcamPath(), includeAudio, std::nullopt));
    }
    void stop(WebcamRecorder &recorder) { runVirtually(clock, recorder.stop()); }

    QString webcamPath() const { return m_dir.filePath(QStringLiteral("webcam.mp4")); }
    QStringList folder() const { return QDir(m_dir.path()).entryList(QDir::Files); }

    VirtualClock clock { 1'000'000 };
    SyntheticCamera camera { clock };
    platform::FakeAudioCapture audio;

private:
    QTemporaryDir m_dir;
};

// A join of parts that takes `delay` on `clock` before it copies.
QCoro::Task<void> slowJoin(Clock &clock, Milliseconds delay, std::vector<media::RecordingPart> parts, QString output)
{
    co_await sleepFor(clock, delay);
    media::joinRecordingParts(parts, output);
}

QStringList busyLines(const logging::LogCapture &log)
{
    QStringList lines;
    for (const QString &line : log.lines()) {
        if (line.startsWith(QStringLiteral("[Ombrix.Webcam] camera open busy")))
            lines.append(line);
    }
    return lines;
}

QList<qint64> relative(const QList<qint64> &times)
{
    QList<qint64> result;
    for (qint64 t : times)
        result.append(t - times.front());
    return result;
}

} // namespace

TEST_F(MediaWebcamRecorder, BusyCameraIsTriedAgainAfterGrowingPauses)
{
    camera.script().busyOpens = 2;
    auto recorder = makeRecorder();
    logging::LogCapture log;
    start(*recorder);

    const QStringList lines = busyLines(log);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[Ombrix.Webcam] camera open busy (attempt 1/4): ")));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("Device or resource busy")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("[Ombrix.Webcam] camera open busy (attempt 2/4): ")));
    EXPECT_EQ(relative(camera.openTimes()), (QList<qint64> { 0, 400, 1200 }));
    EXPECT_TRUE(recorder->isRunning());
    EXPECT_FALSE(recorder->firstFrameProbeTimedOut());
    EXPECT_TRUE(recorder->movieOutput()->isRecording());
    stop(*recorder);
}

TEST_F(MediaWebcamRecorder, CameraThatNeverOpensThrowsItsLastErrorAfterFourAttempts)
{
    // Every failure counts as busy, whatever its cause.
    for (const auto kind : { CameraError::Kind::Busy, CameraError::Kind::AccessDenied }) {
        SCOPED_TRACE(int(kind));
        SyntheticCamera failing(clock);
        failing.script().failOpen = kind;
        WebcamRecorder::Dependencies deps;
        deps.cameras = &failing;
        deps.clock = &clock;
        deps.runBlocking = inlineRunner();
        WebcamRecorder recorder(deps);
        logging::LogCapture log;
        try {
            runVirtually(clock, recorder.start(kCamera, webcamPath(), false, std::nullopt));
            ADD_FAILURE() << "start succeeded";
        } catch (const CameraError &e) {
            EXPECT_EQ(e.kind(), kind);
        }
        EXPECT_EQ(busyLines(log).size(), 4);
        EXPECT_TRUE(busyLines(log).last().contains(QStringLiteral("(attempt 4/4)")));
        EXPECT_EQ(relative(failing.openTimes()), (QList<qint64> { 0, 400, 1200, 2400 }));
        EXPECT_FALSE(recorder.isRunning());
        EXPECT_FALSE(QFile::exists(webcamPath()));
    }
}

TEST_F(MediaWebcamRecorder, OpeningInZeroAttemptsIsCameraUnavailable)
{
    auto recorder = makeRecorder();
    try {
        runVirtually(clock, recorder->openCameraInput(SyntheticCamera::kDevicePath, 0));
        ADD_FAILURE() << "opened";
    } catch (const capture::WebcamError &e) {
        EXPECT_EQ(e.errorDomain(), QStringLiteral("Kova.Webcam"));
        EXPECT_EQ(e.errorCode(), 3);
        EXPECT_EQ(e.userMessage(), QStringLiteral("Camera unavailable"));
    }
    EXPECT_TRUE(camera.openTimes().isEmpty());
}

TEST_F(MediaWebcamRecorder, FirstFrameProbeWantsThreePicturesWithinTwoSeconds)
{
    struct Case {
        const char *name;
        std::optional<int> quietAfter;
        int firstFrameDelayMs;
        bool timedOut;
    };
    const Case cases[] = {
        { "two pictures, then quiet", 2, 0, true },
        { "three pictures, then quiet", 3, 0, false },
        { "first picture after 1.9 s", std::nullopt, 1900, false },
        { "first picture after 2.5 s", std::nullopt, 2500, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        camera.script().quietAfterFrames = c.quietAfter;
        camera.script().firstFrameDelay = Milliseconds(c.firstFrameDelayMs);
        auto recorder = makeRecorder();
        const qint64 before = clock.nowMs();
        start(*recorder);
        EXPECT_EQ(recorder->firstFrameProbeTimedOut(), c.timedOut);
        // The probe never waits more than 2 s, the file's report never more than 2 s.
        EXPECT_LE(clock.nowMs() - before, 4100);
        stop(*recorder);
    }
}

TEST_F(MediaWebcamRecorder, StartReturnsWithTheFirstPictureOrAfterTheWatchdog)
{
    {
        auto recorder = makeRecorder();
        const qint64 before = clock.nowMs();
        start(*recorder);
        // Three pictures for the probe (at 0, 33 and 67 ms), then the first recorded one.
        EXPECT_LT(clock.nowMs() - before, 200);
        EXPECT_TRUE(recorder->movieOutput()->isRecording());
        stop(*recorder);
    }
    // A camera that goes quiet right after the probe: the file never reports its
    // start, and start gives up waiting after 2 s.
    camera.script().quietAfterFrames = 3;
    auto recorder = makeRecorder();
    logging::LogCapture log;
    const qint64 before = clock.nowMs();
    start(*recorder);
    const qint64 waited = clock.nowMs() - before;
    EXPECT_GE(waited, 2000);
    EXPECT_LT(waited, 2200);
    EXPECT_FALSE(recorder->firstFrameProbeTimedOut());
    EXPECT_FALSE(recorder->movieOutput()->isRecording());
    EXPECT_TRUE(recorder->movieOutput()->isRecordingRequested());
    EXPECT_TRUE(log.contains(QStringLiteral("did not report its start in time")));

    // Stopping a file that never began returns without waiting for it and releases the camera.
    const qint64 stopAt = clock.nowMs();
    stop(*recorder);
    EXPECT_LE(clock.nowMs() - stopAt, 1);
    EXPECT_FALSE(recorder->isRunning());
    EXPECT_EQ(camera.runningInputs(), 0);
    EXPECT_FALSE(QFile::exists(webcamPath()));
}

TEST_F(MediaWebcamRecorder, WritesAPlayableWebcamMovieWithSound)
{
    // The server's default source is an output's monitor, as on a machine whose
    // microphone is not the default: the file records the microphone.
    audio.sourceList = { kMonitor, kMicrophone };
    audio.defaultSource = kMonitor.name;
    auto recorder = makeRecorder();
    QSignalSpy running(recorder.get(), &WebcamRecorder::isRunningChanged);
    start(*recorder, /*includeAudio=*/true);
    ASSERT_EQ(audio.runningStreams(), 1);
    EXPECT_EQ(audio.requests().front().sourceName, kMicrophone.name);
    // Two seconds of pictures, with sound in 20 ms blocks stamped on the same clock.
    for (int block = 0; block < 100; ++block) {
        audio.deliver(960, 0.25f, clock.nowMs() * 1'000'000);
        pass(clock, 20);
    }
    stop(*recorder);
    EXPECT_FALSE(recorder->isRunning());
    EXPECT_EQ(running.count(), 2);
    EXPECT_EQ(audio.runningStreams(), 0);
    EXPECT_EQ(recorder->lastError(), std::nullopt);
    EXPECT_EQ(folder(), QStringList { QStringLiteral("webcam.mp4") });

    const auto info = media::MediaProbe::probe(webcamPath());
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->hasVideo);
    EXPECT_EQ(info->videoCodec, QStringLiteral("h264"));
    EXPECT_TRUE(info->fragmented);
    EXPECT_EQ(info->naturalSize, QSize(320, 240));
    EXPECT_TRUE(info->hasAudio);
    EXPECT_EQ(info->audioCodec, QStringLiteral("aac"));
    ASSERT_TRUE(info->durationSeconds);
    EXPECT_NEAR(*info->durationSeconds, 2.0, 0.15);

    // Every picture from the first recorded one on, in order, at its camera time.
    const auto frames = countedFrames(webcamPath());
    ASSERT_GE(frames.size(), 55u);
    ASSERT_TRUE(frames.front().counter);
    const int first = *frames.front().counter;
    EXPECT_EQ(first, 3); // the probe's three pictures come before the file
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].counter, first + int(i)) << "frame " << i;
        EXPECT_NEAR(frames[i].seconds, double(i) / 30.0, 0.002);
    }
}

TEST_F(MediaWebcamRecorder, TheSoundIsAMicrophoneNeverTheComputersOwnSound)
{
    const struct {
        const char *name;
        QList<platform::AudioSourceInfo> sources;
        std::optional<QString> defaultSource;
        std::optional<CaptureDevice> microphone;
        std::optional<QString> recorded; // the source recorded; none: no sound
    } cases[] = {
        { "default is a monitor", { kMonitor, kMicrophone }, kMonitor.name, std::nullopt, kMicrophone.name },
        { "default is a microphone", { kMonitor, kMicrophone, kHeadset }, kHeadset.name, std::nullopt, kHeadset.name },
        { "only a monitor", { kMonitor }, kMonitor.name, std::nullopt, std::nullopt },
        { "no sources", {}, std::nullopt, std::nullopt, std::nullopt },
        { "microphone given", { kMonitor, kMicrophone, kHeadset }, kMicrophone.name,
            CaptureDevice { CaptureDevice::Kind::microphone, kHeadset.name, kHeadset.description }, kHeadset.name },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        platform::FakeAudioCapture server;
        server.sourceList = c.sources;
        server.defaultSource = c.defaultSource;
        WebcamRecorder recorder(dependencies(&camera, &server));
        runVirtually(clock, recorder.start(kCamera, webcamPath(), true, c.microphone));
        if (c.recorded) {
            ASSERT_EQ(server.requests().size(), 1);
            EXPECT_EQ(server.requests().front().sourceName, *c.recorded);
            EXPECT_EQ(server.runningStreams(), 1);
        } else {
            EXPECT_TRUE(server.requests().isEmpty());
        }
        pass(clock, 300);
        stop(recorder);
        const auto info = media::MediaProbe::probe(webcamPath());
        ASSERT_TRUE(info);
        EXPECT_TRUE(info->hasVideo);
        if (!c.recorded) {
            EXPECT_FALSE(info->hasAudio);
        }
    }
}

TEST_F(MediaWebcamRecorder, AnExistingFileIsReplacedNotAppendedTo)
{
    {
        QFile old(webcamPath());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100'000, 'x'));
    }
    auto recorder = makeRecorder();
    start(*recorder);
    pass(clock, 500);
    stop(*recorder);
    const auto info = media::MediaProbe::probe(webcamPath());
    ASSERT_TRUE(info && info->durationSeconds);
    EXPECT_NEAR(*info->durationSeconds, 0.5, 0.1);
    EXPECT_FALSE(info->hasAudio);
}

TEST_F(MediaWebcamRecorder, FootageBeforeACameraThatStoppedByItselfIsKept)
{
    // The camera is unplugged after one second and opens again at once: recording goes
    // on in a new part, and the stop joins both into the take's file.
    camera.script().stopAfterFrames = 30;
    auto recorder = makeRecorder();
    QSignalSpy restarted(recorder.get(), &WebcamRecorder::recordingRestarted);
    logging::LogCapture log;
    start(*recorder);
    pass(clock, 2500);
    ASSERT_GE(restarted.count(), 1);
    EXPECT_EQ(camera.openTimes().size(), 1 + restarted.count());
    EXPECT_TRUE(recorder->lastError() && recorder->lastError()->contains(QStringLiteral("unplugged")));
    EXPECT_TRUE(log.contains(QStringLiteral("[Ombrix.Webcam] face-camera file ended by itself")));
    stop(*recorder);

    EXPECT_EQ(recorder->lastError(), std::nullopt);
    EXPECT_EQ(folder(), QStringList { QStringLiteral("webcam.mp4") }) << "the parts are joined and removed";
    const auto frames = countedFrames(webcamPath());
    ASSERT_FALSE(frames.empty());
    // The first part: pictures 3 .. 29 of the first open, from time 0.
    EXPECT_EQ(frames.front().counter, 3);
    EXPECT_NEAR(frames.front().seconds, 0.0, 0.002);
    // The second part follows at its own time on the take's clock, after the break.
    const auto resumed
        = std::find_if(frames.begin(), frames.end(), [](const CountedFrame &f) { return f.counter == 30; });
    ASSERT_NE(resumed, frames.end()) << "the picture after the restart is missing";
    EXPECT_GT(resumed->seconds, 0.85);
    EXPECT_LT(resumed->seconds, 1.2);
    int previous = -1;
    for (const CountedFrame &f : frames) {
        ASSERT_TRUE(f.counter);
        EXPECT_GT(*f.counter, previous);
        previous = *f.counter;
    }
    EXPECT_GE(previous, 60) << "the footage after the restart is missing";
    const auto info = media::MediaProbe::probe(webcamPath());
    ASSERT_TRUE(info && info->durationSeconds);
    EXPECT_NEAR(*info->durationSeconds, 2.5, 0.2);
}

TEST_F(MediaWebcamRecorder, AJoinThatOutlastsTheCamerasStopLimitCanBeAwaited)
{
    // As the screen recorder stops a take: the camera's stop within its limit, then
    // the join of the parts for as long as it takes.
    camera.script().stopAfterFrames = 30;
    WebcamRecorder::Dependencies deps = dependencies(&camera, &audio);
    deps.joinParts = [this](std::vector<media::RecordingPart> parts, QString output) {
        return slowJoin(clock, Milliseconds(6000), std::move(parts), std::move(output));
    };
    WebcamRecorder recorder(deps);
    runVirtually(clock, recorder.partsJoined(), 0); // nothing to join yet
    start(recorder);
    pass(clock, 2500);
    ASSERT_GE(recorder.partPaths().size(), 2);

    const qint64 stopAt = clock.nowMs();
    runVirtually(clock,
        capture::ScreenRecorder::withTimeout(
            clock, capture::ScreenRecorder::kWebcamStopLimit, [&recorder] { return recorder.stop(); }));
    EXPECT_EQ(clock.nowMs() - stopAt, 4000);
    EXPECT_FALSE(recorder.isRunning()) << "the camera itself stopped in time";
    EXPECT_TRUE(recorder.isJoiningParts());

    runVirtually(clock, recorder.partsJoined());
    EXPECT_GE(clock.nowMs() - stopAt, 6000);
    EXPECT_FALSE(recorder.isJoiningParts());
    EXPECT_EQ(recorder.lastError(), std::nullopt);
    EXPECT_EQ(folder(), QStringList { QStringLiteral("webcam.mp4") });
    const auto frames = countedFrames(webcamPath());
    ASSERT_FALSE(frames.empty());
    EXPECT_GE(*frames.back().counter, 60) << "the footage after the restart is missing";
    // Joined: the next wait returns at once.
    const qint64 joinedAt = clock.nowMs();
    runVirtually(clock, recorder.partsJoined(), 0);
    EXPECT_EQ(clock.nowMs(), joinedAt);
}

TEST_F(MediaWebcamRecorder, CameraThatCannotBeReopenedKeepsWhatWasRecorded)
{
    camera.script().stopAfterFrames = 30;
    auto recorder = makeRecorder();
    start(*recorder);
    // From now on the camera is held elsewhere.
    camera.script().failOpen = CameraError::Kind::Busy;
    pass(clock, 4000);
    ASSERT_TRUE(recorder->lastError());
    EXPECT_TRUE(recorder->lastError()->startsWith(QStringLiteral("Webcam session error: ")));
    stop(*recorder);
    EXPECT_FALSE(recorder->isRunning());
    const auto frames = countedFrames(webcamPath());
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().counter, 3);
    EXPECT_EQ(frames.back().counter, 29);
}

TEST_F(MediaWebcamRecorder, ARestartUnderWayGivesUpWhenTheTakeStopsOrIsReplaced)
{
    // The camera stops by itself after a second and is then held elsewhere: the
    // restart is between its attempts to reopen it when the take ends.
    const QString second = QDir(QFileInfo(webcamPath()).path()).filePath(QStringLiteral("second.mp4"));
    for (const bool startAgain : { false, true }) {
        SCOPED_TRACE(startAgain ? "replaced by a new start" : "stopped");
        QFile::remove(webcamPath());
        QFile::remove(second);
        SyntheticCamera failing(clock);
        failing.script().stopAfterFrames = 30;
        WebcamRecorder recorder(dependencies(&failing, nullptr));
        QSignalSpy restarted(&recorder, &WebcamRecorder::recordingRestarted);
        runVirtually(clock, recorder.start(kCamera, webcamPath(), false, std::nullopt));
        failing.script().failOpen = CameraError::Kind::Busy;
        for (int ms = 0; ms < 3000 && failing.openTimes().size() < 2; ++ms)
            pass(clock, 1);
        ASSERT_EQ(failing.openTimes().size(), 2) << "the camera was not reopened";
        pass(clock, 100); // within the 400 ms pause after the first failed reopen

        runVirtually(clock, recorder.stop());
        failing.script().failOpen.reset();
        failing.script().stopAfterFrames.reset();
        int opensOfTheNewTake = 0;
        if (startAgain) {
            runVirtually(clock, recorder.start(kCamera, second, false, std::nullopt));
            opensOfTheNewTake = 1;
        }
        pass(clock, 3000);
        // No reopen after the take ended: the old restart neither took the camera nor
        // began a part of its own.
        EXPECT_EQ(failing.openTimes().size(), 2 + opensOfTheNewTake);
        EXPECT_EQ(restarted.count(), 0);
        EXPECT_FALSE(recorder.lastErrorText().contains(QStringLiteral("scripted failure")))
            << recorder.lastErrorText().toStdString();
        if (startAgain) {
            EXPECT_TRUE(recorder.movieOutput()->isRecording());
            EXPECT_EQ(recorder.partPaths(), QStringList { second });
            runVirtually(clock, recorder.stop());
            const auto frames = countedFrames(second);
            ASSERT_FALSE(frames.empty());
            EXPECT_NEAR(frames.back().seconds - frames.front().seconds, 3.0, 0.2);
        }
        EXPECT_EQ(folder().filter(QStringLiteral("part")), QStringList {});
        EXPECT_EQ(failing.runningInputs(), 0);
    }
}

TEST_F(MediaWebcamRecorder, RecorderCanRecordAnotherTakeAfterStop)
{
    auto recorder = makeRecorder();
    capture::CameraSession *session = recorder->session();
    start(*recorder);
    pass(clock, 300);
    stop(*recorder);
    const QString second = QDir(QFileInfo(webcamPath()).path()).filePath(QStringLiteral("second.mp4"));
    runVirtually(clock, recorder->start(kCamera, second, false, std::nullopt));
    EXPECT_EQ(recorder->session(), session);
    EXPECT_EQ(recorder->outputPath(), second);
    pass(clock, 300);
    stop(*recorder);
    EXPECT_TRUE(media::MediaProbe::probe(webcamPath()));
    EXPECT_TRUE(media::MediaProbe::probe(second));
    EXPECT_EQ(camera.runningInputs(), 0);
}

TEST_F(MediaWebcamRecorder, RunsWithWorkerHopsOnTheRealClock)
{
    // As in the application: blocking calls on the thread pool, waits on the system
    // clock, pictures dropped when the encoder is behind.
    SyntheticCamera live(Clock::system());
    WebcamRecorder::Dependencies deps;
    deps.cameras = &live;
    WebcamRecorder recorder(deps);
    ombrix::waitFor(recorder.start(kCamera, webcamPath(), false, std::nullopt));
    EXPECT_TRUE(recorder.isRunning());
    EXPECT_FALSE(recorder.firstFrameProbeTimedOut());
    ASSERT_TRUE(waitUntil([&] { return live.framesDelivered() >= 15; }));
    ombrix::waitFor(recorder.stop());
    EXPECT_FALSE(recorder.isRunning());
    EXPECT_EQ(live.runningInputs(), 0);
    const auto frames = countedFrames(webcamPath());
    ASSERT_GE(frames.size(), 5u);
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_GT(*frames[i].counter, *frames[i - 1].counter);
}
