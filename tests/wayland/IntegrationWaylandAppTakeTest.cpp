// The application itself on a Wayland session: `ombrix` started as a program of that
// session (its own windows on the X display, as through XWayland, so that the share
// shows the desktop alone) records the screen the desktop shares when the command-line
// tool asks it for a take, and exports it.
#include "WaylandTestDesktop.h"

#include "app/SingleInstance.h"
#include "foundation/UserDefaults.h"
#include "library/RecordingMeta.h"
#include "media/MediaProbe.h"
#include "media/SequentialVideoReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUrl>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::test;
using namespace ombrix::test::wayland;

namespace {

// The environment of a program of the Wayland test desktop's session.
QProcessEnvironment waylandSession()
{
    // Only the child process gets this environment. It starts from the test's own, so other
    // settings carry over, and three values are replaced. Qt reads QT_QPA_PLATFORM, and "xcb" puts
    // the windows on X although the session type says Wayland.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), qEnvironmentVariable("OMBRIX_TEST_WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

// Runs the application as a separate process for each test. The home is declared before the
// process, so it exists before the start and is removed only after the process object is gone.
class IntegrationWaylandAppTake : public ::testing::Test {
protected:
    void SetUp() override
    {
        OMBRIX_REQUIRE_WAYLAND_DESKTOP();
        // The application is another process and sees only what has been written out, so the flag
        // has to be synced before the start.
        UserDefaults::standard().setBool(QStringLiteral("ombrix.onboarding.completedV1"), true);
        UserDefaults::standard().sync();
        m_app.setProcessEnvironment(waylandSession());
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        m_app.start(QStringLiteral(OMBRIX_APP_BINARY), {});
        ASSERT_TRUE(m_app.waitForStarted());
        // A started process is not yet ready for the tool; the instance socket appearing is the
        // sign to go on. The merged output is printed if it does not come within 15 seconds.
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(app::instanceSocketPath()); }, 15000))
            << m_app.readAll().toStdString();
    }
    void TearDown() override
    {
        // GoogleTest calls this even when SetUp stopped early, so the process may never have run.
        // Waiting after the kill makes sure it no longer uses the home when that is removed.
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished();
        }
    }

    TempHome m_home;
    QProcess m_app;
};

} // namespace

TEST_F(IntegrationWaylandAppTake, TheToolsThreeSecondTakeShowsTheBackgroundAndANativeWindowWhereTheyAre)
{
    const QRect placed(300, 200, 720, 440);
    constexpr QRgb kWindow = 0x2a9d5c;
    // Made before the take begins and kept alive to the end of the test, so it is on the desktop
    // throughout the recording.
    WaylandWindow window(QStringLiteral("ombrix-app-take-window"), kWindow, placed);
    ASSERT_TRUE(window.isPlaced());

    QProcess tool;
    tool.setProcessEnvironment(waylandSession());
    tool.setWorkingDirectory(m_home.path());
    tool.start(QStringLiteral(OMBRIX_CLI_BINARY),
        { QStringLiteral("agent-record"), QStringLiteral("--source"), QStringLiteral("display"),
            QStringLiteral("--duration"), QStringLiteral("3"), QStringLiteral("--timeout"), QStringLiteral("150") });
    // The tool gives up by itself after 150 seconds; waiting 180 lets its own error text arrive
    // first.
    ASSERT_TRUE(tool.waitForFinished(180000)) << m_app.readAll().toStdString();
    const QString out = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    ASSERT_EQ(tool.exitCode(), 0) << out.toStdString() << err.toStdString() << m_app.readAll().toStdString();

    // The tool prints the export: a video of the take.
    const QString first = out.split(QLatin1Char('\n')).value(0);
    // The first line may be a file URL or a plain path; both are turned into a path.
    const QString exported = first.startsWith(QStringLiteral("file:")) ? QUrl(first).toLocalFile() : first;
    const std::optional<media::MediaInfo> exportInfo = media::MediaProbe::probe(exported);
    ASSERT_TRUE(exportInfo && exportInfo->hasVideo) << out.toStdString();

    // The take is of the shared screen, three seconds long, and shows the desktop.
    const QDir recordings(m_home.dataHome() + QStringLiteral("/Ombrix/Recordings"));
    const QStringList takes = recordings.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(takes.size(), 1);
    const QString folder = recordings.filePath(takes.first());
    QFile metaFile(folder + QStringLiteral("/meta.json"));
    ASSERT_TRUE(metaFile.open(QIODevice::ReadOnly));
    const std::optional<library::RecordingMeta> meta
        = library::recordingMetaFromJson(QJsonDocument::fromJson(metaFile.readAll()).object());
    EXPECT_EQ(meta->sourceKind, QStringLiteral("display"));
    // Only the width has to match the output; a difference in height is passed to the picture
    // check at the end.
    EXPECT_EQ(meta->displayWidth, outputSize().width());
    const QString screen = folder + QStringLiteral("/screen.mp4");
    const std::optional<media::MediaInfo> info = media::MediaProbe::probe(screen);
    ASSERT_TRUE(info && info->hasVideo && info->durationSeconds) << screen.toStdString();
    EXPECT_NEAR(*info->durationSeconds, 3.0, 0.6);

    // The range lies in the middle of the take, clear of its start and end even at the shortest
    // length accepted above, 2.4 seconds.
    media::SequentialVideoReader pictures(screen, 1.4, 1.8);
    const auto picture = pictures.next();
    ASSERT_TRUE(picture);
    test::saveScreenshot(picture->image, QStringLiteral("wayland-app-take-frame"));
    ASSERT_EQ(picture->image.size(), QSize(meta->displayWidth, meta->displayHeight));
    // The last argument is how much shorter the recording is than the output, and 0 when the
    // heights are equal.
    expectBackgroundAndWindow(picture->image, placed, kWindow, outputSize().height() - meta->displayHeight);
}
