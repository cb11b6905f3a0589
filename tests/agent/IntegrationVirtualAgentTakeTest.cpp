// Requests aimed at Ombrix itself on the test desktop: the command-line tool asks the
// running application for a self-demo or for virtual control of Ombrix, and gets the
// export of a take the application drew or pictured itself.
#include "app/SingleInstance.h"
#include "foundation/UserDefaults.h"
#include "library/RecordingMeta.h"
#include "media/FrameExtractor.h"
#include "media/MediaProbe.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include "TempHome.h"

using namespace ombrix;

namespace {

// The streams are stored without surrounding white space, so a test can compare a one-line message
// exactly.
struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class IntegrationVirtualAgentTake : public ::testing::Test {
protected:
    // The environment is a parameter so that one test can make the application fail on purpose.
    // The settings are synced first because the new process reads them from disk.
    void startApp(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        UserDefaults::standard().setBool(QStringLiteral("ombrix.onboarding.completedV1"), true);
        UserDefaults::standard().sync();
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(OMBRIX_APP_BINARY), {});
        ASSERT_TRUE(app.waitForStarted());
        ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(app::instanceSocketPath()); }, 15000));
    }
    void TearDown() override
    {
        // Runs after a failed assertion too, so the application does not outlive its test or keep
        // using the temporary home.
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished();
        }
    }

    // Blocks until the tool has ended, so the take and its export can be examined as soon as this
    // returns. If the wait runs out, the failure is noted and the result holds what was printed so
    // far.
    ToolRun agentRecord(const QStringList &options)
    {
        QProcess tool;
        tool.setWorkingDirectory(home.path());
        tool.start(QStringLiteral(OMBRIX_CLI_BINARY),
            QStringList { QStringLiteral("agent-record") } + options
                + QStringList { QStringLiteral("--timeout"), QStringLiteral("150") });
        EXPECT_TRUE(tool.waitForFinished(180000));
        return { tool.exitCode(), QString::fromUtf8(tool.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(tool.readAllStandardError()).trimmed() };
    }

    QString recordings() const { return home.dataHome() + QStringLiteral("/Ombrix/Recordings"); }
    // Gives folder names, not paths, and an empty list when the folder does not exist.
    QStringList takes() const { return QDir(recordings()).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }
    QJsonObject meta(const QString &take) const
    {
        // A file that cannot be opened fails the test and yields an empty object, whose values
        // then read as 0 or as empty text.
        QFile file(QDir(recordings()).filePath(take + QStringLiteral("/meta.json")));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    // Returns only what was printed since the last call, as reading takes it out of the process.
    std::string log() { return app.readAll().toStdString(); }

    test::TempHome home;
    QProcess app;
};

// A frame of a video, for the screenshot folder when one is set.
void saveFrame(const QString &video, double seconds, const QString &name)
{
    const QString dir = qEnvironmentVariable("OMBRIX_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    media::FrameExtractor::extract(video, seconds).save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

QString exportedPath(const QString &out)
{
    const QString first = out.split(QLatin1Char('\n')).value(0);
    return first.startsWith(QStringLiteral("file:")) ? QUrl(first).toLocalFile() : first;
}

} // namespace

// Both requests go to one running application, and their order matters: the second pictures the
// main window after the first has put a take into it.
TEST_F(IntegrationVirtualAgentTake, ASelfDemoAndVirtualControlOfOmbrixAnswerWithExportsOfDrawnTakes)
{
    startApp();
    // The scripted demo: eight seconds of the drawn screen.
    const ToolRun demo = agentRecord({ QStringLiteral("--scenario"), QStringLiteral("ombrix-self-demo"),
        QStringLiteral("--duration"), QStringLiteral("8") });
    ASSERT_EQ(demo.exitCode, 0) << demo.out.toStdString() << demo.err.toStdString() << log();
    // Split into lines so that the whole line has to match, not a part of a longer one.
    EXPECT_TRUE(demo.out.split(QLatin1Char('\n')).contains(QStringLiteral("kind: web1080"))) << demo.out.toStdString();
    const std::optional<media::MediaInfo> exported = media::MediaProbe::probe(exportedPath(demo.out));
    ASSERT_TRUE(exported) << demo.out.toStdString();
    EXPECT_NEAR(exported->nominalFrameRate, 30, 0.5);
    // The file's length may differ slightly from the request: 0.2 seconds are six frames at 30 per
    // second. The take's own durationMs below has to be exactly 8 × 1000.
    EXPECT_NEAR(exported->durationSeconds.value_or(0), 8, 0.2);
    ASSERT_EQ(takes().size(), 1);
    const QString demoTake = takes().first();
    const QJsonObject demoMeta = meta(demoTake);
    EXPECT_EQ(demoMeta.value(QStringLiteral("fps")).toInt(), 30);
    EXPECT_EQ(demoMeta.value(QStringLiteral("sourceKind")).toString(), QStringLiteral("window"));
    EXPECT_EQ(demoMeta.value(QStringLiteral("durationMs")).toInt(), 8000);
    EXPECT_FALSE(demoMeta.value(QStringLiteral("hasCursor")).toBool());
    // Video with halved colour planes, as in 4:2:0, needs even dimensions.
    EXPECT_EQ(demoMeta.value(QStringLiteral("displayWidth")).toInt() % 2, 0);
    saveFrame(exportedPath(demo.out), 6, QStringLiteral("virtual-demo-export-6s"));

    // Virtual control of Ombrix: one second (the shortest take) of the main window as it
    // is drawn, framed: the window shows the demo take now, so it is pictured rather than
    // the drawn editor still (1336 × 858 at 1×).
    const ToolRun still = agentRecord({ QStringLiteral("--control-mode"), QStringLiteral("virtual"),
        QStringLiteral("--app-name"), QStringLiteral("Ombrix"), QStringLiteral("--duration"), QStringLiteral("0.3") });
    ASSERT_EQ(still.exitCode, 0) << still.out.toStdString() << still.err.toStdString() << log();
    // Taking out the known name leaves the new take, whatever order the folder lists them in.
    QStringList after = takes();
    after.removeAll(demoTake);
    ASSERT_EQ(after.size(), 1);
    const QJsonObject stillMeta = meta(after.first());
    // 0.3 seconds were asked for and the take lasts 1000 ms, so the request was raised to the
    // minimum.
    EXPECT_EQ(stillMeta.value(QStringLiteral("durationMs")).toInt(), 1000);
    EXPECT_EQ(stillMeta.value(QStringLiteral("sourceTitle")).toString(), QStringLiteral("Ombrix agent demo"));
    const QSize framed(stillMeta.value(QStringLiteral("displayWidth")).toInt(),
        stillMeta.value(QStringLiteral("displayHeight")).toInt());
    // Exactly 1336 × 858 would mean that the drawn editor still was used instead of the window.
    EXPECT_NE(framed, QSize(1336, 858));
    // Lower limits only, 976 wide and 698 high with the next line, so a larger window passes as
    // well.
    EXPECT_GE(framed.width(), 920 + 56);
    EXPECT_GE(framed.height(), 600 + 98);
    // Half a second is the middle of this one-second video. The take's own file is saved here and
    // its export next, to compare the two by eye.
    saveFrame(QDir(recordings()).filePath(after.first() + QStringLiteral("/screen.mp4")), 0.5,
        QStringLiteral("virtual-window-still"));
    saveFrame(exportedPath(still.out), 0.5, QStringLiteral("virtual-window-still-export"));
}

TEST_F(IntegrationVirtualAgentTake, AWriterThatFailsRepliesItsMessageAndLeavesNoTake)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No encoder has this name, so the writer cannot be set up and the request fails before a
    // video exists.
    environment.insert(QStringLiteral("OMBRIX_VIRTUAL_VIDEO_ENCODER"), QStringLiteral("no-such-encoder"));
    startApp(environment);
    const ToolRun run = agentRecord({ QStringLiteral("--scenario"), QStringLiteral("kova-self-demo"),
        QStringLiteral("--duration"), QStringLiteral("2") });
    EXPECT_NE(run.exitCode, 0);
    // Compared as a whole, so any further line on standard error would fail the test.
    EXPECT_EQ(run.err, QStringLiteral("Ombrix: Could not prepare the virtual video writer.")) << log();
    // The tool has already exited here, so a folder begun for the failed take must be gone by the
    // time the answer arrives.
    EXPECT_TRUE(takes().isEmpty());
}
