/*
 * Drives the command-line tool in-process: `runCommandLineTool` gets its hand-off, start, token
 * and source functions from the `Tool` fixture, so no second process is needed. Arguments become a
 * URL, the fixture's `send` passes it to a real router, and the router's reply comes back to the
 * tool, which prints it and picks an exit code. In these tests 0 is success, 1 an error answer, 2
 * a request refused before sending, and 3 an instance, answer or source list that could not be
 * had. `run` clears only the output and the sent messages; router state, switches and the start
 * count last for a whole test, so the order of its steps matters. The last test leaves the fixture
 * aside and talks to `ReplyListener` over a loopback socket.
 */
#include "agent/CommandLineTool.h"
#include "agent/KovaDeepLink.h"
#include "agent/ReplyListener.h"
#include "foundation/Clock.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

#include <sys/stat.h>

#include "TempHome.h"

using namespace ombrix;
using agent::KovaDeepLink;
using agent::ToolHandOff;
using agent::ToolMessage;

namespace {

// The lists start with the command itself; no program name goes in front, as it would in `argv`.
QStringList args(std::initializer_list<const char *> list)
{
    QStringList result;
    for (const char *a : list)
        result.append(QString::fromUtf8(a));
    return result;
}

// The tool's surroundings played in-process: a "running instance" that hands what it gets
// to a real router, and that answers through the router's replies when told to.
class Tool : public ::testing::Test {
protected:
    // Gives each test a working folder with a plan that parses but has no steps. The file closes
    // when `plan` goes out of scope, so its bytes are on disk before a test body reads it.
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(folder()));
        QFile plan(folder() + QStringLiteral("/plan.json"));
        ASSERT_TRUE(plan.open(QIODevice::WriteOnly));
        plan.write(R"({"steps": []})");
    }

    // Runs the tool; `answer` runs once the URL reached the router, on the tool's event loop.
    int run(const QStringList &arguments, std::function<void()> answer = {})
    {
        // `starts` is left alone on purpose: tests compare it as a running total over several
        // runs.
        out.clear();
        err.clear();
        sent.clear();
        agent::ToolEnvironment environment;
        // Each attempt is recorded before its outcome is decided, so `sent` also counts hand-offs
        // that found no listener. An empty `sent` therefore proves that the tool refused the
        // request by itself.
        environment.send = [&, answer](const ToolMessage &message, int timeoutMs, QString *) {
            sent.append(message);
            if (!running)
                return ToolHandOff::noListener;
            // Slowness is worked out, not slept through: with `answersAfterMs` at 8000, a 20000 ms
            // allowance delivers at once and one below 8000 fails at once.
            if (!answers || timeoutMs < answersAfterMs)
                return ToolHandOff::noAnswer;
            for (const QUrl &url : message.urls)
                router.handle(url, agent::RequestOrigin::tool(message.callerFolder));
            // Queued rather than called here, so that `send` first returns `delivered` and the
            // reply arrives while the tool waits in its event loop.
            if (answer)
                QTimer::singleShot(0, answer);
            return ToolHandOff::delivered;
        };
        // Failed launches are counted too. A launch can also succeed without an instance ever
        // listening (`comesUp` false), which the tool can only notice by running out of start
        // time.
        environment.startApplication = [&](QString *error) {
            ++starts;
            if (!startable) {
                *error = QStringLiteral("no such program");
                return false;
            }
            running = comesUp;
            return true;
        };
        environment.readToken = [&] { return token; };
        environment.workingFolder = workingFolder.isEmpty() ? folder() : workingFolder;
        environment.listSources = sources;
        environment.startTimeoutMs = startTimeoutMs;
        // The environment holds bare pointers to these two streams, so they have to live until
        // `runCommandLineTool` returns.
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        environment.out = &outStream;
        environment.err = &errStream;
        return agent::runCommandLineTool(arguments, environment);
    }

    QString folder() const { return home.path() + QStringLiteral("/work"); }

    test::TempHome home;
    // Declared before `router`, which is given its address: members are built in this order and
    // destroyed in reverse, so the clock outlives the router.
    VirtualClock clock;
    KovaDeepLink router { &clock };
    // A successful start overwrites this with `comesUp`. A test that wants another cold start has
    // to set it back to false first.
    bool running = true;
    // False means an instance that listens but stays mute, which the tool must report differently
    // from no instance at all.
    bool answers = true;
    bool startable = true;
    bool comesUp = true;
    // Kept short because a start that never comes up uses this time up for real.
    int startTimeoutMs = 300;
    int answersAfterMs = 0; // how long the instance takes to answer once it listens
    int starts = 0;
    // Unset stands for an application that has published no token.
    std::optional<QByteArray> token = QByteArray(64, 'c');
    QList<ToolMessage> sent;
    QString out;
    QString err;
    QString workingFolder; // folder() when empty
    // Empty unless a test fills it; only the `sources` command is tested with it set.
    std::function<recording::SourceCatalog::Snapshot()> sources;
};

} // namespace

// Compares the URL text for each command line, then feeds the same URL to the router, so that the
// writing and the reading side cannot drift apart. Values travel as typed: `+42` is sent as
// `%2B42` and `1e1` unchanged, and the router turns them into 42 and 10. Flags become `1`, and the
// `agent-record` keys come out in the tool's order rather than the order typed.
TEST_F(Tool, EachOptionIsOneQueryKeyUnderItsFirstName)
{
    const QString plan = QUrl::fromLocalFile(folder() + QStringLiteral("/plan.json")).toString(QUrl::FullyEncoded);
    const QString encodedPlan = QString::fromLatin1(QUrl::toPercentEncoding(plan));
    // `arg()` fills only the lowest-numbered marker, here `%1`, so escapes such as `%26` or `%2C`
    // in the expected URLs stay as they are. A second chained `arg()` would take one of those
    // escapes for its marker and spoil the URL.
    const struct {
        QStringList arguments;
        QString url;
    } cases[] = {
        { args({ "open", "kova://permissions?step=camera" }), QStringLiteral("kova://permissions?step=camera") },
        { args({ "permissions", "--step", "camera" }), QStringLiteral("ombrix://permissions?step=camera") },
        { args({ "permissions" }), QStringLiteral("ombrix://permissions") },
        { args({ "record", "--source", "window", "--reply", "s 1", "--api", "https://api.example.com/v1" }),
            QStringLiteral("ombrix://record?source=window&reply=s%201&api=https%3A%2F%2Fapi.example.com%2Fv1") },
        { args({ "import", "plan.json", "--edit", "--title", "A&B=c+d" }),
            QStringLiteral("ombrix://import?v=%1&edit=1&title=A%26B%3Dc%2Bd").arg(encodedPlan) },
        { args({ "import", "https://example.org/a.mp4", "--share", "tok" }),
            QStringLiteral("ombrix://import?v=https%3A%2F%2Fexample.org%2Fa.mp4&share=tok") },
        // A hosted share without a video of the caller's: the share's own address stands in.
        { args({ "import", "--share", "tok", "--api", "https://api.example.com/v1/" }),
            QStringLiteral("ombrix://import?v=https%3A%2F%2Fapi.example.com%2Fv1%2Fshares%2Ftok&share=tok"
                           "&api=https%3A%2F%2Fapi.example.com%2Fv1%2F") },
        { args({ "agent-record", "--window-id", "+42", "--action-plan", "./plan.json", "--system-audio", "--crop-rect",
              "0,0,0.5,0.5", "--app-name", "Ed", "--duration", "1e1" }),
            QStringLiteral("ombrix://agent-record?appName=Ed&windowID=%2B42&duration=1e1&actionPlan=%1"
                           "&includeSystemAudio=1&cropRect=0%2C0%2C0.5%2C0.5")
                .arg(encodedPlan) },
    };
    for (const auto &c : cases) {
        const auto parsed = agent::parseToolArguments(c.arguments, folder());
        // Index 0 holds the parsed request and index 1 the error text. The assertion has to come
        // before `std::get<0>`, which throws on the wrong alternative.
        ASSERT_EQ(parsed.index(), 0u) << c.arguments.join(u' ').toStdString() << ": "
                                      << (parsed.index() == 1 ? std::get<1>(parsed).toStdString() : "");
        EXPECT_EQ(std::get<0>(parsed).url.toString(QUrl::FullyEncoded), c.url) << c.arguments.join(u' ').toStdString();
        // What the tool sends is what the router reads.
        router.handle(std::get<0>(parsed).url, agent::RequestOrigin::tool(folder()));
    }
    // The router still holds the last case, the only `agent-record` one. The assertion guards the
    // dereferences below it.
    ASSERT_TRUE(router.pendingAgentRecordingRequest());
    EXPECT_EQ(router.pendingAgentRecordingRequest()->windowID, 42u);
    EXPECT_EQ(router.pendingAgentRecordingRequest()->duration, 10);
    EXPECT_EQ(router.pendingAgentRecordingRequest()->actionPlanURL, QUrl(plan));
    EXPECT_TRUE(router.pendingAgentRecordingRequest()->includeSystemAudio);
    // Left over from the import cases: the later `agent-record` URL does not clear it.
    EXPECT_EQ(router.pendingImportShareToken(), QStringLiteral("tok"));
}

// Each message must name the option or argument together with the offending value, so that the
// caller can see what to change.
TEST_F(Tool, BadArgumentsExitWithTwoAndSayWhatIsWrong)
{
    // `says` is matched as a substring. In `--duration  5` the first blank is the message's own
    // separator and the second belongs to the value, which is refused for it.
    const struct {
        QStringList arguments;
        const char *says;
    } cases[] = {
        { args({ "agent-record", "--duration", "abc" }), "--duration abc: not a number" },
        { args({ "agent-record", "--duration", " 5" }), "--duration  5: not a number" },
        { args({ "agent-record", "--window-id", "-3" }), "--window-id -3: not an id" },
        { args({ "agent-record", "--source", "screen2" }), "--source screen2: not a source kind" },
        { args({ "agent-record", "--crop-rect", "0,0,1" }), "--crop-rect 0,0,1: not a crop rectangle" },
        { args({ "agent-record", "--voiceover", "missing.mp3" }), "--voiceover missing.mp3: no such file" },
        { args({ "agent-record", "--timeout", "0" }), "--timeout 0: not a number of seconds" },
        { args({ "agent-record", "--colour", "red" }), "Unknown option 'colour'" },
        { args({ "agent-record", "--duration" }), "Missing value after '--duration'" },
        { args({ "record", "--append", "s", "--wait" }), "--wait with --append" },
        { args({ "import" }), "import: needs a video" },
        { args({ "import", "a.mp4", "b.mp4" }), "b.mp4: unexpected argument" },
        { args({ "import", "gone.mp4" }), "gone.mp4: no such file" },
        { args({ "open", "https://example.org" }), "https://example.org: not an Ombrix URL" },
        { args({ "open", "not a url" }), "not a url: not an Ombrix URL" },
        { args({ "fly" }), "fly: not a command" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.arguments), 2) << c.says;
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.says))) << err.toStdString();
        EXPECT_TRUE(sent.isEmpty()) << c.says;
    }
    // Help that was asked for is a success and goes to `out`, while the complaints above go to
    // `err`.
    EXPECT_EQ(run(args({ "--help" })), 0);
    EXPECT_TRUE(out.contains(QStringLiteral("agent-record")));
    EXPECT_EQ(run(args({ "agent-record", "--help" })), 0);
    EXPECT_TRUE(out.contains(QStringLiteral("--action-plan")));
    EXPECT_TRUE(sent.isEmpty());
}

// One long sequence in which each step starts from the switches the previous one left. The start
// count goes 1 (comes up), 2 (never listens), 3 (cannot be launched) and 4 (slow but in time); the
// runs against a listening instance must not add to it.
TEST_F(Tool, DeliversWithItsTokenAndFolderBesideTheURLAndStartsOmbrixWhenNoneRuns)
{
    EXPECT_EQ(run(args({ "permissions", "--step", "camera" })), 0);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].callerToken, token);
    EXPECT_EQ(sent[0].callerFolder, folder());
    // The token has its own field in the message and must not leak into the URL text.
    EXPECT_FALSE(sent[0].urls[0].toString().contains(QString::fromLatin1(*token)));
    EXPECT_EQ(router.pendingPermissionSetupOrigin(), agent::RequestOrigin::tool(folder()));
    EXPECT_EQ(starts, 0);

    // The first `send` finds no listener, the start sets `running`, and a later `send` delivers.
    // Only a minimum of two attempts is checked, since the number of retries is not fixed.
    running = false;
    EXPECT_EQ(run(args({ "permissions" })), 0) << err.toStdString();
    EXPECT_EQ(starts, 1);
    EXPECT_GE(sent.size(), 2) << "tried, started, tried again";

    // The launch itself reports success here, so the tool keeps trying until the 300 ms are over,
    // which the message gives as 0.3 s.
    running = false;
    comesUp = false;
    EXPECT_EQ(run(args({ "permissions" })), 3);
    EXPECT_TRUE(err.contains(QStringLiteral("did not start within 0.3 s"))) << err.toStdString();

    // The text that `startApplication` puts into its error argument has to reach the user.
    running = false;
    startable = false;
    EXPECT_EQ(run(args({ "permissions" })), 3);
    EXPECT_TRUE(err.contains(QStringLiteral("no such program"))) << err.toStdString();

    // Something listens, so the tool must give up without launching a second instance; the count
    // of 4 further down would be off otherwise.
    running = true;
    answers = false;
    EXPECT_EQ(run(args({ "permissions" })), 3);
    EXPECT_TRUE(err.contains(QStringLiteral("does not answer"))) << err.toStdString();

    answers = true;
    // A missing token is only worth a warning: the request is still delivered and the exit code
    // stays 0.
    token.reset();
    EXPECT_EQ(run(args({ "permissions" })), 0);
    EXPECT_TRUE(err.contains(QStringLiteral("published no tool token"))) << err.toStdString();
    token = QByteArray(64, 'c');

    // A started instance that is slow to build (a loaded machine) answers later than one
    // hand-off step: its answer is awaited for the rest of the start time.
    running = false;
    startable = true;
    comesUp = true;
    // The fake delivers only if `send` is offered at least 8000 ms, so this passes only when the
    // tool hands over what is left of the 20000 ms instead of its usual step.
    startTimeoutMs = 20000;
    answersAfterMs = 8000;
    EXPECT_EQ(run(args({ "permissions" })), 0) << err.toStdString();
    EXPECT_EQ(starts, 4);
    // A running instance still gets one step.
    running = true;
    // The same 8000 ms delay now fails, because an instance that was already listening gets a step
    // shorter than that. No start is attempted.
    EXPECT_EQ(run(args({ "permissions" })), 3);
    EXPECT_TRUE(err.contains(QStringLiteral("does not answer"))) << err.toStdString();
}

// The callbacks answer through the router with the reply data it took from the URL, so the whole
// round trip is covered. `agent-record` waits for an answer by default, `record` only with
// `--wait`.
TEST_F(Tool, PrintsTheAnswerAndExitsByItsKind)
{
    // A result.
    EXPECT_EQ(run(args({ "agent-record", "--duration", "3" }),
                  [&] {
                      router.replyExportURL(router.pendingAgentRecordingRequest()->reply,
                          QUrl::fromLocalFile(QStringLiteral("/tmp/take one.mp4")), QStringLiteral("web1080"),
                          QStringLiteral("Editor"));
                  }),
        0)
        << err.toStdString();
    // The result's URL stands alone on the first line, still percent-encoded, and the other values
    // follow as `key: value`.
    EXPECT_EQ(out, QStringLiteral("file:///tmp/take%20one.mp4\nkind: web1080\nsourceTitle: Editor\n"));
    const QUrl sentURL = sent.last().urls[0];
    const auto items = KovaDeepLink::queryItems(sentURL);
    // The address and session for the answer are added by the tool itself, as neither was on the
    // command line. The answer comes back to a loopback port.
    const std::optional<QString> returnURL = KovaDeepLink::queryValue({ QStringLiteral("return") }, items);
    ASSERT_TRUE(returnURL);
    EXPECT_TRUE(returnURL->startsWith(QStringLiteral("http://127.0.0.1:"))) << returnURL->toStdString();
    EXPECT_EQ(KovaDeepLink::queryValue({ QStringLiteral("session") }, items)->size(), 32);

    // An error answer, as JSON.
    EXPECT_EQ(run(args({ "agent-record", "--json" }),
                  [&] {
                      router.replyError(
                          router.pendingAgentRecordingRequest()->reply, QStringLiteral("No window \"x\"."));
                  }),
        1);
    // With `--json` even an error answer goes to `out`, so a script reads one stream and tells the
    // cases apart by key and exit code. The quotes in the message check the escaping.
    const QJsonObject object = QJsonDocument::fromJson(out.toUtf8()).object();
    EXPECT_EQ(object, (QJsonObject { { QStringLiteral("error"), QStringLiteral("No window \"x\".") } }))
        << out.toStdString();

    // A record with --wait gets the next share link; without it, nothing waits.
    EXPECT_EQ(run(args({ "record", "--wait", "--json" }),
                  [&] {
                      // The take of the request, shared.
                      const QUuid take = QUuid::createUuid();
                      // Ties the take to the waiting reply; `replyShareURL` then finds that reply
                      // by the same id, so this call has to come first.
                      router.awaitShareOf(take, *router.pendingRequest()->reply);
                      router.replyShareURL(
                          take, QUrl(QStringLiteral("https://share.example/s/1")), QStringLiteral("web1080"));
                  }),
        0);
    EXPECT_EQ(QJsonDocument::fromJson(out.toUtf8()).object(),
        (QJsonObject { { QStringLiteral("ombrixShareURL"), QStringLiteral("https://share.example/s/1") },
            { QStringLiteral("kind"), QStringLiteral("web1080") } }));
    // Without a `return` key the application has nowhere to answer, and the tool exits as soon as
    // the URL is delivered.
    EXPECT_EQ(run(args({ "record" })), 0);
    EXPECT_FALSE(KovaDeepLink::queryItem({ QStringLiteral("return") }, KovaDeepLink::queryItems(sent.last().urls[0])));

    // No answer in time.
    EXPECT_EQ(run(args({ "agent-record", "--timeout", "0.2" })), 3);
    // The hand-off succeeded, but no callback was given, so the wait runs out. `--timeout` accepts
    // fractions of a second.
    EXPECT_TRUE(err.contains(QStringLiteral("no answer within 0.2 s"))) << err.toStdString();
}

// Plans are checked by the tool before hand-off, both for where the file lies and what kind it is,
// and for what it contains. Messages point at the exact spot, such as `steps[0].x`, because the
// caller has to repair the plan from them.
TEST_F(Tool, HostilePlansAreRefusedBeforeAnythingIsSent)
{
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // Two levels below `folder()`, so that `../../x.json` lands on the `x.json` in `folder()`.
    // That file exists, which makes the refusal one about its place and not about a missing file.
    const QString deep = folder() + QStringLiteral("/deep/er");
    write(deep + QStringLiteral("/syntax.json"), "{\"steps\": [\n  {\"x\": 0.5,}\n]}");
    write(deep + QStringLiteral("/text.json"), R"({"steps": [{"x": "0.5", "y": 0.5}]})");
    // Two MiB of blanks, twice the 1048576 bytes allowed. The size is what gets reported, not the
    // lack of JSON.
    write(deep + QStringLiteral("/huge.json"), QByteArray(2 * 1024 * 1024, ' '));
    write(deep + QStringLiteral("/hover.json"), R"({"steps": [{"action": "click"}, {"action": " Hover2"}]})");
    write(deep + QStringLiteral("/bare.json"), R"([{"x": 0.5, "y": 0.5}])");
    write(deep + QStringLiteral("/good.json"), R"({"steps": [{"action": "type", "text": "x"}, {"action": "move"}]})");
    write(folder() + QStringLiteral("/x.json"), R"({"steps": []})");
    write(home.path() + QStringLiteral("/x.json"), R"({"steps": []})");
    // The target has a type error of its own, yet the expected message is about the link: the link
    // has to be noticed before the content is judged.
    ASSERT_TRUE(QFile::link(deep + QStringLiteral("/text.json"), deep + QStringLiteral("/link.json")));
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // A tool that simply opened the path would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(deep + QStringLiteral("/pipe.json")).constData(), 0600), 0);
    // Relative plan names now resolve against this folder, which also becomes the caller's folder
    // in `run`.
    workingFolder = deep;

    const struct {
        const char *plan;
        const char *says;
    } cases[] = {
        { "syntax.json", "--action-plan syntax.json: line 2, column " },
        { "text.json", "--action-plan text.json: steps[0].x: expected a number, found a string" },
        { "huge.json", "--action-plan huge.json: “" },
        { "pipe.json", "is a named pipe, not a regular file" },
        { "link.json", "is a symbolic link" },
        { "../../x.json", "is outside the folders files may come from" },
        { "hover.json", "--action-plan hover.json: steps[1].action: “ Hover2” is not an action (click," },
        { "missing.json", "--action-plan missing.json: no such file" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(args({ "agent-record", "--action-plan", c.plan })), 2) << c.plan;
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.says))) << c.plan << ": " << err.toStdString();
        EXPECT_TRUE(sent.isEmpty()) << c.plan;
    }
    // The table checks only the start of this message; the limit itself is checked here.
    EXPECT_EQ(run(args({ "agent-record", "--action-plan", "huge.json" })), 2);
    EXPECT_TRUE(err.contains(QStringLiteral("at most 1048576 bytes"))) << err.toStdString();

    // --run needs a plan it can wait on; a plan of known actions passes.
    EXPECT_EQ(run(args({ "agent-record", "--run" })), 2);
    EXPECT_TRUE(err.contains(QStringLiteral("--run: needs an --action-plan"))) << err.toStdString();
    // The file is valid JSON, but its top level is an array, and `--run` insists on an object.
    EXPECT_EQ(run(args({ "agent-record", "--action-plan", "bare.json", "--run" })), 2);
    EXPECT_TRUE(err.contains(QStringLiteral("--run needs a plan object"))) << err.toStdString();
    EXPECT_TRUE(sent.isEmpty());
    // Calls the parser directly, because `run` shows only text and an exit code, not the plan path
    // and control mode that were read.
    const auto parsed = agent::parseToolArguments(
        args({ "agent-record", "--action-plan", "good.json", "--run", "--control-mode", "virtual" }), deep);
    ASSERT_EQ(parsed.index(), 0u) << std::get<1>(parsed).toStdString();
    EXPECT_EQ(std::get<0>(parsed).runPlanPath, deep + QStringLiteral("/good.json"));
    EXPECT_EQ(std::get<0>(parsed).agentRequest->controlMode, QStringLiteral("virtual"));
    // This environment cannot play plans: refused, nothing sent.
    EXPECT_EQ(run(args({ "agent-record", "--action-plan", "good.json", "--run" })), 2);
    // The same plan parses well above, so this refusal comes from the environment: `run` fills in
    // nothing that could play a plan. It still has to happen before the hand-off.
    EXPECT_TRUE(err.contains(QStringLiteral("--run: this tool cannot play plans"))) << err.toStdString();
    EXPECT_TRUE(sent.isEmpty());
}

// The listing is answered from `listSources` alone, so it works without touching the router or a
// running instance. Ids must come out in a form that can be passed back to the tool.
TEST_F(Tool, SourcesListsWhatCanBeRecordedWithTheIdsAgentsName)
{
    sources = [] {
        recording::SourceCatalog::Snapshot snapshot;
        recording::DisplaySource display;
        display.id = 7;
        display.name = QStringLiteral("Main Display");
        display.width = 1920;
        display.height = 1080;
        snapshot.displays = { display };
        recording::WindowSource window;
        // Written in hex here but printed in decimal: 0x1e00004 is the 31457284 expected in the
        // plain listing.
        window.id = 0x1e00004;
        window.title = QStringLiteral("Docs");
        window.appName = QStringLiteral("Firefox");
        window.bundleIdentifier = QStringLiteral("firefox");
        window.width = 800;
        window.height = 600;
        snapshot.windows = { window };
        return snapshot;
    };
    EXPECT_EQ(run(args({ "sources", "--json" })), 0) << err.toStdString();
    const QJsonObject listed = QJsonDocument::fromJson(out.toUtf8()).object();
    // The display id is a string with its kind in front, whereas `windowID` below is a bare
    // number, the form `--window-id` takes.
    EXPECT_EQ(
        listed.value(QStringLiteral("displays")).toArray().at(0).toObject().value(QStringLiteral("id")).toString(),
        QStringLiteral("display:7"));
    const QJsonObject window = listed.value(QStringLiteral("windows")).toArray().at(0).toObject();
    EXPECT_EQ(window.value(QStringLiteral("windowID")).toInteger(), 0x1e00004);
    EXPECT_EQ(window.value(QStringLiteral("appBundle")).toString(), QStringLiteral("firefox"));
    EXPECT_EQ(run(args({ "sources" })), 0);
    EXPECT_TRUE(out.contains(QStringLiteral("window:31457284"))) << out.toStdString();
    EXPECT_TRUE(sent.isEmpty()) << "nothing goes to Ombrix";
    EXPECT_EQ(run(args({ "sources", "--all" })), 2);

    // The return type is spelled out because a lambda that only throws would deduce `void` and not
    // fit the `std::function`. The tool has to catch the exception, print its message and exit
    // with 3.
    sources = []() -> recording::SourceCatalog::Snapshot {
        throw platform::CaptureError(platform::CaptureErrorKind::Unavailable, QStringLiteral("No X display."));
    };
    EXPECT_EQ(run(args({ "sources" })), 3);
    EXPECT_TRUE(err.contains(QStringLiteral("No X display."))) << err.toStdString();
}

// The listener takes exactly one answer. The refused requests come first to show that they neither
// count as that answer nor use it up.
TEST(ToolReplyListener, OnlyAGetOnItsPathWithItsSessionCounts)
{
    agent::ReplyListener listener;
    ASSERT_TRUE(listener.listen());
    const QUrl base = listener.returnURL();
    EXPECT_EQ(base.host(), QStringLiteral("127.0.0.1"));
    // Opens a fresh connection for each request and returns only the status line. The listener
    // runs on this same thread, so the wait must let its events be processed.
    const auto request = [&](const QByteArray &line) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(base.port()));
        EXPECT_TRUE(socket.waitForConnected(2000));
        socket.write(line + "\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray answer;
        test::waitUntil([&] {
            answer += socket.readAll();
            return answer.contains("\r\n\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
        });
        return answer.left(answer.indexOf("\r\n"));
    };
    const QByteArray path = base.path().toLatin1();
    const QByteArray session = listener.session().toLatin1();
    EXPECT_EQ(request("GET " + path + "?error=x&session=wrong HTTP/1.1"), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(request("GET /other?error=x&session=" + session + " HTTP/1.1"), "HTTP/1.1 404 Not Found");
    // Path and session are both right here, so only the method can be the reason for the refusal.
    EXPECT_EQ(request("POST " + path + "?error=x&session=" + session + " HTTP/1.1"), "HTTP/1.1 405 Method Not Allowed");
    EXPECT_EQ(request("GET " + path + "?error=x HTTP/1.1"), "HTTP/1.1 404 Not Found");
    // Four refused requests have left nothing behind.
    EXPECT_FALSE(listener.reply());
    EXPECT_EQ(
        request("GET " + path + "?error=It%20failed.&session=" + session + " HTTP/1.1"), "HTTP/1.1 204 No Content");
    ASSERT_TRUE(listener.reply());
    EXPECT_EQ(KovaDeepLink::queryValue({ QStringLiteral("error") }, *listener.reply()), QStringLiteral("It failed."));
    // Path and session are still valid, but the answer has been given, so a repeat is treated like
    // an unknown address.
    EXPECT_EQ(request("GET " + path + "?error=later&session=" + session + " HTTP/1.1"), "HTTP/1.1 404 Not Found")
        << "one answer";
}
