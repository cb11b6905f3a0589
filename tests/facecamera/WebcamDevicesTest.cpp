// Which camera a take records, access answers, and opening Video4Linux2 nodes that
// are not cameras.
#include "capture/WebcamDevices.h"
#include "capture/WebcamRecorder.h"
#include "foundation/Async.h"
#include "media/V4L2Camera.h"
#include "platform/fake/FakeAudioCapture.h"
#include "platform/fake/FakeVideoDevices.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

using namespace ombrix;
using namespace ombrix::capture;

namespace {

// The path serves as the device's unique ID, which is what a stored camera is compared with.
CaptureDevice camera(const char *path, const char *name)
{
    return { CaptureDevice::Kind::camera, QString::fromLatin1(path), QString::fromLatin1(name) };
}

// Runs the current test in a child of this executable as the account that
// scripts/test-session names in OMBRIX_TEST_UNPRIVILEGED_USER, through setpriv, in
// a home and runtime folder of its own; skips where there is no such account.
void runAsUnprivilegedAccount(const testing::TestInfo *test)
{
    // A skip or failed assert in here returns only from this helper, so the caller has to return
    // by itself afterwards.
    const QString account = qEnvironmentVariable("OMBRIX_TEST_UNPRIVILEGED_USER");
    if (account.isEmpty())
        GTEST_SKIP() << "the superuser opens every node, and no unprivileged account is named "
                        "(OMBRIX_TEST_UNPRIVILEGED_USER, set by scripts/test-session)";
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    ASSERT_FALSE(setpriv.isEmpty()) << "no setpriv";
    // The entry lives in storage owned by the C library and can be overwritten by the next lookup,
    // so it is used up before anything else asks for an account.
    const passwd *entry = ::getpwnam(account.toLocal8Bit().constData());
    ASSERT_NE(entry, nullptr) << "no account " << account.toStdString();
    // Has to outlive both child processes, as it is their home.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The temporary folder belongs to the superuser and is closed to others, so the account could
    // not use it without becoming its owner.
    ASSERT_EQ(::chown(home.path().toLocal8Bit().constData(), entry->pw_uid, entry->pw_gid), 0);
    // User, group and the extra groups are all given up, since a group left over from the
    // superuser could still open files. The last entry ends setpriv's own options, so what follows
    // is the command.
    const QStringList asAccount { QStringLiteral("--reuid=%1").arg(entry->pw_uid),
        QStringLiteral("--regid=%1").arg(entry->pw_gid), QStringLiteral("--clear-groups"), QStringLiteral("--") };

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // All of these point to the one folder, or the child would try to write to the superuser's
    // folders and fail for a reason that has nothing to do with the test.
    for (const char *name :
        { "HOME", "TMPDIR", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" })
        environment.insert(QLatin1String(name), home.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess child;
    child.setProcessEnvironment(environment);
    // Both output streams are read together, so a failure message shows everything the child
    // wrote.
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QString self = QCoreApplication::applicationFilePath();
    // A build folder that the account cannot reach is no fault of the code.
    child.start(setpriv, asAccount + QStringList { QStringLiteral("test"), QStringLiteral("-x"), self });
    ASSERT_TRUE(child.waitForFinished(10000));
    // The command only asks whether the account may execute this program; a refusal skips the
    // test.
    if (child.exitCode() != 0)
        GTEST_SKIP() << account.toStdString() << " cannot run " << self.toStdString();

    // The filter names exactly the running test. In the child the user is no longer the superuser,
    // so the test takes its other branch and does not start a further child.
    child.start(setpriv,
        asAccount
            + QStringList { self,
                QStringLiteral("--gtest_filter=%1.%2")
                    .arg(QLatin1String(test->test_suite_name()), QLatin1String(test->name())) });
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // The exit code alone is not enough: it is also 0 when the test was skipped, and this line
    // appears only when it really passed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << output.toStdString();
}

} // namespace

// An ID that is unknown, empty or absent falls back to the first camera in the list; only an empty
// list gives no camera, even with a stored ID.
TEST(FaceCameraDevices, StoredCameraElseTheFirstOne)
{
    const QList<CaptureDevice> cameras { camera("/dev/video0", "Integrated"), camera("/dev/video2", "USB") };
    EXPECT_EQ(resolveCamera(QStringLiteral("/dev/video2"), cameras), cameras[1]);
    EXPECT_EQ(resolveCamera(QStringLiteral("/dev/video9"), cameras), cameras[0]);
    EXPECT_EQ(resolveCamera(QString(), cameras), cameras[0]);
    EXPECT_EQ(resolveCamera(std::nullopt, cameras), cameras[0]);
    EXPECT_EQ(resolveCamera(QStringLiteral("/dev/video0"), {}), std::nullopt);
}

TEST(FaceCameraDevices, TheTakesCameraAndTheAccessAnswerFollowTheNodesPresent)
{
    const platform::VideoDeviceInfo integrated { QStringLiteral("/dev/video0"), QStringLiteral("Integrated Camera"),
        QStringLiteral("usb-1") };
    const platform::VideoDeviceInfo usb { QStringLiteral("/dev/video2"), QStringLiteral("USB Camera"),
        QStringLiteral("usb-2") };
    // Cameras that open come first. Refused nodes count only when there is no such camera, and
    // then the stored one is preferred to the first. In that case a camera is named although
    // access is denied, so the two answers can differ.
    const struct {
        const char *name;
        QList<platform::VideoDeviceInfo> cameras;
        QStringList denied; // nodes the account may not open
        std::optional<QString> saved;
        std::optional<QString> camera;
        bool access;
    } cases[] = {
        { "nothing", {}, {}, std::nullopt, std::nullopt, false },
        { "one camera", { usb }, {}, std::nullopt, usb.path, true },
        { "the stored one is gone", { usb }, {}, QStringLiteral("/dev/video7"), usb.path, true },
        { "the stored one of two", { integrated, usb }, {}, usb.path, usb.path, true },
        { "nothing saved", { integrated, usb }, {}, QString(), integrated.path, true },
        { "only refused nodes", {}, { QStringLiteral("/dev/video0"), QStringLiteral("/dev/video1") }, std::nullopt,
            QStringLiteral("/dev/video0"), false },
        { "the stored one refused", {}, { QStringLiteral("/dev/video0"), QStringLiteral("/dev/video1") },
            QStringLiteral("/dev/video1"), QStringLiteral("/dev/video1"), false },
        { "a refused node beside a camera", { usb }, { QStringLiteral("/dev/video0") }, QStringLiteral("/dev/video0"),
            usb.path, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        platform::FakeVideoDevices devices;
        devices.deviceList = c.cameras;
        devices.deniedList = c.denied;
        const auto resolved = resolveTakeCamera(c.saved, devices);
        // Reduced to the path, so that no camera and a wrong camera are both caught by one
        // comparison.
        EXPECT_EQ(resolved ? std::optional<QString>(resolved->uniqueID) : std::nullopt, c.camera);
        if (resolved) {
            EXPECT_EQ(resolved->kind, CaptureDevice::Kind::camera);
        }
        // Asked without the stored choice: access depends only on whether some camera can be
        // opened.
        EXPECT_EQ(ombrix::waitFor(WebcamRecorder::requestCameraAccess(&devices)), c.access);
    }
    // The name shown to the user is the device's own, not its path.
    platform::FakeVideoDevices one;
    one.deviceList = { usb };
    EXPECT_EQ(resolveTakeCamera(std::nullopt, one)->localizedName, QStringLiteral("USB Camera"));
}

TEST(FaceCameraDevices, MicrophoneAccessFollowsTheInputsPresent)
{
    platform::FakeAudioCapture audio;
    // The flag marks a monitor, which carries the computer's own output and does not count as a
    // microphone.
    audio.sourceList = { { QStringLiteral("sink.monitor"), QStringLiteral("Monitor"), true, 2, 48000 } };
    EXPECT_FALSE(ombrix::waitFor(WebcamRecorder::requestMicrophoneAccess(&audio)));
    audio.sourceList.append({ QStringLiteral("mic"), QStringLiteral("Microphone"), false, 1, 48000 });
    EXPECT_TRUE(ombrix::waitFor(WebcamRecorder::requestMicrophoneAccess(&audio)));
    // The microphone is still listed, but without a sound server the answer is no.
    audio.available = false;
    EXPECT_FALSE(ombrix::waitFor(WebcamRecorder::requestMicrophoneAccess(&audio)));
}

TEST(FaceCameraDevices, NodesThatRefuseTheAccountAreReportedApartFromCameras)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Plain empty files take the place of device nodes, as the scan accepts any folder and no real
    // camera is needed.
    for (const char *name : { "video0", "video1", "media0" }) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_TRUE(platform::scanAccessDeniedVideoNodes(dir.path()).isEmpty()) << "every node opens";
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(platform::scanAccessDeniedVideoNodes(dir.filePath(QStringLiteral("missing"))).isEmpty());
    // With all permission bits removed, even the file's owner can no longer open it.
    ASSERT_TRUE(QFile::setPermissions(dir.filePath(QStringLiteral("video1")), QFileDevice::Permissions()));
    if (::geteuid() == 0) {
        // The superuser opens every node: the check runs again as an account without
        // its rights, the one the test desktop provides.
        runAsUnprivilegedAccount(testing::UnitTest::GetInstance()->current_test_info());
        // The child has done the checks below. Here they would fail, because permission bits do
        // not hold back the superuser.
        return;
    }
    // Only the closed node is reported; the two others open and are left out.
    EXPECT_EQ(platform::scanAccessDeniedVideoNodes(dir.path()), QStringList { dir.filePath(QStringLiteral("video1")) });
    // Neither node is a camera: video0 opens but is a plain file, and video1 does not open at all.
    EXPECT_TRUE(platform::scanVideoDevices(dir.path()).isEmpty());
}

TEST(FaceCameraDevices, OpeningANodeThatIsNoCameraIsNotFound)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        // The inner block closes the file before the backend tries to open it.
        QFile file(dir.filePath(QStringLiteral("video0")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    media::V4L2CameraBackend backend;
    // A plain file, a missing node, and a character device that is no camera.
    for (const QString &path : { dir.filePath(QStringLiteral("video0")), dir.filePath(QStringLiteral("video9")),
             QStringLiteral("/dev/null") }) {
        SCOPED_TRACE(path.toStdString());
        try {
            // The attempts fail at different points: the missing node cannot be opened, while the
            // plain file and /dev/null open but do not answer as cameras. All must end in the same
            // kind of error.
            backend.open(path, {});
            ADD_FAILURE() << "opened";
        } catch (const media::CameraError &e) {
            EXPECT_EQ(e.kind(), media::CameraError::Kind::NotFound);
            // The message names the path, so the user can tell which device was meant.
            EXPECT_TRUE(e.userMessage().contains(path));
        }
    }
}
