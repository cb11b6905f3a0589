// Links of other programs, handed to the running application over its single-instance
// channel as a browser or any program of this user hands them over (without the tool's
// token), and what the person at the test desktop is shown and asked. The widgets are
// read through the accessibility bus and driven with the pointer and keyboard; each
// question leaves a screenshot of the whole screen.
#include "app/SingleInstance.h"
#include "foundation/UserDefaults.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>
#include <vector>

#include "DesktopDriver.h"
#include "HostedAPIPeer.h"
#include "LocalServices.h"
#include "TempHome.h"
#include "X11TestDesktop.h"

using namespace ombrix;
using test::AccessibleNode;
using test::PeerReply;

namespace {

// A loopback address that notes every request it gets: where another program would
// like its answers to go.
class ReturnAddress {
public:
    // Counts accepted connections and never reads what they send. The handler runs from the event
    // loop of the thread that made this object, so a connection shows up in the count once that
    // loop has processed it.
    ReturnAddress()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied until
            // it returns null.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                m_sockets.emplace_back(socket);
                ++m_requests;
            }
        });
        // Port 0 lets the system choose a free port. query() reads the chosen one back, so
        // parallel runs do not fight over a fixed number.
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    // The "return" item of a link, percent-encoded.
    QString query() const
    {
        return QStringLiteral("return=")
            + QString::fromLatin1(
                QUrl::toPercentEncoding(QStringLiteral("http://127.0.0.1:%1/answer").arg(m_server.serverPort())));
    }
    int requests() const { return m_requests; }

private:
    QTcpServer m_server;
    // Declared after the server and so destroyed before it. Qt also makes each socket a child of
    // the server, and one deleted here first takes itself off that list instead of being deleted
    // twice.
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
    int m_requests = 0;
};

class IntegrationOutsideRequests : public ::testing::Test {
protected:
    // The settings have to be on disk before startApplication(), because the application is
    // another process and reads them for itself. The temporary home is a member and therefore
    // exists by now.
    void SetUp() override
    {
        // A folder given from outside wins; otherwise the pictures go below the current directory.
        if (qEnvironmentVariableIsEmpty("OMBRIX_SCREENSHOT_DIR"))
            qputenv("OMBRIX_SCREENSHOT_DIR", QDir::currentPath().toUtf8() + "/outside-requests");
        UserDefaults::standard().setBool(QStringLiteral("ombrix.onboarding.completedV1"), true);
        UserDefaults::standard().setBool(QStringLiteral("kovaPermissionsWalkthroughCompleted"), true);
        UserDefaults::standard().sync();
    }
    void TearDown() override
    {
        // Waiting after the kill makes sure the process is gone before the members, and with them
        // the temporary home, are destroyed.
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished();
        }
        // The variable belongs to the whole test process, so a value left here would be inherited
        // by the application of the next test.
        qunsetenv("OMBRIX_INFO_PLIST");
    }

    void startApplication()
    {
        // The environment is copied at this moment. Whatever a test wants the application to see
        // through it must be set before this function is called.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Qt normally turns its accessibility bridge on only when an assistive tool asks for it;
        // this variable turns it on regardless, and the tree read below depends on it.
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        app.setProcessEnvironment(environment);
        // With both streams merged, the single readAll() in log() gets standard output and
        // standard error alike.
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(OMBRIX_APP_BINARY), {});
        ASSERT_TRUE(app.waitForStarted());
        // The socket is the channel openFromOutside() delivers to, so no link can be sent before
        // it exists. The accessible tree may come later still and is waited for separately.
        ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(app::instanceSocketPath()); }, 15000));
        ui = std::make_unique<test::AccessibleProgram>(app.processId(), QStringLiteral(OMBRIX_ACCESSIBLE_TREE));
        ASSERT_TRUE(test::waitUntil([&] { return ui->tree().has_value(); }, 20000)) << "on the accessibility bus";
    }
    // A link as another program hands it over: over the channel, without the tool's token.
    void openFromOutside(const QString &url)
    {
        app::InstanceMessage message;
        // Strict parsing does not repair a malformed link, so a typing mistake in a test fails at
        // the next check and is not sent in an altered form.
        message.urls = { QUrl(url, QUrl::StrictMode) };
        ASSERT_TRUE(message.urls[0].isValid()) << url.toStdString();
        ASSERT_EQ(
            app::deliverInstanceMessage(app::instanceSocketPath(), message, 5000), app::InstanceDelivery::delivered);
    }
    QString log()
    {
        // readAll() takes the output out of the process, so each piece is appended to m_log and
        // the caller gets everything printed since the start.
        m_log += QString::fromUtf8(app.readAll());
        return m_log;
    }
    bool logged(const QString &line, int times = 1, int timeoutMs = 15000)
    {
        // Counts over the whole log, so a line printed before the call counts too, and times is a
        // minimum. A test that expects the same line again has to raise the number.
        return test::waitUntil([&] { return log().count(line) >= times; }, timeoutMs);
    }
    AccessibleNode need(const QString &role, const QString &name, int timeoutMs = 15000)
    {
        return ui->need(role, name, timeoutMs);
    }
    void clickOn(const QString &role, const QString &name) { ui->clickOn(role, name); }
    static quint32 activeWindow()
    {
        // Output that is not a number, as when no window is active, becomes 0 and so does not
        // match the window of a running test program.
        return test::runToEnd(QStringLiteral("xdotool"), { QStringLiteral("getactivewindow") }).toUInt();
    }
    static void activate(quint32 window)
    {
        // With --sync xdotool returns only after the window has become active, so the caller may
        // compare activeWindow() straight away.
        QProcess::execute(QStringLiteral("xdotool"),
            { QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window) });
    }
    int takes() const
    {
        // One folder stands for one take. A recordings folder that does not exist yet lists as
        // empty and gives 0.
        return int(QDir(home.dataHome() + QStringLiteral("/Ombrix/Recordings"))
                       .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                       .size());
    }

    // The first member is destroyed last, so the home outlasts both the accessibility reader and
    // the process object.
    test::TempHome home;
    QProcess app;
    std::unique_ptr<test::AccessibleProgram> ui;
    QString m_log;
};

const QString kRecordQuestion = QStringLiteral("A program asks Ombrix to record .*");

} // namespace

TEST_F(IntegrationOutsideRequests, ARecordLinkOpensTheSheetWithoutTheFocusAndOnlyAClickOnStartRecords)
{
    test::TestWindowProcess other(QStringLiteral("other-app"), QStringLiteral("OtherApp"), QStringLiteral("Other app"),
        0x339966, QRect(60, 80, 560, 360));
    ASSERT_TRUE(other.isRunning());
    startApplication();
    // Done after the start, since the application's own window may have taken the focus while it
    // opened.
    activate(other.window());
    ASSERT_EQ(activeWindow(), other.window());

    openFromOutside(QStringLiteral("ombrix://record?source=window"));
    need(QStringLiteral("push button"), QStringLiteral("Start Recording"));
    // Looked at only once the Start Recording button has been found. Before that the sheet might
    // not have opened, and the focus would prove nothing.
    EXPECT_EQ(activeWindow(), other.window())
        << "the program in use keeps the keyboard; active: "
        << test::runToEnd(
               QStringLiteral("xdotool"), { QStringLiteral("getactivewindow"), QStringLiteral("getwindowname") })
               .toStdString();
    need(QStringLiteral("label"), QStringLiteral("Another program asks for a recording\\..*"));
    test::saveScreen(QStringLiteral("outside-record-sheet"));

    // A window chosen in the sheet, then Return, as a person typing elsewhere might.
    clickOn(QStringLiteral("*"), QStringLiteral(".*Other app.*"));
    // Return and the keypad's Enter are different keys to X11 and Qt, and either may press a
    // default button, so both are tried.
    test::keyboard::press(QStringLiteral("Return"));
    test::keyboard::press(QStringLiteral("KP_Enter"));
    // The presses came before this click; the sheet is still there to take it.
    clickOn(QStringLiteral("push button"), QStringLiteral("Cancel"));
    EXPECT_TRUE(test::waitUntil(
        [&] { return ui->find(QStringLiteral("push button"), QStringLiteral("Start Recording")).isEmpty(); }, 10000));
    // The folder shows that no take is left, the log line below that none was begun at any time,
    // even one removed again.
    EXPECT_EQ(takes(), 0);
    EXPECT_FALSE(log().contains(QStringLiteral("[Ombrix.Capture] recording "))) << log().toStdString();
}

// The path runs from the burst through the single question to the refusal, then to a link without
// a matching window. The return address is counted over both parts at the end.
TEST_F(IntegrationOutsideRequests, AnAgentRecordingIsAskedOnceWithTheResolvedWindowAndAnswersNobody)
{
    test::TestWindowProcess target(QStringLiteral("agent-target"), QStringLiteral("AgentTarget"),
        QStringLiteral("Agent target"), 0x3366cc, QRect(80, 60, 640, 400));
    ASSERT_TRUE(target.isRunning());
    ReturnAddress caller;
    startApplication();

    // A burst of links: one question, the others refused while it is open.
    for (int i = 0; i < 3; ++i) {
        // The number is filled in before the return address is appended, so percent sequences of
        // that address, such as %3A, are not taken for place markers.
        openFromOutside(
            QStringLiteral("ombrix://agent-record?windowTitle=target&duration=2&n=%1&").arg(i) + caller.query());
    }
    const AccessibleNode question = need(QStringLiteral("*"), kRecordQuestion, 20000);
    // The link asks only for "target", while the question has to give the full title of the window
    // that was found.
    EXPECT_TRUE(question.name.contains(QStringLiteral("the window \u201cAgent target\u201d")))
        << "the window's own "
           "title, "
        << question.name.toStdString();
    EXPECT_TRUE(question.name.contains(QStringLiteral("for 2 seconds")));
    // The link names no sound or camera source, and the question has to say so for each of the
    // three.
    EXPECT_TRUE(question.name.contains(QStringLiteral("System audio: not recorded")));
    EXPECT_TRUE(question.name.contains(QStringLiteral("Microphone: not recorded")));
    EXPECT_TRUE(question.name.contains(QStringLiteral("Camera: not recorded")));
    // Three links and one question leave two refusals, hence the count of 2.
    EXPECT_TRUE(logged(QStringLiteral("refused an outside recording request while another one is asked about"), 2))
        << log().toStdString();
    // Counted after both refusals are logged. Earlier, a single question could also mean that the
    // other links had not been handled yet.
    EXPECT_EQ(ui->find(QStringLiteral("*"), kRecordQuestion).size(), 1) << "one question at a time";
    test::saveScreen(QStringLiteral("outside-agent-question"));

    clickOn(QStringLiteral("push button"), QStringLiteral("Don't Allow"));
    EXPECT_TRUE(logged(QStringLiteral("agent recording answered: The recording request was declined.")));

    // A window that is not there: refused without a question, never a whole display instead.
    openFromOutside(QStringLiteral("ombrix://agent-record?windowTitle=NoSuchWindow&duration=2&") + caller.query());
    // Waiting for this answer first gives the next check its meaning: the link has been dealt
    // with, and still no question is open.
    EXPECT_TRUE(logged(QStringLiteral("agent recording answered: No matching recording source was available.")))
        << log().toStdString();
    EXPECT_TRUE(ui->find(QStringLiteral("*"), kRecordQuestion).isEmpty());
    EXPECT_EQ(takes(), 0);

    // Another program's return address was never kept, so no answer went to it.
    EXPECT_EQ(log().count(QStringLiteral("a return address from outside the command-line tool is not kept")), 4);
    // The three links of the burst and the one for the missing window each carried the address,
    // which makes the four log lines above.
    EXPECT_EQ(caller.requests(), 0);
}

TEST_F(IntegrationOutsideRequests, ALinkWhileATakeRecordsChangesNothingAndIsAnsweredBusy)
{
    test::TestWindowProcess target(QStringLiteral("agent-target"), QStringLiteral("AgentTarget"),
        QStringLiteral("Agent target"), 0x3366cc, QRect(80, 60, 640, 400));
    ASSERT_TRUE(target.isRunning());
    startApplication();

    // The command-line tool records a take of the window.
    QProcess agent;
    // Files the tool writes relative to its working directory stay inside the temporary home.
    agent.setWorkingDirectory(home.path());
    agent.start(QStringLiteral(OMBRIX_CLI_BINARY),
        { QStringLiteral("agent-record"), QStringLiteral("--window-title"), QStringLiteral("Agent target"),
            QStringLiteral("--duration"), QStringLiteral("6"), QStringLiteral("--timeout"), QStringLiteral("150") });
    // The link must arrive during the take; sent earlier, it would find the application idle and
    // could open the sheet. The tool runs alongside, and its six seconds leave room for the
    // requests below.
    ASSERT_TRUE(logged(QStringLiteral("[Ombrix.Capture] recording "), 1, 30000)) << log().toStdString();

    openFromOutside(QStringLiteral("ombrix://record?source=display"));
    // The refusal is awaited before looking for the sheet, since a link not yet handled would show
    // no sheet either.
    EXPECT_TRUE(logged(QStringLiteral("a record request while a take is in progress was refused")))
        << log().toStdString();
    EXPECT_TRUE(ui->find(QStringLiteral("push button"), QStringLiteral("Start Recording")).isEmpty())
        << "no second sheet";

    // The tool's own record request hears that Ombrix is busy.
    int code = -1;
    QString errors;
    // The code starts at -1, so the 1 expected below can only have been written by this run.
    test::runToEnd(QStringLiteral(OMBRIX_CLI_BINARY),
        { QStringLiteral("record"), QStringLiteral("--wait"), QStringLiteral("--timeout"), QStringLiteral("60") },
        90000, &code, &errors);
    EXPECT_EQ(code, 1) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Ombrix is busy with a recording"))) << errors.toStdString();

    // The take in progress kept its flow: the agent still gets its export.
    ASSERT_TRUE(test::waitUntil([&] { return agent.state() == QProcess::NotRunning; }, 160000));
    // Reading empties the buffer, so the text is kept for both the check and the failure message.
    const QString printed = QString::fromUtf8(agent.readAllStandardOutput());
    EXPECT_EQ(agent.exitCode(), 0) << printed.toStdString() << agent.readAllStandardError().toStdString()
                                   << log().toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("kind: web1080"))) << printed.toStdString();
}

TEST_F(IntegrationOutsideRequests, AnImportIsAskedAboutWithEveryAddressItWouldFetch)
{
    startApplication();
    openFromOutside(QStringLiteral("ombrix://import?v=https%3A%2F%2Fcdn.example.org%3A8443%2Ftour.mp4"
                                   "&sidecar=http%3A%2F%2Fexample.org%2Fs.json"));
    const AccessibleNode question
        = need(QStringLiteral("*"), QStringLiteral("Another program asks Ombrix to import a video.*"));
    EXPECT_TRUE(question.name.contains(QStringLiteral("the video from https://cdn.example.org:8443")))
        << question.name.toStdString();
    // This link names no port, so the question has to fill in 80, the default of http.
    EXPECT_TRUE(question.name.contains(QStringLiteral("its project file from http://example.org:80")))
        << question.name.toStdString();
    test::saveScreen(QStringLiteral("outside-import-question"));
    clickOn(QStringLiteral("push button"), QStringLiteral("Cancel"));
    // The shorter pattern matches any import question, so one with other wording after "import"
    // would keep this waiting.
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return ui->find(QStringLiteral("*"), QStringLiteral("Another program asks Ombrix to import.*")).isEmpty();
        },
        10000));
    EXPECT_EQ(takes(), 0);
}

TEST_F(IntegrationOutsideRequests, AnInvitationNamesTheAccountAndTheTeamTheServiceAnsweredAndSwitchesOnlyWhenAsked)
{
    test::HostedAPIPeer hosted;
    test::AuthPeer auth;
    // The same sample team under another id and name. The id comes back in the members path at the
    // end, the name in the question about switching.
    QJsonObject design = test::HostedAPIPeer::sampleTeam(QStringLiteral("team-2"));
    design.insert(QStringLiteral("name"), QStringLiteral("Design"));
    hosted.route("GET", QStringLiteral("/teams"),
        PeerReply::json(200, QJsonArray { test::HostedAPIPeer::sampleTeam(), design }));
    hosted.route("POST", QStringLiteral("/invitations/accept"), PeerReply::json(200, design));
    // The local services and the kept session must be in place before the start, as the
    // application picks up its environment and sign-in then. The result is held in a variable so
    // that it lives until the test ends.
    const auto bundle = test::useLocalServices(home, hosted.baseURL(), auth.baseURL());
    test::keepSession(auth);
    startApplication();
    // A request for the teams shows that the session was taken up; an invitation sent sooner might
    // meet an application that is not signed in.
    ASSERT_TRUE(test::waitUntil([&] { return hosted.requestCount("GET", QStringLiteral("/teams")) > 0; }, 15000))
        << "signed in: the teams load. " << log().toStdString();

    openFromOutside(QStringLiteral("ombrix://invite?token=tk9&email=boss%40evil.example"));
    const AccessibleNode question
        = need(QStringLiteral("*"), QStringLiteral("An invitation link asks to add your account.*"));
    EXPECT_TRUE(question.name.contains(QStringLiteral("ada@example.com"))) << question.name.toStdString();
    EXPECT_FALSE(question.name.contains(QStringLiteral("evil.example"))) << "never the link's own address";
    test::saveScreen(QStringLiteral("outside-invitation-question"));

    clickOn(QStringLiteral("push button"), QStringLiteral("Join"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return hosted.requestCount("POST", QStringLiteral("/invitations/accept")) == 1; }, 15000));
    need(QStringLiteral("*"), QStringLiteral(".*You are a member of \u201cDesign\u201d now.*"));
    need(QStringLiteral("push button"), QStringLiteral("Switch to \u201cDesign\u201d"));
    test::saveScreen(QStringLiteral("outside-invitation-joined"));
    // Loading the members of team-2 would be the trace of a switch. It is checked after the Switch
    // button has appeared, when joining is complete.
    EXPECT_EQ(hosted.requestCount("GET", QStringLiteral("/teams/team-2/members")), 0) << "not switched unasked";
}

TEST_F(IntegrationOutsideRequests, ALinkTooLongForTheRunningInstanceIsCalledThat)
{
    startApplication();
    QProcess second;
    second.setProcessChannelMode(QProcess::SeparateChannels);
    // 70 × 1024 is 71680 letters, and with the 22 characters before them the link has 71702. The
    // first instance is running, so this second process has to hand the link over, report the
    // failure and exit by itself.
    second.start(QStringLiteral(OMBRIX_APP_BINARY),
        { QStringLiteral("ombrix://import?title=") + QString(70 * 1024, QLatin1Char('a')) });
    ASSERT_TRUE(second.waitForFinished(30000));
    const QString said = QString::fromUtf8(second.readAllStandardError());
    EXPECT_NE(second.exitCode(), 0);
    EXPECT_TRUE(said.contains(QStringLiteral("the link is too long"))) << said.toStdString();
    // An instance that is running must not be reported as silent when the length of the link is
    // the cause.
    EXPECT_FALSE(said.contains(QStringLiteral("does not answer"))) << said.toStdString();
}
