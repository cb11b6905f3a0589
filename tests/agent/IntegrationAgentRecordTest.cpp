// The agent's main road on the test desktop: the command-line tool asks the running
// application to record a named window while it plays the plan, and prints the export.
#include "agent/ActionPlanFile.h"
#include "app/SingleInstance.h"
#include "foundation/UserDefaults.h"
#include "library/CursorTelemetry.h"
#include "media/MediaProbe.h"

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
