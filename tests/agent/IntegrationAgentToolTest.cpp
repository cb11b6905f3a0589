#include "agent/ToolChannel.h"
#include "app/SingleInstance.h"
#include "foundation/UserDefaults.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>

#include "TempHome.h"

using namespace ombrix;

namespace {

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

ToolRun runTool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(OMBRIX_CLI_BINARY), arguments);
    ToolRun run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The processes of the application binary that run in `home` (also ones this test did not start).
QList<qint64> applicationsIn(const QString &home)
{
    QList<qint64> pids;
    const QString binary = QFileInfo(QStringLiteral(OMBRIX_APP_BINARY)).canonicalFilePath();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).canonicalFilePath() != binary)
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(entry));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains("HOME=" + home.toUtf8()))
            pids.append(pid);
    }
    return pids;
}

QByteArray commandLineOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The application running in a temporary home, driven by the tool.
class IntegrationAgentTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults::standard().setBool(QStringLiteral("ombrix.onboarding.completedV1"), true);
        UserDefaults::standard().sync();
    }
    void TearDown() override
    {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished();
        }
        for (qint64 pid : applicationsIn(home.path()))
            ::kill(pid_t(pid), SIGKILL);
    }

    void startApplication(const QStringList &arguments = {})
    {
        app.setProcessChannelMode(QProcess::SeparateChannels);
        app.start(QStringLiteral(OMBRIX_APP_BINARY), arguments);
        ASSERT_TRUE(app.waitForStarted());
        ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(socket); }, 10000)) << "the instance listens";
    }

    QString log()
    {
        m_log += QString::fromUtf8(app.readAllStandardError());
        m_log += QString::fromUtf8(app.readAllStandardOutput());
        return m_log;
    }
    bool logged(const QString &line, int timeoutMs = 10000)
    {
        return test::waitUntil([&] { return log().contains(line); }, timeoutMs);
    }

    test::TempHome home;
    const QString socket = app::instanceSocketPath();
    const QString tokenFile = agent::toolTokenPath();
    QProcess app;
    QString m_log;
};

} // namespace

TEST_F(IntegrationAgentTool, TheToolsRequestsComeFromTheToolAndEverythingElseFromOutside)
{
    startApplication({ QStringLiteral("ombrix://permissions?step=screen") });
    EXPECT_TRUE(logged(QStringLiteral("[Ombrix.DeepLink] permissions request from outside"))) << "a launch argument";

    // The token: private, and never in a log or an argument.
    const std::optional<QByteArray> token = agent::readToolToken(tokenFile);
    ASSERT_TRUE(token);
    EXPECT_EQ(QFileInfo(tokenFile).permissions()
            & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
        0);
    EXPECT_TRUE(QFileInfo(agent::agentFolder()).isDir());

    const ToolRun opened = runTool({ QStringLiteral("open"), QStringLiteral("ombrix://permissions?step=camera") });
    EXPECT_EQ(opened.exitCode, 0) << opened.err.toStdString();
    EXPECT_TRUE(logged(QStringLiteral("[Ombrix.DeepLink] permissions request from tool"))) << log().toStdString();

    // A socket message that carries a wrong token.
    app::InstanceMessage forged { { QUrl(QStringLiteral("ombrix://permissions?step=microphone")) }, {} };
    forged.callerToken = QByteArray(64, '0');
    forged.callerFolder = QDir::currentPath();
    m_log.clear();
    app.readAllStandardError();
    EXPECT_EQ(app::deliverInstanceMessage(socket, forged, 5000), app::InstanceDelivery::delivered);
    EXPECT_TRUE(logged(QStringLiteral("[Ombrix.DeepLink] permissions request from outside")));
    EXPECT_FALSE(m_log.contains(QStringLiteral("request from tool")));

    // The tool's exit codes against a running instance.
    EXPECT_EQ(
        runTool({ QStringLiteral("agent-record"), QStringLiteral("--duration"), QStringLiteral("abc") }).exitCode, 2);
    const ToolRun late
        = runTool({ QStringLiteral("agent-record"), QStringLiteral("--timeout"), QStringLiteral("0.5") });
    EXPECT_EQ(late.exitCode, 3) << "nothing answers agent recordings yet: " << late.err.toStdString();

    EXPECT_FALSE(log().contains(QString::fromLatin1(*token))) << "the token reaches no log";
    EXPECT_FALSE(commandLineOf(app.processId()).contains(*token));

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(15000));
    EXPECT_FALSE(QFileInfo::exists(tokenFile)) << "removed at quit";
    EXPECT_FALSE(QFileInfo::exists(socket));
}

TEST_F(IntegrationAgentTool, WithNoInstanceTheToolStartsOneAndDelivers)
{
    ASSERT_TRUE(applicationsIn(home.path()).isEmpty());
    const ToolRun opened = runTool({ QStringLiteral("open"), QStringLiteral("ombrix://permissions?step=camera") });
    EXPECT_EQ(opened.exitCode, 0) << opened.err.toStdString();
    EXPECT_FALSE(opened.err.contains(QStringLiteral("token"))) << opened.err.toStdString();
    const QList<qint64> started = applicationsIn(home.path());
    ASSERT_EQ(started.size(), 1);
    const std::optional<QByteArray> token = agent::readToolToken(tokenFile);
    ASSERT_TRUE(token);
    EXPECT_EQ(
        commandLineOf(started[0]).split('\0').first(), QFileInfo(QStringLiteral(OMBRIX_APP_BINARY)).filePath().toUtf8())
        << "started with no arguments";
    EXPECT_FALSE(commandLineOf(started[0]).contains(*token));
    EXPECT_FALSE(opened.out.contains(QString::fromLatin1(*token)));

    // It is the instance now: a second request is handed to it.
    EXPECT_EQ(runTool({ QStringLiteral("permissions") }).exitCode, 0);
    EXPECT_EQ(applicationsIn(home.path()), started);

    ::kill(pid_t(started[0]), SIGTERM);
    EXPECT_TRUE(test::waitUntil([&] { return applicationsIn(home.path()).isEmpty(); }, 15000));
    EXPECT_FALSE(QFileInfo::exists(tokenFile));
}

TEST_F(IntegrationAgentTool, ACopyOfTheToolWithoutItsApplicationSaysOmbrixIsUnreachable)
{
    const QString bin = home.path() + QStringLiteral("/alone/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QFile::copy(QStringLiteral(OMBRIX_CLI_BINARY), bin + QStringLiteral("/ombrix-cli")));
    QProcess process;
    process.start(bin + QStringLiteral("/ombrix-cli"), { QStringLiteral("permissions") });
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 3);
    EXPECT_TRUE(process.readAllStandardError().contains("could not be started"));
    EXPECT_TRUE(applicationsIn(home.path()).isEmpty());
}
