/*
 * Exercises the hand-over between a running instance and later launches over a local socket, and
 * the token that tells requests of the command-line tool from all others. A claim either becomes
 * the primary and owns the listening server, hands its message to the instance that already
 * listens, or fails with a text. The server lives on the test's thread and needs its event loop,
 * so a second claim runs on a worker while the test waits. In the delegate tests the server and
 * the token move into KovaAppDelegate, which passes each URL to the attached router with its
 * origin. Each test that touches socket or token files creates a TempHome first, because the paths
 * are asked for after it.
 */
#include "agent/ToolChannel.h"
#include "app/KovaAppDelegate.h"
#include "app/SingleInstance.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "TempHome.h"

using namespace ombrix;
using app::claimInstance;
using app::InstanceClaim;
using app::InstanceMessage;
using app::KovaAppDelegate;

namespace {

// Decodes the text as UTF-8 and parses it in QUrl's default tolerant mode; percent escapes such as
// %20 can be given as they would be typed in a link.
QUrl url(const char *text)
{
    return QUrl(QString::fromUtf8(text));
}

// Runs a second launch's claim on a worker while this thread serves the channel.
InstanceClaim::Outcome claimFromWorker(
    const QString &path, const InstanceMessage &message, QString *error = nullptr, int timeoutMs = 3000)
{
    // The lambda copies what it uses, so the worker shares nothing with the caller's arguments.
    // The claim ends inside the worker; only its outcome and error text come back, not a server
    // object that would belong to the wrong thread.
    auto future = QtConcurrent::run([=] {
        InstanceClaim claim = claimInstance(path, message, timeoutMs);
        return std::make_pair(claim.outcome, claim.error);
    });
    // The limit leaves room beyond the claim's own timeout: 3000 ms gives 11000 ms here, 300 ms
    // gives 2900 ms. Blocking on the future straight away would stop this thread from answering,
    // and the claim would then run into its timeout.
    EXPECT_TRUE(test::waitUntil([&] { return future.isFinished(); }, 3 * timeoutMs + 2000));
    const auto [outcome, text] = future.result();
    if (error)
        *error = text;
    return outcome;
}

// A socket file that nobody listens on, as a killed instance leaves it.
void makeStaleSocket(const QString &path)
{
    // bind() creates the socket file and close() does not remove it. As listen() is not called and
    // the descriptor is gone, a later connect finds the file but is refused.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = path.toLocal8Bit();
    // Strictly less, so that at least one zero byte of the cleared address stays behind the path
    // as its terminator.
    ASSERT_LT(size_t(bytes.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(path));
}

} // namespace

// Checks the wire format both ways: one JSON object on one line, where the newline marks the end
// of the message. A decoded message must equal the encoded one, and a field of the wrong type
// refuses the whole line instead of being skipped.
TEST(InstanceMessage, DecodesWhatItEncodesAndRefusesAnythingElse)
{
    const InstanceMessage message { { url("ombrix://record?source=window"), url("kova://import?v=a%20b") },
        "id_TIME42" };
    const QByteArray line = app::encodeInstanceMessage(message);
    EXPECT_TRUE(line.endsWith('\n'));
    // A second newline inside the line would make a reader take the message as finished too early.
    EXPECT_EQ(line.count('\n'), 1);
    EXPECT_EQ(app::decodeInstanceMessage(line), message);
    EXPECT_FALSE(line.contains("caller")) << "a launch sends no caller fields";
    InstanceMessage fromTool = message;
    fromTool.callerToken = QByteArray(64, 'a');
    // The space and the quotes make the folder depend on JSON escaping to survive the round trip.
    fromTool.callerFolder = QStringLiteral("/home/me/project \"x\"");
    EXPECT_EQ(app::decodeInstanceMessage(app::encodeInstanceMessage(fromTool)), fromTool);
    // A message without URLs is still valid; it asks the running instance to come forward.
    EXPECT_TRUE(app::decodeInstanceMessage(app::encodeInstanceMessage({}))->isActivation());

    // Each row breaks one rule. The last one is well-formed JSON with a list of text, but its
    // framing adds 14 bytes to a string that already fills the cap, so size is what it tests.
    const struct {
        const char *name;
        QByteArray line;
    } refused[] = {
        { "not json", "hello\n" },
        { "not an object", "[1,2]\n" },
        { "no url list",
            R"({"startupId":"x"})"
            "\n" },
        { "a token that is not text",
            R"({"urls":[],"callerToken":5})"
            "\n" },
        { "a folder that is not text",
            R"({"urls":[],"callerFolder":null})"
            "\n" },
        { "a url that is not text",
            R"({"urls":[1]})"
            "\n" },
        { "a startup id that is not text",
            R"({"urls":[],"startupId":3})"
            "\n" },
        { "over the cap", R"({"urls":[")" + QByteArray(app::kMaxInstanceMessageBytes, 'a') + "\"]}\n" },
    };
    for (const auto &c : refused)
        EXPECT_FALSE(app::decodeInstanceMessage(c.line)) << c.name;
}

// Walks through the normal life of the channel: the first claim gets the server, two later claims
// are delivered in order, and destroying the server removes the socket file.
TEST(InstanceChannel, FirstLaunchListensAndALaterOneHandsOver)
{
    test::TempHome home;
    const QString path = app::instanceSocketPath();
    EXPECT_TRUE(path.startsWith(home.runtimeDir()));
    EXPECT_TRUE(path.endsWith(QStringLiteral("instance-production.socket")));

    // Runs on this thread without a worker, since no instance exists yet whose answer would have
    // to be served from here.
    InstanceClaim first = claimInstance(path, {});
    ASSERT_EQ(first.outcome, InstanceClaim::Outcome::primary);
    ASSERT_TRUE(first.server);
    // The mask picks out access for others and reading by the group; the result is zero only when
    // none of these bits is set.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup), 0);
    QSignalSpy received(first.server.get(), &app::SingleInstanceServer::received);

    const InstanceMessage urls { { url("ombrix://record") }, "launch-1" };
    EXPECT_EQ(claimFromWorker(path, urls), InstanceClaim::Outcome::handedOff);
    EXPECT_EQ(claimFromWorker(path, {}), InstanceClaim::Outcome::handedOff);
    // The worker can learn of the hand-over before both signals are counted here, so the count is
    // waited for before the entries are read.
    ASSERT_TRUE(test::waitUntil([&] { return received.count() == 2; }));
    EXPECT_EQ(received[0][0].value<InstanceMessage>(), urls);
    EXPECT_TRUE(received[1][0].value<InstanceMessage>().isActivation());

    first.server.reset();
    EXPECT_FALSE(QFileInfo::exists(path)) << "the socket is removed at quit";
}

// Separates two cases that look alike on disk. A file with no listener is taken over, while a
// listener that stays silent makes the claim fail, because replacing it would cut off an instance
// that still runs.
TEST(InstanceChannel, StaleSocketIsTakenOverAndASilentInstanceIsNeverReplaced)
{
    test::TempHome home;
    const QString path = app::instanceSocketPath();
    makeStaleSocket(path);
    InstanceClaim takeover = claimInstance(path, {}, 1000);
    ASSERT_EQ(takeover.outcome, InstanceClaim::Outcome::primary);
    // Frees the path again; QLocalServer::listen() fails on a path where a socket file already
    // exists.
    takeover.server.reset();

    // An instance that accepts the connection but never answers.
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(path));
    QString error;
    // The short timeout keeps the test quick, as this claim has to use up its whole wait. The
    // outcome must be failed and not primary.
    EXPECT_EQ(claimFromWorker(path, {}, &error, 300), InstanceClaim::Outcome::failed);
    EXPECT_TRUE(error.contains(QStringLiteral("does not answer"))) << error.toStdString();
    EXPECT_TRUE(silent.isListening());
}

// Sends raw bytes past the encoder to see that the server drops the connection and emits nothing
// for input that it cannot accept.
TEST(InstanceChannel, OversizedOrGarbledMessagesAreDropped)
{
    test::TempHome home;
    InstanceClaim first = claimInstance(app::instanceSocketPath(), {});
    ASSERT_TRUE(first.server);
    QSignalSpy received(first.server.get(), &app::SingleInstanceServer::received);
    // The first payload has no newline, so the server must give up on size alone and not wait for
    // the end of the line. The second is a complete line that is not JSON.
    for (const QByteArray &payload : { QByteArray(app::kMaxInstanceMessageBytes + 10, 'x'), QByteArray("{]\n") }) {
        QLocalSocket client;
        client.connectToServer(first.server->socketPath());
        ASSERT_TRUE(client.waitForConnected(1000));
        client.write(payload);
        client.flush();
        // Client and server share this thread, so the wait must run the event loop for both: one
        // side sends the rest of its bytes, the other reads them and closes. The disconnect shows
        // that the server has dealt with the payload before the signal count is checked.
        EXPECT_TRUE(test::waitUntil([&] { return client.state() == QLocalSocket::UnconnectedState; }));
    }
    EXPECT_EQ(received.count(), 0);
}

// A message above the limit must be reported as too long. Without that distinction the user would
// be told that the running instance does not answer, although it works.
TEST(InstanceChannel, ALinkTooLongToHandOverIsCalledThatNotASilentInstance)
{
    test::TempHome home;
    InstanceClaim first = claimInstance(app::instanceSocketPath(), {});
    ASSERT_TRUE(first.server);
    QSignalSpy received(first.server.get(), &app::SingleInstanceServer::received);
    // The title is 70 * 1024 = 71680 characters and the text before it adds 22, which makes 71702
    // bytes before any JSON framing. That is just over 70 KiB, hence the 71 KiB expected in the
    // error, against a limit of 64 KiB.
    const InstanceMessage huge {
        { QUrl(QStringLiteral("ombrix://import?title=") + QString(70 * 1024, QLatin1Char('a'))) }, {}
    };
    QString error;
    EXPECT_EQ(claimFromWorker(app::instanceSocketPath(), huge, &error), InstanceClaim::Outcome::failed);
    EXPECT_TRUE(error.contains(QStringLiteral("the link is too long (71 KiB; at most 64 KiB)"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("does not answer"))) << error.toStdString();

    // Calls the delivery step directly, below claimInstance, to check that it has a result of its
    // own for this case and not only a different text.
    auto delivery = QtConcurrent::run([&] {
        QString why;
        const app::InstanceDelivery result = app::deliverInstanceMessage(app::instanceSocketPath(), huge, 3000, &why);
        return std::make_pair(result, why);
    });
    ASSERT_TRUE(test::waitUntil([&] { return delivery.isFinished(); }, 8000));
    EXPECT_EQ(delivery.result().first, app::InstanceDelivery::tooLong);
    EXPECT_TRUE(delivery.result().second.contains(QStringLiteral("too long")));
    EXPECT_EQ(received.count(), 0);
    // The instance still takes the next message.
    EXPECT_EQ(claimFromWorker(app::instanceSocketPath(), { { url("ombrix://record") }, {} }),
        InstanceClaim::Outcome::handedOff);
}

// The test for a link is the scheme alone, not whether it is one of the application's own: https
// passes, while options, file paths and plain words are left out. Order and percent escapes are
// kept.
TEST(KovaAppDelegate, KeepsOnlyAbsoluteURLsWithAScheme)
{
    const QStringList arguments { QStringLiteral("ombrix://record"), QStringLiteral("--verbose"),
        QStringLiteral("/home/me/take.mp4"), QStringLiteral("take.mp4"), QStringLiteral("hello world"),
        QStringLiteral("https://example.com/x"), QStringLiteral("kova://import?v=https%3A%2F%2Fa") };
    EXPECT_EQ(KovaAppDelegate::urlsFromArguments(arguments),
        (QList<QUrl> { url("ombrix://record"), url("https://example.com/x"), url("kova://import?v=https%3A%2F%2Fa") }));
}

// URLs can arrive before anything is able to handle them. The delegate must keep them, deliver
// them ahead of later ones once a router is attached, and do so from the event loop instead of
// inside openURLs or attachRouter.
TEST(KovaAppDelegate, HoldsURLsUntilTheRouterExistsThenQueuesEachInOrder)
{
    KovaAppDelegate delegate;
    QList<QUrl> routed;
    delegate.openURLs({ url("ombrix://record"), url("ombrix://import?v=a") });
    // Runs the loop while there is no router; a delegate that queued its calls at once would lose
    // the two URLs here.
    QCoreApplication::processEvents();
    delegate.attachRouter([&](const QUrl &u, const agent::RequestOrigin &) { routed.append(u); });
    delegate.openURLs({ url("ombrix://settings") });
    EXPECT_TRUE(routed.isEmpty()) << "each URL is a call of its own on a later turn";
    ASSERT_TRUE(test::waitUntil([&] { return routed.size() == 3; }));
    EXPECT_EQ(routed, (QList<QUrl> { url("ombrix://record"), url("ombrix://import?v=a"), url("ombrix://settings") }));
}

// The origin given to the router depends on the token in the message. A message without the right
// one is still accepted and its URL still routed, but as coming from outside.
TEST(KovaAppDelegate, OnlyAMessageWithThisInstancesTokenComesFromTheTool)
{
    test::TempHome home;
    InstanceClaim first = claimInstance(app::instanceSocketPath(), {});
    ASSERT_TRUE(first.server);
    // The delegate now owns the server, and first.server is empty from here on.
    KovaAppDelegate delegate(std::move(first.server));
    QString error;
    std::unique_ptr<agent::ToolChannelToken> token = agent::ToolChannelToken::create(agent::toolTokenPath(), &error);
    ASSERT_TRUE(token) << error.toStdString();
    // Reads the token back from its file, the way the tool obtains it, instead of asking the
    // object.
    const std::optional<QByteArray> stored = agent::readToolToken();
    ASSERT_TRUE(stored);
    delegate.setToolToken(std::move(token));
    QList<std::pair<QUrl, agent::RequestOrigin>> routed;
    delegate.attachRouter([&](const QUrl &u, const agent::RequestOrigin &origin) { routed.append({ u, origin }); });

    // Changes one character and keeps the length. Choosing between two letters guarantees a
    // difference whatever stood there: an 'a' becomes 'b', anything else becomes 'a'.
    QByteArray wrong = *stored;
    wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
    const struct {
        const char *name;
        std::optional<QByteArray> token;
        agent::RequestOrigin expected;
    } cases[] = {
        { "the token", stored, agent::RequestOrigin::tool(QFileInfo(home.path()).canonicalFilePath()) },
        { "a wrong token", wrong, agent::RequestOrigin::outside() },
        { "a shorter token", stored->left(63), agent::RequestOrigin::outside() },
        { "no token", std::nullopt, agent::RequestOrigin::outside() },
    };
    for (const auto &c : cases) {
        routed.clear();
        InstanceMessage message { { url("ombrix://permissions?step=camera") }, {} };
        message.callerToken = c.token;
        // Sent in all four cases, so the rows that expect outside also show that a folder counts
        // for nothing without the token.
        message.callerFolder = home.path();
        EXPECT_EQ(claimFromWorker(app::instanceSocketPath(), message), InstanceClaim::Outcome::handedOff) << c.name;
        ASSERT_TRUE(test::waitUntil([&] { return routed.size() == 1; })) << c.name;
        EXPECT_EQ(routed[0].first, url("ombrix://permissions?step=camera")) << c.name;
        EXPECT_EQ(routed[0].second, c.expected) << c.name;
    }

    // URLs given to openURLs carry no token, so they come from outside even though the delegate
    // holds a valid one.
    routed.clear();
    delegate.openURLs({ url("ombrix://record") });
    ASSERT_TRUE(test::waitUntil([&] { return routed.size() == 1; }));
    EXPECT_EQ(routed[0].second, agent::RequestOrigin::outside()) << "a launch argument";

    const QString tokenFile = agent::toolTokenPath();
    EXPECT_TRUE(QFileInfo::exists(tokenFile));
    // Closing ends both halves of the channel: the token file and the socket file must be gone
    // while the delegate itself still exists.
    delegate.closeChannel();
    EXPECT_FALSE(QFileInfo::exists(tokenFile)) << "removed at quit";
    EXPECT_FALSE(QFileInfo::exists(app::instanceSocketPath()));
}

// With a valid token the request always counts as the tool's. What varies is the folder: it is
// kept in canonical form when accepted and left empty when refused.
TEST(KovaAppDelegate, TheToolsWorkingFolderCountsOnlyWhenItIsThisUsersOwnFolder)
{
    test::TempHome home;
    InstanceClaim first = claimInstance(app::instanceSocketPath(), {});
    ASSERT_TRUE(first.server);
    KovaAppDelegate delegate(std::move(first.server));
    std::unique_ptr<agent::ToolChannelToken> token = agent::ToolChannelToken::create(agent::toolTokenPath());
    ASSERT_TRUE(token);
    const std::optional<QByteArray> stored = agent::readToolToken();
    ASSERT_TRUE(stored);
    delegate.setToolToken(std::move(token));
    QList<agent::RequestOrigin> routed;
    delegate.attachRouter([&](const QUrl &, const agent::RequestOrigin &origin) { routed.append(origin); });

    const QString project = home.path() + QStringLiteral("/projects/demo");
    ASSERT_TRUE(QDir().mkpath(project));
    const QString link = home.path() + QStringLiteral("/demo-link");
    ASSERT_TRUE(QFile::link(project, link));
    QFile plain(home.path() + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Links and ".." are resolved before the comparison, so both /demo-link and
    // /projects/demo/../demo must come out as this one path.
    const QString canonical = QFileInfo(project).canonicalFilePath();
    struct Case {
        QString claimed;
        QString accepted; // empty: files only from the agent folder
    };
    // The system folders are expected to be refused for root as well, who owns most of them, so
    // ownership alone cannot decide. The last rows cover a path that does not exist, a plain file
    // and a relative path.
    QList<Case> cases { { home.path(), QFileInfo(home.path()).canonicalFilePath() }, { project, canonical },
        { link, canonical }, { project + QStringLiteral("/../demo"), canonical }, { QStringLiteral("/"), {} },
        { QStringLiteral("/etc"), {} }, { QStringLiteral("/usr/share"), {} }, { QStringLiteral("/proc/self"), {} },
        { QStringLiteral("/tmp"), {} }, { QStringLiteral("/var/lib"), {} }, { QStringLiteral("/home"), {} },
        { home.path() + QStringLiteral("/missing"), {} }, { plain.fileName(), {} },
        { QStringLiteral("relative/folder"), {} } };
    // A folder of another user, where this user may hand it over.
    if (::geteuid() == 0) {
        // Giving a folder to another user normally takes root's rights, so this row is added only
        // then. The folder lies inside the home, which leaves its owner as the reason for refusal.
        const QString theirs = home.path() + QStringLiteral("/theirs");
        ASSERT_TRUE(QDir().mkpath(theirs));
        ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
        cases.append({ theirs, {} });
    }
    for (const Case &c : cases) {
        // Cleared for each case; the wait below looks for exactly one new entry.
        routed.clear();
        InstanceMessage message { { url("ombrix://permissions?step=camera") }, {} };
        message.callerToken = stored;
        message.callerFolder = c.claimed;
        EXPECT_EQ(claimFromWorker(app::instanceSocketPath(), message), InstanceClaim::Outcome::handedOff);
        ASSERT_TRUE(test::waitUntil([&] { return routed.size() == 1; })) << c.claimed.toStdString();
        EXPECT_EQ(routed[0], agent::RequestOrigin::tool(c.accepted)) << c.claimed.toStdString();
    }
}

// Follows the token file through its life: private to the owner, different on each creation, and
// removed only by the object whose token it still holds.
TEST(ToolChannelToken, IsPrivateFreshEachTimeAndLeavesAnotherInstancesFileAlone)
{
    test::TempHome home;
    const QString path = agent::toolTokenPath();
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("agent-production.token"));
    auto first = agent::ToolChannelToken::create(path);
    ASSERT_TRUE(first);
    const QFileInfo file(path);
    // Clears the owner's read and write bits, then expects nothing to be left. Qt reports rights
    // for the owner and for the current user separately, so both pairs are listed.
    EXPECT_EQ(file.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser), 0);
    EXPECT_TRUE(QFileInfo(agent::agentFolder()).isDir());
    const std::optional<QByteArray> one = agent::readToolToken(path);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 64);
    EXPECT_TRUE(first->matches(*one));

    // A second instance (the first lost its socket) replaces the file; the first one's end leaves it.
    auto second = agent::ToolChannelToken::create(path);
    ASSERT_TRUE(second);
    const std::optional<QByteArray> two = agent::readToolToken(path);
    ASSERT_TRUE(two);
    EXPECT_NE(*one, *two);
    // The older object goes on comparing with its own token, not with whatever the file now holds.
    EXPECT_FALSE(first->matches(*two));
    first.reset();
    EXPECT_TRUE(QFileInfo::exists(path));
    second.reset();
    EXPECT_FALSE(QFileInfo::exists(path));

    // The tool reads no token that others could read or that is a link.
    QFile loose(path);
    ASSERT_TRUE(loose.open(QIODevice::WriteOnly));
    // Has the length of a real token, so that only the permissions can make the read fail.
    loose.write(QByteArray(64, 'a'));
    loose.close();
    ASSERT_TRUE(loose.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    EXPECT_FALSE(agent::readToolToken(path)) << "readable by the group";
    ASSERT_TRUE(loose.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    // The same file and content are read once the group's bit is gone, which proves that the
    // refusal above came from that bit.
    EXPECT_TRUE(agent::readToolToken(path));
    const QString elsewhere = home.path() + QStringLiteral("/elsewhere");
    // The target keeps its private permissions and valid content; the link in its place is the
    // only thing left to refuse.
    ASSERT_TRUE(QFile::rename(path, elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, path));
    EXPECT_FALSE(agent::readToolToken(path)) << "a symbolic link";
}
