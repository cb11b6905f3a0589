// The agent's main road on the test desktop: the command-line tool asks the running
// application to record a named window while it plays the plan, and prints the export.
#include "agent/ActionPlanFile.h"
#include "app/SingleInstance.h"
#include "foundation/UserDefaults.h"
#include "library/CursorTelemetry.h"
#include "library/RecordingLibrary.h"
#include "media/MediaProbe.h"
#include "services/ToastCenter.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>

#include "TempHome.h"
#include "X11TestDesktop.h"

using namespace ombrix;

namespace {

class IntegrationAgentRecord : public ::testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults::standard().setBool(QStringLiteral("ombrix.onboarding.completedV1"), true);
        UserDefaults::standard().sync();
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(OMBRIX_APP_BINARY), {});
        ASSERT_TRUE(app.waitForStarted());
        ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(app::instanceSocketPath()); }, 15000));
    }
    void TearDown() override
    {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished();
        }
    }

    test::TempHome home;
    QProcess app;
};

} // namespace

TEST_F(IntegrationAgentRecord, TheToolPrintsTheExportOfTheNamedWindowWithThePlansClicks)
{
    test::TestWindowProcess target(QStringLiteral("agent-target"), QStringLiteral("AgentTarget"),
        QStringLiteral("Agent target"), 0x3366cc, QRect(80, 60, 640, 400), { QStringLiteral("--log-input") });
    ASSERT_TRUE(target.isRunning());
    const QString plan = home.path() + QStringLiteral("/plan.json");
    QFile file(plan);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"steps": [{"time": 1, "x": 0.5, "y": 0.5, "label": "Go"}, {"time": 2, "x": 0.25, "y": 0.75}]})");
    file.close();

    QProcess tool;
    tool.setWorkingDirectory(home.path());
    tool.start(QStringLiteral(OMBRIX_CLI_BINARY),
        { QStringLiteral("agent-record"), QStringLiteral("--window-title"), QStringLiteral("Agent target"),
            QStringLiteral("--duration"), QStringLiteral("3"), QStringLiteral("--action-plan"), plan,
            QStringLiteral("--run"), QStringLiteral("--timeout"), QStringLiteral("150") });
    ASSERT_TRUE(tool.waitForFinished(180000)) << app.readAll().toStdString();
    const QString out = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    ASSERT_EQ(tool.exitCode(), 0) << out.toStdString() << err.toStdString() << app.readAll().toStdString();

    // The export's address, then the reply's other items.
    const QStringList lines = out.split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("kind: web1080"))) << out.toStdString();
    // A window title alone does not make the request a window's (the display comes first
    // without a kind or a target); the reply still names what was recorded.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString &line) {
        return line.startsWith(QStringLiteral("sourceTitle: "));
    })) << out.toStdString();
    const QString first = lines.value(0);
    const QString exported = first.startsWith(QStringLiteral("file:")) ? QUrl(first).toLocalFile() : first;
    const std::optional<media::MediaInfo> info = media::MediaProbe::probe(exported);
    ASSERT_TRUE(info) << out.toStdString();
    EXPECT_TRUE(info->hasVideo);
    EXPECT_NEAR(info->nominalFrameRate, 30, 0.5);

    // The take's pointer track holds the runner's presses at the plan's moments.
    const QString recordings = home.dataHome() + QStringLiteral("/Ombrix/Recordings");
    const QStringList takes = QDir(recordings).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(takes.size(), 1);
    const std::optional<library::CursorTelemetry> track
        = library::readCursorTelemetry(QDir(recordings).filePath(takes[0] + QStringLiteral("/cursor.json")));
    ASSERT_TRUE(track);
    QList<qint64> pressedAt;
    bool wasPressed = false;
    for (const library::CursorTelemetryPoint &point : track->points) {
        if (point.pressed && !wasPressed)
            pressedAt.append(point.t);
        wasPressed = point.pressed;
    }
    ASSERT_EQ(pressedAt.size(), 2);
    EXPECT_NEAR(double(pressedAt[0]), 1000, 250);
    EXPECT_NEAR(double(pressedAt[1]), 2000, 250);
}

TEST_F(IntegrationAgentRecord, AnOmbrixKilledMidTakeIsReportedAtOnceAndItsTakeComesBackAtTheNextStart)
{
    test::TestWindowProcess target(QStringLiteral("agent-killed"), QStringLiteral("AgentKilled"),
        QStringLiteral("Killed take"), 0x33aa66, QRect(80, 60, 480, 320));
    ASSERT_TRUE(target.isRunning());
    // A take asked for ten minutes, answered within its length and the export's margin.
    QProcess tool;
    tool.setWorkingDirectory(home.path());
    tool.start(QStringLiteral(OMBRIX_CLI_BINARY),
        { QStringLiteral("agent-record"), QStringLiteral("--source"), QStringLiteral("window"),
            QStringLiteral("--window-title"), QStringLiteral("Killed take"), QStringLiteral("--duration"),
            QStringLiteral("600") });
    ASSERT_TRUE(tool.waitForStarted());

    // Once the take's screen file has reached the disk, the application is killed.
    const QDir recordings(home.dataHome() + QStringLiteral("/Ombrix/Recordings"));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            for (const QString &take : recordings.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                if (QFileInfo(recordings.filePath(take + QStringLiteral("/screen.mp4"))).size() > 0)
                    return true;
            }
            return false;
        },
        60000))
        << app.readAll().toStdString() << tool.readAllStandardError().toStdString();
    app.kill();
    ASSERT_TRUE(app.waitForFinished());

    // The tool says so at once, long before the ten minutes, with its own status.
    ASSERT_TRUE(tool.waitForFinished(60000)) << "the tool still waits for the killed application";
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    EXPECT_EQ(tool.exitCode(), 4) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Ombrix stopped before it answered. A take it was recording is kept and "
                                            "is restored the next time Ombrix starts.")))
        << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("sent no answer"))) << err.toStdString();

    // As it says: the library's next start restores the take.
    app::ToastCenter toasts;
    library::RecordingLibrary::Options options;
    options.root = recordings.path();
    options.toasts = &toasts;
    library::RecordingLibrary next(options);
    ASSERT_EQ(next.recordings().size(), 1);
    EXPECT_EQ(next.recordings().front().sourceKind, QStringLiteral("window"));
    EXPECT_GT(next.recordings().front().durationMs, 0);
}
