// Which camera a take records, the "no camera" path, access answers, and opening
// Video4Linux2 nodes that are not cameras.
#include "TempHome.h"

#include "capture/WebcamDevices.h"
#include "capture/WebcamRecorder.h"
#include "foundation/Async.h"
#include "foundation/Logging.h"
#include "foundation/UserDefaults.h"
#include "media/V4L2Camera.h"
#include "platform/fake/FakeAudioCapture.h"
#include "platform/fake/FakeVideoDevices.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::capture;

namespace {

CaptureDevice camera(const char *path, const char *name)
{
    return { CaptureDevice::Kind::camera, QString::fromLatin1(path), QString::fromLatin1(name) };
}

} // namespace

TEST(FaceCameraDevices, StoredCameraElseTheFirstOne)
{
    const QList<CaptureDevice> cameras { camera("/dev/video0", "Integrated"), camera("/dev/video2", "USB") };
    EXPECT_EQ(resolveCamera(QStringLiteral("/dev/video2"), cameras), cameras[1]);
    EXPECT_EQ(resolveCamera(QStringLiteral("/dev/video9"), cameras), cameras[0]);
    EXPECT_EQ(resolveCamera(QString(), cameras), cameras[0]);
    EXPECT_EQ(resolveCamera(std::nullopt, cameras), cameras[0]);
    EXPECT_EQ(resolveCamera(QStringLiteral("/dev/video0"), {}), std::nullopt);
}

TEST(FaceCameraDevices, NoCameraIsReportedWithTheSkippedLine)
{
    test::TempHome home;
    platform::FakeVideoDevices none;
    UserDefaults &defaults = UserDefaults::standard();
    {
        logging::LogCapture log;
        EXPECT_EQ(resolveTakeCamera(defaults, none), std::nullopt);
        EXPECT_TRUE(
            log.contains(QString::fromUtf8("[Ombrix.Webcam] SKIPPED — no camera device resolved (savedID=nil)")));
    }
    defaults.setString(kDefaultCameraIDKey, QStringLiteral("/dev/video7"));
    {
        logging::LogCapture log;
        EXPECT_EQ(resolveTakeCamera(defaults, none), std::nullopt);
        EXPECT_TRUE(log.contains(
            QString::fromUtf8("[Ombrix.Webcam] SKIPPED — no camera device resolved (savedID=/dev/video7)")));
    }
    EXPECT_FALSE(ombrix::waitFor(WebcamRecorder::requestCameraAccess(&none)));
    EXPECT_EQ(noCameraToast().title, QStringLiteral("No camera found"));

    // A stored camera that is gone falls back to the one present.
    platform::FakeVideoDevices one;
    one.deviceList = { { QStringLiteral("/dev/video2"), QStringLiteral("USB Camera"), QStringLiteral("usb-1") } };
    const auto resolved = resolveTakeCamera(defaults, one);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->uniqueID, QStringLiteral("/dev/video2"));
    EXPECT_EQ(resolved->localizedName, QStringLiteral("USB Camera"));
    EXPECT_EQ(resolved->kind, CaptureDevice::Kind::camera);
    EXPECT_TRUE(ombrix::waitFor(WebcamRecorder::requestCameraAccess(&one)));
}

TEST(FaceCameraDevices, MicrophoneAccessFollowsTheInputsPresent)
{
    platform::FakeAudioCapture audio;
    audio.sourceList = { { QStringLiteral("sink.monitor"), QStringLiteral("Monitor"), true, 2, 48000 } };
    EXPECT_FALSE(ombrix::waitFor(WebcamRecorder::requestMicrophoneAccess(&audio)));
    audio.sourceList.append({ QStringLiteral("mic"), QStringLiteral("Microphone"), false, 1, 48000 });
    EXPECT_TRUE(ombrix::waitFor(WebcamRecorder::requestMicrophoneAccess(&audio)));
    audio.available = false;
    EXPECT_FALSE(ombrix::waitFor(WebcamRecorder::requestMicrophoneAccess(&audio)));
}

TEST(FaceCameraDevices, OpeningANodeThatIsNoCameraIsNotFound)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        QFile file(dir.filePath(QStringLiteral("video0")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    media::V4L2CameraBackend backend;
    // A plain file, a missing node, and a character device that is no camera.
    for (const QString &path : { dir.filePath(QStringLiteral("video0")), dir.filePath(QStringLiteral("video9")),
             QStringLiteral("/dev/null") }) {
        SCOPED_TRACE(path.toStdString());
        try {
            backend.open(path, {});
            ADD_FAILURE() << "opened";
        } catch (const media::CameraError &e) {
            EXPECT_EQ(e.kind(), media::CameraError::Kind::NotFound);
            EXPECT_TRUE(e.userMessage().contains(path));
        }
    }
}
