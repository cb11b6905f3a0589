/*
 * Runs the command-line tool as a separate process against the application in a temporary home and
 * checks what passes between them: who a request is said to come from, how the token is kept, what
 * the exit codes mean and what is imported. Delivery and effect are separate: the tool can exit
 * with 0 while the application is still working, so tests poll the application's log, its library
 * folder or the requests at local peers. Services and stored sign-in have to be set up before the
 * process that reads them starts.
 */
#include "account/KeychainStore.h"
#include "agent/ToolChannel.h"
#include "app/SingleInstance.h"
#include "foundation/Async.h"
#include "foundation/Json.h"
#include "foundation/UserDefaults.h"
#include "library/CursorTelemetry.h"
#include "library/ProjectSidecar.h"
#include "platform/BundleInfo.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUuid>

#include <csignal>
#include <thread>

#include "AuthPeer.h"
#include "DesktopDriver.h"
#include "HostedAPIPeer.h"
#include "LocalServices.h"
#include "MediaFixtures.h"
#include "TempHome.h"

using namespace ombrix;
using test::PeerReply;

namespace {

// What one run of the tool left behind. An exit code of -1 stands for a run that did not start,
// crashed or was killed after its time limit.
struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Blocks until the tool exits, for at most 30 s. The folder becomes the tool's working directory,
// against which relative file arguments are resolved; when it is empty the test's own directory is
// kept.
ToolRun runTool(const QStringList &arguments, const QString &folder = {})
{
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(QStringLiteral(OMBRIX_CLI_BINARY), arguments);
    ToolRun run;
    // A tool that hangs is killed and reaped, and its output is dropped, so the caller sees -1 and
    // empty texts.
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
    // Goes through the numeric entries of /proc and keeps a process when its executable resolves
    // to the application binary and its environment has this home. This also finds an instance
    // that the tool started, for which the test has no QProcess.
    QList<qint64> pids;
    const QString binary = QFileInfo(QStringLiteral(OMBRIX_APP_BINARY)).canonicalFilePath();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).canonicalFilePath() != binary)
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(entry));
        // Entries in environ are separated by zero bytes and compared whole, so a home whose path
        // merely begins with this one does not match.
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains("HOME=" + home.toUtf8()))
            pids.append(pid);
    }
    return pids;
}

// The arguments come separated by zero bytes. The result is empty once the process is gone, so a
// check that something is absent means something only while it still runs.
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
        // The flag has to be on disk before the application starts, because that is another
        // process with its own view of the settings; hence the sync.
        UserDefaults::standard().setBool(QStringLiteral("ombrix.onboarding.completedV1"), true);
        UserDefaults::standard().sync();
    }
    void TearDown() override
    {
        // The test's own child is killed and reaped first. Then the instances that the tool
        // started in this home are killed too, as they outlive the tool and would still be using
        // the folder when it is removed.
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished();
        }
        for (qint64 pid : applicationsIn(home.path()))
            ::kill(pid_t(pid), SIGKILL);
        // The variable belongs to the whole test process and would otherwise carry over into the
        // next test.
        qunsetenv("OMBRIX_INFO_PLIST");
    }

    // Starts the application and returns once its socket exists, since a tool called earlier would
    // find no instance and start one of its own.
    void startApplication(const QStringList &arguments = {})
    {
        // The environment is copied at this point, so a test has to redirect services before it
        // calls this function. The added variable makes Qt expose its widgets to accessibility
        // clients, through which a test can press buttons.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::SeparateChannels);
        app.start(QStringLiteral(OMBRIX_APP_BINARY), arguments);
        ASSERT_TRUE(app.waitForStarted());
        ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(socket); }, 10000)) << "the instance listens";
    }

    // Reading drains the process's channels, so the text is gathered in m_log and stays there for
    // later checks. Standard error is added before standard output, so the order between the two
    // is not the order in time.
    QString log()
    {
        m_log += QString::fromUtf8(app.readAllStandardError());
        m_log += QString::fromUtf8(app.readAllStandardOutput());
        return m_log;
    }
    // Searches the whole text gathered so far, so a line from an earlier step satisfies it at
    // once. A test that expects the same line again has to clear m_log first.
    bool logged(const QString &line, int timeoutMs = 10000)
    {
        return test::waitUntil([&] { return log().contains(line); }, timeoutMs);
    }

    // The home is declared first so that it is in place when the socket and token paths below are
    // worked out.
    test::TempHome home;
    const QString socket = app::instanceSocketPath();
    const QString tokenFile = agent::toolTokenPath();
    QProcess app;
    QString m_log;
};

} // namespace

TEST_F(IntegrationAgentTool, TheToolsRequestsComeFromTheToolAndEverythingElseFromOutside)
{
    // An address given at launch carries no token, so it counts as coming from outside.
    startApplication({ QStringLiteral("ombrix://permissions?step=screen") });
    EXPECT_TRUE(logged(QStringLiteral("[Ombrix.DeepLink] permissions request from outside"))) << "a launch argument";

    // The token: private, and never in a log or an argument.
    const std::optional<QByteArray> token = agent::readToolToken(tokenFile);
    ASSERT_TRUE(token);
    // Any permission beyond reading and writing by the owner leaves a bit set. A mode of 0644, for
    // example, leaves the read bits of group and others, and the check fails.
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
    // Naming a folder as the tool does is not enough: the token decides where a request comes
    // from.
    forged.callerFolder = QDir::currentPath();
    // Both kinds of line are already in the log from the steps above. Without clearing, the first
    // check below would pass on the old line and the second would fail on the tool's.
    m_log.clear();
    app.readAllStandardError();
    EXPECT_EQ(app::deliverInstanceMessage(socket, forged, 5000), app::InstanceDelivery::delivered);
    EXPECT_TRUE(logged(QStringLiteral("[Ombrix.DeepLink] permissions request from outside")));
    EXPECT_FALSE(m_log.contains(QStringLiteral("request from tool")));

    // The tool's exit codes against a running instance.
    EXPECT_EQ(
        runTool({ QStringLiteral("agent-record"), QStringLiteral("--duration"), QStringLiteral("abc") }).exitCode, 2);
    // The request is well formed, but half a second passes without an answer. That gives 3,
    // whereas the unreadable duration above gives 2.
    const ToolRun late
        = runTool({ QStringLiteral("agent-record"), QStringLiteral("--timeout"), QStringLiteral("0.5") });
    EXPECT_EQ(late.exitCode, 3) << "nothing answers agent recordings yet: " << late.err.toStdString();

    EXPECT_FALSE(log().contains(QString::fromLatin1(*token))) << "the token reaches no log";
    EXPECT_FALSE(commandLineOf(app.processId()).contains(*token));

    ::kill(pid_t(app.processId()), SIGTERM);
    // SIGTERM lets the application quit in order and remove its token and socket, which the next
    // checks rely on; a SIGKILL would give it no chance to do so.
    ASSERT_TRUE(app.waitForFinished(15000));
    EXPECT_FALSE(QFileInfo::exists(tokenFile)) << "removed at quit";
    EXPECT_FALSE(QFileInfo::exists(socket));
}

TEST_F(IntegrationAgentTool, WithNoInstanceTheToolStartsOneAndDelivers)
{
    // An instance already running here would be handed the request, and the start by the tool
    // would go untested.
    ASSERT_TRUE(applicationsIn(home.path()).isEmpty());
    const ToolRun opened = runTool({ QStringLiteral("open"), QStringLiteral("ombrix://permissions?step=camera") });
    EXPECT_EQ(opened.exitCode, 0) << opened.err.toStdString();
    // The tool has to wait for the token of the instance it has just started; a complaint about it
    // would show up here.
    EXPECT_FALSE(opened.err.contains(QStringLiteral("token"))) << opened.err.toStdString();
    // The application outlives the tool that started it, so it is looked up in /proc by its home.
    const QList<qint64> started = applicationsIn(home.path());
    ASSERT_EQ(started.size(), 1);
    const std::optional<QByteArray> token = agent::readToolToken(tokenFile);
    ASSERT_TRUE(token);
    // The first entry of the command line is the program's path as the tool called it.
    EXPECT_EQ(
        commandLineOf(started[0]).split('\0').first(), QFileInfo(QStringLiteral(OMBRIX_APP_BINARY)).filePath().toUtf8())
        << "started with no arguments";
    EXPECT_FALSE(commandLineOf(started[0]).contains(*token));
    EXPECT_FALSE(opened.out.contains(QString::fromLatin1(*token)));

    // It is the instance now: a second request is handed to it.
    EXPECT_EQ(runTool({ QStringLiteral("permissions") }).exitCode, 0);
    // The same process id and no second one: the request went to the running instance.
    EXPECT_EQ(applicationsIn(home.path()), started);

    ::kill(pid_t(started[0]), SIGTERM);
    // This process is no child of the test, so its end is seen by its disappearance from /proc.
    EXPECT_TRUE(test::waitUntil([&] { return applicationsIn(home.path()).isEmpty(); }, 15000));
    EXPECT_FALSE(QFileInfo::exists(tokenFile));
}

TEST_F(IntegrationAgentTool, ACopyOfTheToolWithoutItsApplicationSaysOmbrixIsUnreachable)
{
    // Copied alone into an empty folder, the tool has no application beside it to start. runTool
    // always uses the built tool, so the copy is run directly; QFile::copy keeps the permission to
    // execute.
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

namespace {

// The takes of the library in `home`, by folder, as their "meta.json" holds them.
QMap<QString, QJsonObject> takesIn(const test::TempHome &home)
{
    // Everything is read again from disk at each call, so it can be polled. A folder without a
    // readable "meta.json" is left out, which means that a take counts only once its description
    // is there.
    QMap<QString, QJsonObject> takes;
    const QDir root(home.dataHome() + QStringLiteral("/Ombrix/Recordings"));
    for (const QString &folder : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile meta(root.filePath(folder + QStringLiteral("/meta.json")));
        if (meta.open(QIODevice::ReadOnly))
            takes.insert(folder, QJsonDocument::fromJson(meta.readAll()).object());
    }
    return takes;
}

} // namespace

TEST_F(IntegrationAgentTool, TheToolImportsAFileAndAHostedShareIntoTheRunningApplication)
{
    test::HostedAPIPeer peer;
    // Has to come before the application starts. Names under .invalid never resolve, so no sign-in
    // service can be reached in this test.
    const auto bundle = test::useLocalServices(home, peer.baseURL(), QStringLiteral("https://auth.ombrix.invalid"));
    const QString token = QStringLiteral("shareToken_1");
    QFile source(test::sharedSilentCounterMovie(QSize(160, 120), 15).movie);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray movie = source.readAll();
    library::CursorTelemetry track;
    // The track has one point without and one with the button pressed.
    track.points = { { 0, 0.5, 0.5, false }, { 50, 0.6, 0.5, true } };
    library::ProjectSidecar sidecar;
    sidecar.sourceVideo = QStringLiteral("screen.mp4");
    sidecar.background = QStringLiteral("bone");
    sidecar.cursorTrackFile = QStringLiteral("cursor.json");
    // The share's answer leads to the other routes: video, sidecar and assets. The asset is keyed
    // "cursor.json", the same name the sidecar gives as its track file, and this ties the two
    // together.
    peer.route("GET", QStringLiteral("/shares/") + token,
        PeerReply::json(200,
            QJsonObject { { QStringLiteral("video_url"), peer.url(QStringLiteral("/files/take.mp4")).toString() },
                { QStringLiteral("sidecar_url"), peer.url(QStringLiteral("/files/sidecar.json")).toString() },
                { QStringLiteral("title"), QStringLiteral("Shared tour") },
                { QStringLiteral("asset_urls"),
                    QJsonObject { { QStringLiteral("cursor.json"),
                        peer.url(QStringLiteral("/files/cursor.json")).toString() } } } }));
    peer.route("GET", QStringLiteral("/files/take.mp4"), PeerReply::text(200, movie, "video/mp4"));
    peer.route("GET", QStringLiteral("/files/sidecar.json"),
        PeerReply::text(200, library::encodeProjectSidecar(sidecar), "application/json"));
    peer.route("GET", QStringLiteral("/files/cursor.json"),
        PeerReply::text(200, library::encodeCursorTelemetry(track), "application/json"));
    startApplication();

    // A file of the caller's folder: listed, nothing else.
    ASSERT_TRUE(QFile::copy(source.fileName(), home.path() + QStringLiteral("/take.mp4")));
    // The relative name is resolved in the tool's working folder, not in the application's.
    const ToolRun file = runTool({ QStringLiteral("import"), QStringLiteral("take.mp4") }, home.path());
    ASSERT_EQ(file.exitCode, 0) << file.err.toStdString();
    // An exit code of 0 says that the request was taken; the import itself finishes later, so the
    // library is polled.
    ASSERT_TRUE(test::waitUntil([&] { return takesIn(home).size() == 1; }, 15000)) << log().toStdString();

    // A hosted share: its video, sidecar and cursor track, the share's fields in the take.
    const QStringList share { QStringLiteral("import"), QStringLiteral("--share"), token, QStringLiteral("--api"),
        peer.baseURL().toString() };
    ASSERT_EQ(runTool(share, home.path()).exitCode, 0);
    QString shared;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The share's token alone would not do: the take is accepted only when its description
            // also reports the cursor track. The loop also finds the folder's name, which is not
            // known beforehand.
            const auto takes = takesIn(home);
            for (auto it = takes.cbegin(); it != takes.cend(); ++it)
                if (it.value().value(QStringLiteral("hostedShareToken")).toString() == token
                    && it.value().value(QStringLiteral("hasCursor")).toBool())
                    shared = it.key();
            return !shared.isEmpty();
        },
        15000))
        << log().toStdString();
    const QString folder = home.dataHome() + QStringLiteral("/Ombrix/Recordings/") + shared;
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/sidecar.json")));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/cursor.json")));
    EXPECT_EQ(
        takesIn(home).value(shared).value(QStringLiteral("sourceTitle")).toString(), QStringLiteral("Shared tour"));

    // Again (a new title, so the router does not drop it as a repeat): the same take.
    const int fetched = peer.requestCount("GET", QStringLiteral("/files/take.mp4"));
    // The count of fetches was taken just before, so a higher one proves that this second request
    // was really carried out and not dropped.
    ASSERT_EQ(
        runTool(share + QStringList { QStringLiteral("--title"), QStringLiteral("again") }, home.path()).exitCode, 0);
    ASSERT_TRUE(test::waitUntil(
        [&] { return peer.requestCount("GET", QStringLiteral("/files/take.mp4")) > fetched && !log().isEmpty(); },
        15000));
    // One import of the file and two of the share make three lines. Counting the takes earlier
    // could pass before a wrongly added one had appeared.
    ASSERT_TRUE(test::waitUntil([&] { return log().count(QStringLiteral("[Ombrix.Library] imported")) >= 3; }, 15000))
        << log().toStdString();
    EXPECT_EQ(takesIn(home).size(), 2) << "the share's take was updated in place";
}

TEST_F(IntegrationAgentTool, AnInvitationLinkFromTheToolAsksBeforeJoining)
{
    test::HostedAPIPeer hosted;
    test::AuthPeer auth;
    const auto bundle = test::useLocalServices(home, hosted.baseURL(), auth.baseURL());
    // The session is stored before the start so that the application finds it and comes up signed
    // in.
    test::keepSession(auth);
    startApplication();
    // A request for the teams is the outside sign that the session was accepted; the invitation is
    // sent only after it.
    ASSERT_TRUE(test::waitUntil([&] { return hosted.requestCount("GET", QStringLiteral("/teams")) > 0; }, 15000))
        << "signed in: the teams load. " << log().toStdString();

    const ToolRun opened = runTool({ QStringLiteral("open"), QStringLiteral("ombrix://team/invite?token=t") });
    ASSERT_EQ(opened.exitCode, 0) << opened.err.toStdString();
    EXPECT_TRUE(logged(QStringLiteral("[Ombrix.DeepLink] team request from tool"))) << log().toStdString();
    // The dialog belongs to another process, so it is found and pressed through the accessibility
    // tree by process id.
    const test::AccessibleProgram ui(app.processId(), QStringLiteral(OMBRIX_ACCESSIBLE_TREE));
    ui.need(QStringLiteral("*"), QStringLiteral("An invitation link asks to add your account.*"), 30000);
    ui.clickOn(QStringLiteral("push button"), QStringLiteral("Not Now"));
    // Waiting for this line puts the count below after the decision, so that zero accepted
    // invitations is not merely a matter of looking too soon.
    EXPECT_TRUE(logged(QStringLiteral("a team invitation was declined"))) << log().toStdString();
    EXPECT_EQ(hosted.requestCount("POST", QStringLiteral("/invitations/accept")), 0) << "Not Now joins nothing";
}

TEST_F(IntegrationAgentTool, InfoAndSetEditUseTheSignInTheApplicationKeeps)
{
    test::HostedAPIPeer hosted;
    const auto bundle = test::useLocalServices(home, hosted.baseURL(), QStringLiteral("https://auth.ombrix.invalid"));
    const QStringList info { QStringLiteral("info"), QStringLiteral("vid-1") };
    // The application is not started in this test: the tool looks up the stored sign-in itself.
    // With none stored it refuses before sending anything, as the peer's count of 0 shows.
    const ToolRun signedOut = runTool(info);
    EXPECT_EQ(signedOut.exitCode, 1);
    EXPECT_TRUE(signedOut.err.contains(QStringLiteral("not signed in to Ombrix"))) << signedOut.err.toStdString();
    EXPECT_EQ(hosted.requestCount(), 0);

    const QString token = QStringLiteral("kept-access-token-42");
    // Saving is asynchronous, so the test waits for it before the tool, another process, looks for
    // the token.
    ombrix::waitFor(account::keychainSave(token, QString::fromLatin1(account::keychainAccount::kAccessToken)));
    // The sign-in consists of the token and its expiry, here one hour ahead. The sync puts the
    // expiry on disk for the tool to read.
    UserDefaults::standard().setString(
        QStringLiteral("hollowpineExpiresAt"), json::isoDateString(QDateTime::currentDateTimeUtc().addSecs(3600)));
    UserDefaults::standard().sync();
    ToolRun printed;
    // runTool blocks, so it gets a thread of its own while this one waits for the request at the
    // peer. The result may be read only after the join.
    std::thread tool([&] { printed = runTool(info); });
    ASSERT_TRUE(test::waitUntil([&] { return hosted.requestCount() > 0; }, 15000));
    tool.join();
    EXPECT_EQ(printed.exitCode, 0) << printed.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(printed.out.toUtf8()).object().value(QStringLiteral("video_id")).toString(),
        QStringLiteral("vid-1"))
        << printed.out.toStdString();
    // The stored token went out as the bearer of the request, while the tool's own output does not
    // show it.
    EXPECT_EQ(hosted.lastRequest().bearer(), token.toUtf8());
    EXPECT_FALSE(printed.out.contains(token) || printed.err.contains(token));

    // Now the expiry lies ten seconds in the past and the token is unchanged, so the refusal below
    // comes from the expiry alone.
    UserDefaults::standard().setString(
        QStringLiteral("hollowpineExpiresAt"), json::isoDateString(QDateTime::currentDateTimeUtc().addSecs(-10)));
    UserDefaults::standard().sync();
    QFile edit(home.path() + QStringLiteral("/edit.json"));
    ASSERT_TRUE(edit.open(QIODevice::WriteOnly));
    edit.write(R"({"trim_start": 2})");
    edit.close();
    const ToolRun expired
        = runTool({ QStringLiteral("set-edit"), QStringLiteral("vid-1"), QStringLiteral("edit.json") }, home.path());
    EXPECT_EQ(expired.exitCode, 1);
    EXPECT_TRUE(expired.err.contains(QStringLiteral("sign-in has expired"))) << expired.err.toStdString();
}

TEST_F(IntegrationAgentTool, AnAppendImportsTheShareAndOpensTheSheetOnceItsEditorIsUp)
{
    test::HostedAPIPeer peer;
    test::AuthPeer auth;
    const auto bundle = test::useLocalServices(home, peer.baseURL(), auth.baseURL());
    test::keepSession(auth); // the editor is shown to a signed-in user
    const QString token = QStringLiteral("appendShare_2");
    QFile source(test::sharedSilentCounterMovie(QSize(160, 120), 15).movie);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    peer.route("GET", QStringLiteral("/shares/") + token,
        PeerReply::json(200,
            QJsonObject { { QStringLiteral("video_url"), peer.url(QStringLiteral("/files/take.mp4")).toString() } }));
    peer.route("GET", QStringLiteral("/files/take.mp4"), PeerReply::text(200, source.readAll(), "video/mp4"));
    startApplication();
    // The sheet's first opening is noted in the user defaults, which the application writes
    // through at once (the test's own display is offscreen: no window to look for).
    const QString defaultsFile = home.configHome() + QStringLiteral("/Ombrix/Ombrix.conf");
    // Opens the file anew at each call, because the application writes it from another process and
    // the settings held in the test's memory would not show that.
    const auto sheetIsUp = [&] {
        QFile file(defaultsFile);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("ombrixAnalyticsFirstRecordingModalOpened");
    };
    // The mark must be absent at first, or its presence at the end would prove nothing.
    ASSERT_FALSE(sheetIsUp());

    const ToolRun append = runTool({ QStringLiteral("record"), QStringLiteral("--append"), token,
        QStringLiteral("--api"), peer.baseURL().toString() });
    ASSERT_EQ(append.exitCode, 0) << append.err.toStdString();
    // The import has to be complete before the sheet can be expected: exactly one take, and it
    // carries the share's token.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto takes = takesIn(home);
            return takes.size() == 1 && takes.first().value(QStringLiteral("hostedShareToken")).toString() == token;
        },
        15000))
        << log().toStdString();
    EXPECT_TRUE(test::waitUntil(sheetIsUp, 15000)) << "the take's editor was mounted and the sheet opened";
}
