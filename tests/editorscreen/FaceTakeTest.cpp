// The face take recorded from the editor's toolbar on a synthetic camera: the file it
// writes beside the take's video, the overlay it lays over the take, its errors, and
// a take still running when the editor lets go.
#include "ScreenFixture.h"

#include "capture/WebcamRecorder.h"
#include "editor/screen/FaceTake.h"
#include "editor/screen/TakeChip.h"
#include "editor/state/EditorState.h"
#include "foundation/Async.h"
#include "media/MediaProbe.h"
#include "platform/fake/FakeAudioCapture.h"
#include "platform/fake/FakeVideoDevices.h"

#include "SyntheticCamera.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::editor;
using namespace ombrix::editor::test;

namespace {

// A take of 30 s with a synthetic camera on the real clock, the screen's own clock
// virtual; no microphone unless a test adds one.
struct FaceTakeFixture : ScreenFixture {
    // Builds the screen, the face take and its chip in that order, since each needs the one
    // before. The script decides how the camera behaves, for example a failing open or a late
    // first frame.
    explicit FaceTakeFixture(ombrix::test::SyntheticCamera::Script script = {})
        : camera(Clock::system(), script)
    {
        // The length is given in milliseconds here and in seconds on the next line; both have to
        // describe the same 30 s.
        meta = takeMeta(30000);
        setDuration(QStringLiteral("screen.mp4"), 30);
        devices.deviceList = { { ombrix::test::SyntheticCamera::kDevicePath, QStringLiteral("Synthetic"), {} } };
        EditorScreenServices s = screenServices();
        // Each recorder gets plain pointers to the fixture's camera and audio, so both have to
        // outlive the screen that holds the recorder.
        s.faceRecorders = [this] {
            capture::WebcamRecorder::Dependencies deps;
            deps.cameras = &camera;
            deps.audio = &audio;
            return std::make_unique<capture::WebcamRecorder>(deps);
        };
        // The face take's own file is measured for real.
        s.editor.mediaDuration = [fixture = s.editor.mediaDuration](const QString &path) -> std::optional<double> {
            if (!QFileInfo(path).fileName().startsWith(QStringLiteral("face_take_")))
                return fixture(path);
            const std::optional<media::MediaInfo> info = media::MediaProbe::probe(path);
            return info ? info->durationSeconds : std::nullopt;
        };
        screen = std::make_unique<EditorScreenState>(inputs(), s);
        state().setDuration(30);
        // The out-point is set to the full length, so that by default an overlay is limited by its
        // file and not by the timeline.
        state().setTrimEnd(30);
        settle();
        face = std::make_unique<EditorFaceTake>(*screen, FaceTakeDevices { &devices, &audio });
        // The chip is held by the fixture from here on and is released explicitly before the face
        // take it came from.
        chip.reset(static_cast<TakeChip *>(face->makeChip()));
    }
    ~FaceTakeFixture()
    {
        // A test may end with the camera still recording. The recorder is stopped and waited for
        // while camera and audio still exist; whether there is one is asked first.
        if (screen->hasFaceRecorder() && screen->faceRecorder().isRunning())
            ombrix::waitFor(screen->faceRecorder().stop());
        // Taken down in the reverse order of building, because the chip works on the face take and
        // the face take on the screen.
        chip.reset();
        face.reset();
        screen.reset();
        settle();
    }
    EditorState &state() { return screen->state(); }
    // Returns only when the start or stop has finished, so a test can check the result on the next
    // line. Tests that look at the time in between call toggle() directly.
    void press() { ombrix::waitFor(face->toggleFaceTake()); }
    // Records for about `ms` of real time.
    void record(int ms)
    {
        // Waiting for time alone could leave a slow machine with hardly any frames. After the wait
        // more than ms / 60 new frames are required, so 1200 ms needs at least 21 and 300 ms at
        // least 6, with up to 10 s to arrive.
        const int before = camera.framesDelivered();
        QTest::qWait(ms);
        ASSERT_TRUE(QTest::qWaitFor([&] { return camera.framesDelivered() > before + ms / 60; }, 10000));
    }
    // Gives no value for a file that cannot be read yet, so a caller can keep asking while the
    // file is being finished.
    std::optional<double> fileSeconds(const QString &path)
    {
        const std::optional<media::MediaInfo> info = media::MediaProbe::probe(path);
        return info ? info->durationSeconds : std::nullopt;
    }

    // The devices are declared before the screen, so they are also destroyed after it.
    ombrix::test::SyntheticCamera camera;
    platform::FakeVideoDevices devices;
    platform::FakeAudioCapture audio;
    std::unique_ptr<EditorScreenState> screen;
    std::unique_ptr<EditorFaceTake> face;
    std::unique_ptr<TakeChip> chip;
};

} // namespace

// Checks the pure parts, which need no camera: the clip built from file, start and length, the
// rule for its length, and the file name.
TEST(FaceTake, TheOverlayOfAFaceTake)
{
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/takes/a/face_take_X.mov"));
    const model::VideoOverlayClip clip = EditorFaceTake::overlay(file, 10, 4);
    EXPECT_FALSE(clip.id.isNull());
    EXPECT_DOUBLE_EQ(clip.startTime, 10);
    EXPECT_DOUBLE_EQ(clip.sourceStart, 0);
    EXPECT_DOUBLE_EQ(clip.duration, 4);
    EXPECT_EQ(clip.url, file);
    // The frame is in fractions of the picture: 0.70 + 0.24 ends at 0.94 and 0.66 + 0.24 at 0.90,
    // so the face stays inside the right and bottom edges.
    EXPECT_EQ(clip.normalizedFrame, QRectF(0.70, 0.66, 0.24, 0.24));
    EXPECT_DOUBLE_EQ(clip.cornerRadius, 16);
    EXPECT_FLOAT_EQ(clip.volume, 1.0f);
    EXPECT_EQ(clip.label, QStringLiteral("Face"));
    EXPECT_EQ(clip.mediaKind, model::VideoOverlayClip::MediaKind::video);
    EXPECT_TRUE(clip.mirrored);
    EXPECT_DOUBLE_EQ(clip.rotationRadians, 0);
    EXPECT_FALSE(clip.sourceCropRect);
    EXPECT_EQ(clip.borderStyle, model::VideoOverlayClip::BorderStyle::thinWhite());
    EXPECT_EQ(clip.lane, 0);
    EXPECT_DOUBLE_EQ(clip.backgroundBlur, 0);
    EXPECT_FALSE(clip.autoFrameFaceCam);

    const struct {
        // The length is the smaller of the file's length and what is left up to the out-point, but
        // at least 0.1 s. For 12, 10 and 4 that is min(4, 2) = 2; for 30, 35 and 1 the rest is -5,
        // so the minimum applies.
        double trimEnd, startedAt, fileSeconds, expected;
    } durations[] = {
        { 12, 10, 4, 2 }, // the rest of the timeline
        { 30, 10, 4, 4 }, // the file
        { 30, 35, 1, 0.1 }, // started beyond the out-point
        { 30, 10, 0, 0.1 }, // a file whose length cannot be read
    };
    for (const auto &row : durations)
        EXPECT_DOUBLE_EQ(EditorFaceTake::overlayDuration(row.trimEnd, row.startedAt, row.fileSeconds), row.expected)
            << row.trimEnd << " " << row.startedAt << " " << row.fileSeconds;

    const QString name = EditorFaceTake::fileName(QUuid::createUuid());
    // The id is written in upper case and without braces. The prefix is also what the fixture uses
    // to pick out the files it measures for real.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^face_take_[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.mov$"))
                    .match(name)
                    .hasMatch())
        << name.toStdString();
}

// Runs one whole take: the first press starts camera and playback, the second stops both and lays
// the clip over the take.
TEST(MediaFaceTake, AStoppedTakeBecomesTheSelectedFaceOverlayOverTheTake)
{
    FaceTakeFixture take;
    // A stored camera that is not plugged in: the first camera records.
    take.defaults.setString(EditorFaceTake::kPreferredCameraKey, QStringLiteral("/dev/video-unplugged"));
    take.state().setCurrentTime(10);
    EXPECT_EQ(take.chip->text(), QStringLiteral("Record Face"));
    take.press();
    // An assertion, since the rest makes no sense without a running take; the stored error is
    // printed to show why the start failed.
    ASSERT_TRUE(take.face->isRunning()) << take.screen->faceRecordingError().value_or(QString()).toStdString();
    EXPECT_EQ(take.chip->text(), QStringLiteral("Stop Face"));
    EXPECT_TRUE(take.state().isPlaying());
    // The start is the playhead's position at the press, and the overlay's startTime below has to
    // be the same 10.
    EXPECT_DOUBLE_EQ(take.screen->faceRecordingStartedAt(), 10);
    take.record(1200);
    take.press();
    EXPECT_FALSE(take.face->isRunning());
    EXPECT_FALSE(take.state().isPlaying());
    EXPECT_EQ(take.chip->text(), QStringLiteral("Record Face"));
    EXPECT_FALSE(take.screen->faceRecordingError());
    EXPECT_TRUE(take.toastTitles().isEmpty()); // no microphone: no sound, no message

    ASSERT_EQ(take.state().videoOverlays().size(), 1);
    const model::VideoOverlayClip clip = take.state().videoOverlays()[0];
    // The new clip is selected at once, so it can be edited without looking for it.
    EXPECT_EQ(take.state().selectedVideoOverlayID(), clip.id);
    EXPECT_EQ(clip.label, QStringLiteral("Face"));
    EXPECT_DOUBLE_EQ(clip.startTime, 10);
    const QFileInfo file(clip.url.toLocalFile());
    EXPECT_EQ(file.absolutePath(), QDir(take.folder).absolutePath()); // beside the take's video
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^face_take_[0-9A-F-]{36}\\.mov$")).match(file.fileName()).hasMatch())
        << file.fileName().toStdString();
    const std::optional<media::MediaInfo> info = media::MediaProbe::probe(file.absoluteFilePath());
    ASSERT_TRUE(info && info->durationSeconds);
    EXPECT_TRUE(info->hasVideo);
    EXPECT_FALSE(info->hasAudio);
    // 20 s remain after the start at 10, far more than the file holds, so the file's own length is
    // used. Both values come from probing the same file and can be compared exactly.
    EXPECT_DOUBLE_EQ(clip.duration, *info->durationSeconds); // shorter than the rest of the timeline
    // Well below the 1.2 s recorded, which leaves room for a camera that needs a moment to
    // deliver.
    EXPECT_GT(clip.duration, 0.8);
    EXPECT_DOUBLE_EQ(take.state().trimEnd(), 30);
    // One undo step takes it away.
    take.state().undo();
    EXPECT_TRUE(take.state().videoOverlays().isEmpty());
}

TEST(MediaFaceTake, TheOverlayIsCutAtTheOutPointOrRaisesItFromBeyond)
{
    FaceTakeFixture take;
    // Only 0.4 s are left after the start at 10, while at least 0.8 s are recorded, so here the
    // out-point sets the length.
    take.state().setTrimEnd(10.4);
    take.state().setCurrentTime(10);
    take.press();
    take.record(800);
    take.press();
    ASSERT_EQ(take.state().videoOverlays().size(), 1);
    // A tolerance is needed because 10.4 - 10 is not exactly 0.4 in floating point.
    EXPECT_NEAR(take.state().videoOverlays()[0].duration, 0.4, 1e-9);
    EXPECT_DOUBLE_EQ(take.state().trimEnd(), 10.4);

    take.state().setCurrentTime(12); // beyond the out-point
    // From 12 the rest is 10.4 - 12 = -1.6, so the clip gets the minimum of 0.1 s. The out-point
    // then moves to its end, 12 + 0.1 = 12.1, so that the clip lies within the take.
    take.press();
    take.record(300);
    take.press();
    ASSERT_EQ(take.state().videoOverlays().size(), 2);
    EXPECT_DOUBLE_EQ(take.state().videoOverlays()[1].duration, 0.1);
    EXPECT_DOUBLE_EQ(take.state().trimEnd(), 12.1);
}

TEST(FaceTake, WithoutACameraOrWithoutAccessTheTakeSaysWhyAndStaysIdle)
{
    // Both cases list no usable camera. Only the refused devices tell a missing permission from a
    // missing camera, and the message has to keep the two apart.
    const struct {
        QList<platform::VideoDeviceInfo> cameras;
        QStringList refused;
        QString message;
    } cases[] = {
        { {}, {}, QStringLiteral("No camera is available.") },
        { {}, { QStringLiteral("/dev/video0") },
            QStringLiteral("Camera permission is required to record a face take.") },
    };
    for (const auto &row : cases) {
        FaceTakeFixture take;
        take.devices.deviceList = row.cameras;
        take.devices.deniedList = row.refused;
        take.press();
        EXPECT_FALSE(take.face->isRunning());
        EXPECT_EQ(take.screen->faceRecordingError(), row.message);
        // The same text is kept on the screen state and shown as a single toast.
        EXPECT_EQ(take.toastTitles(), QStringList { row.message });
        EXPECT_EQ(take.toasts.toasts().last().level, app::ToastCenter::Level::error);
        EXPECT_EQ(take.chip->text(), QStringLiteral("Record Face"));
        EXPECT_TRUE(take.chip->isEnabled());
        EXPECT_FALSE(take.state().isPlaying());
        // The refusal comes before any attempt to open the camera.
        EXPECT_TRUE(take.camera.openTimes().isEmpty());
    }
}

TEST(MediaFaceTake, AFailedStartLeavesTheIdleChipWithTheErrorShownAndToasted)
{
    ombrix::test::SyntheticCamera::Script failing;
    // The device is listed as usual, so the take gets past the check for a camera and fails only
    // when opening it.
    failing.failOpen = media::CameraError::Kind::Failed;
    FaceTakeFixture take(failing);
    take.press();
    EXPECT_FALSE(take.face->isRunning());
    // No file address may remain from the failed start, or the screen would still point at a
    // recording that does not exist.
    EXPECT_FALSE(take.screen->faceRecordingURL());
    ASSERT_TRUE(take.screen->faceRecordingError());
    EXPECT_TRUE(take.screen->faceRecordingError()->contains(QStringLiteral("scripted failure")))
        << take.screen->faceRecordingError()->toStdString();
    EXPECT_EQ(take.toastTitles(), QStringList { *take.screen->faceRecordingError() });
    EXPECT_EQ(take.chip->text(), QStringLiteral("Record Face"));
    EXPECT_FALSE(take.state().isPlaying());
    EXPECT_TRUE(take.state().videoOverlays().isEmpty());
    // The next start clears it.
    take.devices.deviceList.clear();
    take.press();
    EXPECT_EQ(take.screen->faceRecordingError(), QStringLiteral("No camera is available."));
}

TEST(MediaFaceTake, PressesWhileAStartIsUnderWayChangeNothing)
{
    ombrix::test::SyntheticCamera::Script slow;
    // The late first frame keeps the start unfinished long enough to press again in the middle of
    // it.
    slow.firstFrameDelay = Milliseconds(1200);
    FaceTakeFixture take(slow);
    // Called without waiting, unlike press(), because the test has to act before the start is
    // complete.
    take.face->toggle();
    EXPECT_TRUE(QTest::qWaitFor([&] { return take.face->isRunning(); }, 5000)); // running look from here
    // Running and pending are both true in this phase: the take already looks started, but cannot
    // be stopped yet.
    EXPECT_TRUE(take.face->isPending());
    EXPECT_FALSE(take.chip->isEnabled());
    // Tries both ways in, the direct call and a click on the disabled chip.
    take.face->toggle();
    QTest::mouseClick(take.chip.get(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !take.face->isPending(); }, 10000));
    EXPECT_TRUE(take.face->isRunning());
    EXPECT_TRUE(take.chip->isEnabled());
    // No overlay means that the extra presses did not stop the take, and the single open below
    // means that they did not start a second one.
    EXPECT_TRUE(take.state().videoOverlays().isEmpty());
    EXPECT_EQ(take.camera.openTimes().size(), 1);
    take.press();
    EXPECT_EQ(take.state().videoOverlays().size(), 1);
}

// Two clocks matter here: the camera records in real time, while the overlay's length is taken
// from the screen's virtual clock, because the file is not finished when the editor closes.
TEST(MediaFaceTake, ClosingTheEditorMidTakeKeepsTheOverlayInTheSavedTake)
{
    FaceTakeFixture take;
    take.state().setCurrentTime(5);
    take.press();
    ASSERT_TRUE(take.face->isRunning());
    take.record(500);
    // Gives the overlay a length of exactly 2 s, independent of the half second or so that the
    // camera really ran.
    take.clock.advance(Milliseconds(2000)); // the screen's clock: two seconds recorded
    take.screen->close();
    EXPECT_EQ(take.closed, 1);
    // Checked right after close(), without waiting: the take has to count as over at once, even if
    // the recorder is still finishing.
    EXPECT_FALSE(take.face->isRunning());
    EXPECT_FALSE(take.state().isPlaying());
    take.settle();
    const std::optional<library::ProjectSidecar> saved = take.savedSidecar();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->videoOverlays.size(), 1);
    EXPECT_DOUBLE_EQ(saved->videoOverlays[0].startTime, 5);
    EXPECT_DOUBLE_EQ(saved->videoOverlays[0].duration, 2);
    // The camera goes off and its file keeps what was recorded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !take.screen->faceRecorder().isRunning(); }, 10000));
    const QString file = take.state().videoOverlays()[0].url.toLocalFile();
    // Asked repeatedly, since the file can be read only once it is complete. The limit of 0.3 s
    // lies below the half second recorded.
    EXPECT_TRUE(QTest::qWaitFor([&] { return take.fileSeconds(file).value_or(0) > 0.3; }, 10000));
}

// Looks at the request that reaches the audio device to see which microphone was really chosen.
TEST(MediaFaceTake, TheSoundComesFromThePreferredMicrophoneWhenItIsHere)
{
    const platform::AudioSourceInfo laptop { QStringLiteral("laptop_mic"), QStringLiteral("Laptop"), false, 1, 48000 };
    const platform::AudioSourceInfo headset { QStringLiteral("headset_mic"), QStringLiteral("Headset"), false, 1,
        48000 };
    const struct {
        QString preferred;
        QString recorded;
    } cases[] = {
        { QStringLiteral("headset_mic"), QStringLiteral("headset_mic") },
        { QStringLiteral("unplugged_mic"), QStringLiteral("laptop_mic") }, // the default instead, silently
        { QString(), QStringLiteral("laptop_mic") },
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.preferred.toStdString());
        FaceTakeFixture take;
        // Both microphones are present in every case, so only the stored preference decides
        // between them.
        take.audio.sourceList = { laptop, headset };
        take.audio.defaultSource = laptop.name;
        // An empty entry stands for no stored preference; the key is then left unwritten.
        if (!row.preferred.isEmpty())
            take.defaults.setString(EditorFaceTake::kPreferredMicrophoneKey, row.preferred);
        take.press();
        ASSERT_TRUE(take.face->isRunning());
        // One take may open one source only. A second request would mean that the missing
        // microphone was tried before the default.
        ASSERT_EQ(take.audio.requests().size(), 1);
        EXPECT_EQ(take.audio.requests().front().sourceName, row.recorded);
        take.record(300);
        take.press();
        // Falling back to the default microphone is no error: nothing is stored or toasted, and
        // the take still ends as an overlay.
        EXPECT_FALSE(take.screen->faceRecordingError());
        EXPECT_TRUE(take.toastTitles().isEmpty());
        EXPECT_EQ(take.state().videoOverlays().size(), 1);
    }
}
