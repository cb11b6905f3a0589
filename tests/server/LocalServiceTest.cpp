// The app's own service on this machine as the app finds and starts it: the real
// ombrix-server program, started detached by the app's code, on a port of the test's
// own, with its data and lock in a fresh home.
#include "api/LocalService.h"
#include "account/BackendStore.h"
#include "account/KeychainStore.h"
#include "api/Configuration.h"
#include "api/HttpTransfer.h"
#include "foundation/Async.h"
#include "foundation/UserDefaults.h"
#include "LocalServiceProcesses.h"
#include "OmbrixServerProcess.h"
#include "platform/BundleInfo.h"
#include "platform/fake/InMemorySecretStore.h"
#include "settings/ShareBackendProbe.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace ombrix;
using api::LocalServiceOutcome;
using api::LocalServiceSetup;
using Kind = LocalServiceOutcome::Kind;

namespace {

// Each test gets its own port and home, and every helper reads `port` when it is called. A test
// may therefore assign another port midway, and the next `setup()` and `health()` follow it.
class LocalServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = test::unusedLoopbackPort();
        // Zero means no port was found. Failing here skips the test body, which would otherwise
        // build its addresses with port 0.
        ASSERT_NE(port, 0);
    }
    // The services are detached and outlive the test process, so they have to be stopped here,
    // also after a failed assertion. They are found by their data folder, so no test needs to keep
    // process ids. The fixture's members, the home among them, still exist at this point.
    void TearDown() override { test::stopLocalServices(setup().dataFolder); }

    // Built anew on each call. Two calls give equal setups as long as `port` has not changed
    // between them, which is what lets a second `ensure(setup())` look for the service the first
    // one started.
    LocalServiceSetup setup() const
    {
        LocalServiceSetup s;
        s.origin = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
        s.program = test::OmbrixServerProcess::programPath();
        s.dataFolder = home.dataHome() + QStringLiteral("/Ombrix/Service");
        s.runtimeFolder = home.runtimeDir() + QStringLiteral("/ombrix");
        // A build's own key: the service started for it expects that one.
        s.anonKey = QStringLiteral("anon-key-of-this-build");
        return s;
    }
    LocalServiceOutcome ensure(const LocalServiceSetup &s)
    {
        return ombrix::waitFor(api::ensureLocalService(network, s));
    }
    // A body that is not JSON parses to a null document and so to an empty object. The caller then
    // compares against an empty string and fails with a readable message.
    QJsonObject health()
    {
        api::HttpRequest request;
        request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/health").arg(port));
        const api::HttpResponse reply = ombrix::waitFor(api::sendHttp(network, request));
        return QJsonDocument::fromJson(reply.body).object();
    }
    // Empty when the log does not exist yet, so it can be added to any failure message, also where
    // no service was started.
    QString log() const
    {
        QFile file(setup().logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Declared first and so destroyed last, after the network manager.
    test::TempHome home;
    QNetworkAccessManager network;
    quint16 port = 0;
};

TEST_F(LocalServiceTest, StartsTheServiceDetachedAndFindsItRunningAfterwards)
{
    const LocalServiceOutcome first = ensure(setup());
    // An assertion that ends the test, since the process id used below has a meaning only for a
    // service that was started.
    ASSERT_EQ(first.kind, Kind::started) << first.message.toStdString() << "\n" << log().toStdString();
    // The time is printed and not compared with a limit, so a slow machine does not fail the test.
    std::printf("[ figure ] the service answered %lld ms after the first look\n",
        static_cast<long long>(first.elapsed.count()));
    // The name in the reply shows that the service itself answers, not merely that something
    // accepts connections on the port.
    EXPECT_EQ(health().value(QStringLiteral("service")).toString(), QStringLiteral("ombrix-server"));
    // A process of its own session (a closed terminal or the app's end does not reach
    // it), serving the data folder it was given, with its output in its log.
    const QList<qint64> running = test::localServiceProcesses(setup().dataFolder);
    // The list must hold exactly the reported id: one process, and that of the service rather than
    // of a helper that took part in detaching it. The checks below ask the kernel about this id.
    ASSERT_EQ(running, QList<qint64> { first.processId });
    // `getsid(0)` is the test's own session. A hangup of its terminal goes to that session, so the
    // service has to be in a different one.
    EXPECT_NE(::getsid(pid_t(first.processId)), ::getsid(0));
    // Group and session are compared with each other and not with the process id, so the service
    // may be the session's leader or a child in the leader's group.
    EXPECT_EQ(::getpgid(pid_t(first.processId)), ::getsid(pid_t(first.processId)))
        << "the leader's own group, which a signal to the app's group misses";
    // Huge pages are the service's own business, not turned off by the app.
    QFile status(QStringLiteral("/proc/%1/status").arg(first.processId));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    // The setting that disables huge pages for a process is inherited through fork and exec, so
    // one made by the app would show as 0 here. The newlines on both sides make the whole line
    // match, and a status without the line fails too.
    EXPECT_TRUE(status.readAll().contains("\nTHP_enabled:\t1\n"));
    EXPECT_TRUE(log().contains(QStringLiteral("listening on http://127.0.0.1:%1").arg(port))) << log().toStdString();
    // The database lies in the folder from the setup, which shows that the data folder was passed
    // on to the program.
    EXPECT_TRUE(QFileInfo::exists(setup().dataFolder + QStringLiteral("/ombrix.sqlite")));

    // The next start (a restart of the app, another app) finds it: nothing new starts.
    const LocalServiceOutcome again = ensure(setup());
    EXPECT_EQ(again.kind, Kind::running) << again.message.toStdString();
    // The same list with the same id: the first process is still there, neither replaced nor
    // joined by a second.
    EXPECT_EQ(test::localServiceProcesses(setup().dataFolder), running);
}

TEST_F(LocalServiceTest, AppsStartingAtOnceStartOneService)
{
    // Each start opens the lock file on its own, as separate apps do.
    std::vector<QCoro::Task<LocalServiceOutcome>> starts;
    // A QCoro task runs at once up to its first suspension, so all four starts are under way
    // before the loop below waits for the first of them.
    for (int i = 0; i < 4; ++i)
        starts.push_back(api::ensureLocalService(network, setup()));
    QList<Kind> kinds;
    for (QCoro::Task<LocalServiceOutcome> &start : starts) {
        // A task can only be moved, hence the reference in the loop and the move here. While one
        // is waited for the others can go on, so the order of waiting does not decide which of
        // them starts the service.
        const LocalServiceOutcome outcome = ombrix::waitFor(std::move(start));
        EXPECT_TRUE(outcome.answers()) << outcome.message.toStdString();
        kinds << outcome.kind;
    }
    // Which of the four wins is left open, so kinds are counted and not compared by position: one
    // started plus three running makes up all four.
    EXPECT_EQ(kinds.count(Kind::started), 1) << log().toStdString();
    EXPECT_EQ(kinds.count(Kind::running), 3);
    EXPECT_EQ(test::localServiceProcesses(setup().dataFolder).size(), 1);
}

// Runs the same expectations over several ways a port can be occupied. Each case has a port and a
// `Holder` of its own, and the holder frees the port at the end of its turn, also when an
// assertion leaves the test early.
TEST_F(LocalServiceTest, APortHeldByAnotherProgramNamesThePortAndHowToMoveOff)
{
    // What holds the port, made for the test's port; whatever it keeps is in `holder`.
    struct Holder {
        std::unique_ptr<QTcpServer> server;
        int boundSocket = -1;
        std::unique_ptr<QProcess> process;
        std::unique_ptr<QTemporaryDir> folder;
        // The body runs before the members are destroyed, so the process has ended by the time its
        // temporary folder is removed.
        ~Holder()
        {
            if (boundSocket >= 0)
                ::close(boundSocket);
            if (process) {
                // Asks the process to end, waits up to 15 seconds, then kills it. The second wait
                // collects a killed process; for one that has already finished it returns at once.
                process->terminate();
                if (!process->waitForFinished(15000))
                    process->kill();
                process->waitForFinished(5000);
            }
        }
    };
    // Returns the listening server, or null when the port cannot be bound. `onConnection` is
    // called for each accepted socket, which stays owned by the server.
    const auto listen = [](quint16 port, std::function<void(QTcpSocket *)> onConnection) {
        auto server = std::make_unique<QTcpServer>();
        // The plain pointer stays valid when the `unique_ptr` is moved out on return, because the
        // server object itself does not move. It is also the connection's context, so the handler
        // goes away with the server.
        QTcpServer *raw = server.get();
        QObject::connect(raw, &QTcpServer::newConnection, raw, [raw, onConnection] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = raw->nextPendingConnection())
                onConnection(socket);
        });
        return raw->listen(QHostAddress::LocalHost, port) ? std::move(server) : nullptr;
    };
    // Empty when the variable is not set. The case that needs a second account is then skipped
    // instead of failed.
    const QString otherUser = qEnvironmentVariable("OMBRIX_TEST_UNPRIVILEGED_USER");
    struct Case {
        const char *name;
        // Returns false when the port could not be occupied. The test stops there, as an outcome
        // for a free port would say nothing about the case.
        std::function<bool(Holder &, quint16)> hold;
    };
    const QList<Case> cases {
        { "a listener that closes every connection",
            [&](Holder &h, quint16 p) {
                // The connection is accepted and then ended without a byte, so the app gets
                // neither a refusal nor an HTTP reply.
                h.server = listen(p, [](QTcpSocket *socket) { socket->close(); });
                return h.server != nullptr;
            } },
        { "another HTTP server",
            [&](Holder &h, quint16 p) {
                h.server = listen(p, [](QTcpSocket *socket) {
                    // The answer waits for the request's bytes, so the app sees a proper HTTP
                    // exchange whose reply is not that of its service.
                    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                        socket->readAll();
                        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                        socket->disconnectFromHost();
                    });
                });
                return h.server != nullptr;
            } },
        // Nothing answers (a connection is refused), yet the service cannot bind it: it
        // stops with "Address already in use", which the app reads from its log.
        { "a socket bound to the port without listening",
            [&](Holder &h, quint16 p) {
                // Stored in the holder before the bind, so the descriptor is closed also when
                // binding fails. If no socket could be made, the bind below fails on -1 and the
                // case reports it.
                h.boundSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in address {};
                address.sin_family = AF_INET;
                // Port and address both go into the structure in network byte order, hence `htons`
                // and `htonl`.
                address.sin_port = htons(p);
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                return ::bind(h.boundSocket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
            } },
        // The same program of another account: it would keep this user's account and
        // videos in that user's folder.
        { "another user's service",
            [&](Holder &h, quint16 p) {
                if (otherUser.isEmpty())
                    return false;
                const passwd *account = ::getpwnam(otherUser.toLocal8Bit().constData());
                h.folder = std::make_unique<QTemporaryDir>();
                const QString folder = h.folder->path();
                // `QTemporaryDir` makes a folder for its owner alone, so it is given to the other
                // account, whose service could not write there otherwise. Changing the owner to
                // another account takes the superuser's rights. An unknown account is ruled out
                // first, before `account` is read.
                if (!account || ::chown(QFile::encodeName(folder).constData(), account->pw_uid, account->pw_gid) != 0)
                    return false;
                h.process = std::make_unique<QProcess>();
                QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                // Both variables point into the holder's folder, so the other account's service
                // does not look in the home inherited from the test.
                environment.insert(QStringLiteral("HOME"), folder);
                environment.insert(QStringLiteral("XDG_DATA_HOME"), folder);
                h.process->setProcessEnvironment(environment);
                h.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
                // `setpriv` switches the account and then replaces itself with the program, so the
                // id `QProcess` knows is the service's own and `terminate` in the destructor
                // reaches it. The supplementary groups of the test's account are dropped too.
                h.process->start(QStringLiteral("setpriv"),
                    { QStringLiteral("--reuid=") + otherUser, QStringLiteral("--regid=") + otherUser,
                        QStringLiteral("--clear-groups"), test::OmbrixServerProcess::programPath(),
                        QStringLiteral("--port"), QString::number(p), QStringLiteral("--data"),
                        folder + QStringLiteral("/Service") });
                // Waits for the first line on standard output, which stays readable here because
                // only standard error is forwarded. Looking earlier could find the port still free
                // and let the app start its own service on it.
                return h.process->waitForStarted() && test::waitUntil([&] { return h.process->canReadLine(); }, 60000);
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned to the fixture's member, so `setup()` below describes this case's port.
        port = test::unusedLoopbackPort();
        Holder holder;
        // The case is recognised by its name, so the text here and in the table must be changed
        // together.
        const bool needsOtherUser = QString::fromLatin1(c.name) == QLatin1String("another user's service");
        if (needsOtherUser && otherUser.isEmpty()) {
            std::printf("[ skipped  ] %s: no second account (OMBRIX_TEST_UNPRIVILEGED_USER, scripts/test-session as "
                        "the superuser)\n",
                c.name);
            continue;
        }
        ASSERT_TRUE(c.hold(holder, port)) << "the port's holder could not be set up";
        const LocalServiceOutcome outcome = ensure(setup());
        // A kind of its own, apart from `failed`, although in the bound socket's case a service is
        // really started and stops by itself.
        EXPECT_EQ(outcome.kind, Kind::portTaken) << outcome.message.toStdString() << "\n" << log().toStdString();
        EXPECT_TRUE(outcome.message.startsWith(QStringLiteral("Port %1 on this computer is in use").arg(port)))
            << outcome.message.toStdString();
        // The suggested setting is the next port: for 40000 the message has to contain
        // `ombrixLocalServicePort=40001`.
        EXPECT_TRUE(outcome.message.contains(QStringLiteral("ombrixLocalServicePort=%1").arg(port + 1)))
            << outcome.message.toStdString();
        EXPECT_TRUE(outcome.message.contains(QStringLiteral("~/.config/Ombrix/Ombrix.conf")))
            << outcome.message.toStdString();
        // The other account's service is not counted, since it runs on another data folder. A
        // service the app started for the attempt must have ended by now.
        EXPECT_TRUE(test::localServiceProcesses(setup().dataFolder).isEmpty()) << "no service of this user stays";
    }
}

TEST_F(LocalServiceTest, AServiceThatCannotStartSaysWhy)
{
    // A database that is not one: the service stops at once with its reason.
    QDir().mkpath(setup().dataFolder);
    QFile junk(setup().dataFolder + QStringLiteral("/ombrix.sqlite"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // SQLite recognises a database by the header at its start. A file of nothing but `x` lacks it
    // and is refused, whereas an empty file would be taken as a new database.
    junk.write(QByteArray(8192, 'x'));
    // Closing writes out what is buffered, so the service finds the whole file.
    junk.close();
    const LocalServiceOutcome broken = ensure(setup());
    EXPECT_EQ(broken.kind, Kind::failed);
    // Only the beginning and the end of the message are fixed. The reason between them comes from
    // the service and may be worded differently.
    EXPECT_TRUE(broken.message.startsWith(QStringLiteral("Ombrix's service stopped as it started: ")))
        << broken.message.toStdString();
    EXPECT_TRUE(broken.message.endsWith(QStringLiteral("Its log: ~/.local/share/Ombrix/Service/ombrix-server.log")))
        << broken.message.toStdString();

    // No program where the setup says.
    LocalServiceSetup missing = setup();
    // Only the program differs from the setup above. The broken database is still in place but
    // plays no part, as no process gets as far as opening it.
    missing.program = home.path() + QStringLiteral("/bin/ombrix-server");
    const LocalServiceOutcome absent = ensure(missing);
    EXPECT_EQ(absent.kind, Kind::failed);
    // The home folder is shortened to `~` in the message, so the path under the temporary home
    // reads as it would for a user.
    EXPECT_TRUE(absent.message.startsWith(QStringLiteral("Ombrix cannot start its service (~/bin/ombrix-server)")))
        << absent.message.toStdString();
    EXPECT_TRUE(test::localServiceProcesses(setup().dataFolder).isEmpty());
}

TEST_F(LocalServiceTest, TheAccountStackStartsItsServiceSignsUpAndStartsItAgainWhenItStopped)
{
    // Store, installation and backend are declared in this order and destroyed in reverse, so the
    // backend is gone before the keyring it was given through the installation.
    platform::InMemorySecretStore keyring;
    account::ScopedKeychainBackend installed(keyring);
    const QString origin = setup().origin.toString();
    account::BackendStore::Setup stack;
    // The sign-in address, the API address and the service's setup all share one origin, the
    // condition under which an address counts as the app's own service.
    stack.auth = { origin, setup().anonKey, origin + QStringLiteral("/auth/confirmed") };
    stack.apiBaseURL = setup().origin;
    stack.localService = setup();
    account::BackendStore backend(std::move(stack));
    using Status = account::AuthStore::Status::Kind;
    // The session stays unknown (the gate's spinner) until the service answers.
    QList<Status> seen;
    // Connected before `bootstrap`, so the list holds each status change from the very start.
    QObject::connect(
        &backend.auth(), &account::AuthStore::statusChanged, &backend, [&] { seen << backend.auth().status().kind; });
    ombrix::waitFor(backend.bootstrap());
    // Exactly one change. An error shown while the service was still starting would be a further
    // entry and fail the comparison.
    EXPECT_EQ(seen, QList<Status> { Status::signedOut });
    ASSERT_EQ(test::localServiceProcesses(setup().dataFolder).size(), 1);

    // "Create one": the local service confirms at once.
    ombrix::waitFor(backend.signUp(QStringLiteral("first@example.com"), QStringLiteral("first-password")));
    ASSERT_EQ(backend.auth().status().kind, Status::signedIn) << backend.auth().status().text.toStdString();

    // The service stopped meanwhile: the next sign-in starts it again, on the same data.
    ombrix::waitFor(backend.signOut());
    // The return value is the number of services stopped. One shows that signing out left the
    // service running and that it is gone before the next sign-in.
    ASSERT_EQ(test::stopLocalServices(setup().dataFolder), 1);
    ombrix::waitFor(backend.signIn(QStringLiteral("first@example.com"), QStringLiteral("first-password")));
    // The account was created before the stop, so signing in with it works only if the new process
    // reads the same data.
    EXPECT_EQ(backend.auth().status().kind, Status::signedIn) << backend.auth().status().text.toStdString();
    EXPECT_EQ(test::localServiceProcesses(setup().dataFolder).size(), 1);

    // Another program on the port: the sign-in screen's error line says so, and no
    // sign-in is sent to that program.
    ombrix::waitFor(backend.signOut());
    // The service has to be gone before the other listener can take its port.
    ASSERT_EQ(test::stopLocalServices(setup().dataFolder), 1);
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, port));
    QObject::connect(&other, &QTcpServer::newConnection, &other, [&other] {
        while (QTcpSocket *socket = other.nextPendingConnection())
            socket->close();
    });
    ombrix::waitFor(backend.signIn(QStringLiteral("first@example.com"), QStringLiteral("first-password")));
    EXPECT_EQ(backend.auth().status().kind, Status::error);
    // Compared with the app's own text for a taken port, so an error about a wrong password or a
    // lost connection would not pass.
    EXPECT_EQ(backend.auth().status().text, api::localServicePortTakenMessage(port));
}

TEST(LocalServiceShareTest, TheHostedShareModesConnectionTestReachesTheService)
{
    test::TempHome home;
    test::OmbrixServerProcess server;
    ASSERT_TRUE(server.start()) << server.failure().toStdString();
    // The base address is given with a slash at its end, so the probe is also tested with that
    // spelling. The override lasts as long as this object.
    const platform::BundleInfo::ScopedOverride bundle(
        { { QStringLiteral("OmbrixAPIBaseURL"), server.baseUrl().toString() + QStringLiteral("/") } });
    QNetworkAccessManager network;
    bool signedIn = false;
    // The sign-in state is read through a function that refers to `signedIn`, so the same probe
    // sees the change made further down.
    const settings::ShareBackendProbe probe({ &network, [&] { return signedIn; } });
    using settings::ShareBackendProbe;
    using settings::ShareBackendVerdict;
    // "Ombrix Hosted" is the mode of a fresh home.
    EXPECT_EQ(ombrix::waitFor(probe.run()), ShareBackendVerdict::ok(ShareBackendProbe::kHostedSignedOut));
    signedIn = true;
    EXPECT_EQ(ombrix::waitFor(probe.run()), ShareBackendVerdict::ok(ShareBackendProbe::kHostedSignedIn));
    server.sendSignal(SIGTERM);
    // Waiting for the exit makes sure that nobody listens any more when the probe runs again. Zero
    // also shows that the service ended in an orderly way on the signal.
    ASSERT_EQ(server.waitForExit(), 0);
    const ShareBackendVerdict down = ombrix::waitFor(probe.run());
    EXPECT_TRUE(down.isError);
    EXPECT_TRUE(down.message.startsWith(QStringLiteral("Failed · "))) << down.message.toStdString();
}

TEST(LocalServiceSetupTest, TheAppsOwnServiceIsOnePlainLoopbackOriginForTheAPIAndSignIn)
{
    struct Case {
        const char *api;
        const char *auth;
        const char *origin; // empty: not the app's own service
    };
    const Case cases[] = {
        { "http://127.0.0.1:17493", "http://127.0.0.1:17493", "http://127.0.0.1:17493" },
        { "http://127.0.0.1:17493/", "http://127.0.0.1:17493", "http://127.0.0.1:17493" },
        { "http://localhost:9000/api", "http://LOCALHOST:9000", "http://localhost:9000" },
        { "http://[::1]:17493", "http://[::1]:17493", "http://[::1]:17493" },
        { "http://127.0.0.1", "http://127.0.0.1:80", "http://127.0.0.1:80" },
        // Two services, another machine, https, a query: not the app's to start.
        { "http://127.0.0.1:17493", "http://127.0.0.1:17494", "" },
        { "http://127.0.0.1:17493", "http://localhost:17493", "" },
        { "http://192.168.1.4:17493", "http://192.168.1.4:17493", "" },
        { "https://127.0.0.1:17493", "https://127.0.0.1:17493", "" },
        { "https://ombrix.example.com", "https://ombrix.example.com", "" },
        { "http://127.0.0.1:17493?x=1", "http://127.0.0.1:17493", "" },
        { "http://user@127.0.0.1:17493", "http://127.0.0.1:17493", "" },
        { "", "", "" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.api) + " + " + c.auth);
        const std::optional<QUrl> origin
            = LocalServiceSetup::localOrigin(QString::fromLatin1(c.api), QString::fromLatin1(c.auth));
        // No origin is turned into an empty string, which equals the table's empty entry.
        EXPECT_EQ(origin ? origin->toString() : QString(), QString::fromLatin1(c.origin));
    }
    LocalServiceSetup v6;
    v6.origin = QUrl(QStringLiteral("http://[::1]:17493"));
    // The brackets belong to the notation of a URL, so the address to listen on comes without
    // them.
    EXPECT_EQ(v6.listenAddress(), QStringLiteral("::1"));
    EXPECT_EQ(v6.port(), 17493);
}

TEST(LocalServiceSetupTest, TheServicePortSettingMovesEveryAddressOfTheOwnService)
{
    test::TempHome home;
    const platform::BundleInfo::ScopedOverride bundle({
        { QStringLiteral("OmbrixAPIBaseURL"), QStringLiteral("http://127.0.0.1:17493") },
        { QStringLiteral("OmbrixHollowpineSupabaseURL"), QStringLiteral("http://127.0.0.1:17493") },
        { QStringLiteral("OmbrixShareHost"), QStringLiteral("http://127.0.0.1:17493") },
        { QStringLiteral("OmbrixAuthEmailConfirmationURL"), QStringLiteral("http://127.0.0.1:17493/auth/confirmed") },
        { QStringLiteral("OmbrixDownloadURL"), QStringLiteral("https://ombrix.example.com/download") },
        { QStringLiteral("OmbrixOpenAIAPIBaseURL"), QStringLiteral("http://127.0.0.1:8080/v1") },
    });
    // The fallback is an empty string, so a missing key would show up as a failed comparison.
    const auto plist = [](const char *key) { return api::infoPlistString(QString::fromLatin1(key), QString()); };
    EXPECT_EQ(plist("OmbrixShareHost"), QStringLiteral("http://127.0.0.1:17493"));

    // Ports run from 1 to 65535, and 0 and 65536 lie just outside. An unusable value is ignored as
    // a whole, not moved to the nearest usable port.
    for (const char *unusable : { "0", "65536", "-3", "port" }) {
        UserDefaults::standard().setString(
            QString::fromLatin1(api::kLocalServicePortKey), QString::fromLatin1(unusable));
        EXPECT_EQ(plist("OmbrixAPIBaseURL"), QStringLiteral("http://127.0.0.1:17493")) << unusable;
    }
    // Stored as a number this time, after the strings above. The next read already gives 17600,
    // with nothing to be restarted or reloaded.
    UserDefaults::standard().setInteger(QString::fromLatin1(api::kLocalServicePortKey), 17600);
    EXPECT_EQ(plist("OmbrixAPIBaseURL"), QStringLiteral("http://127.0.0.1:17600"));
    EXPECT_EQ(api::apiBaseURLString(), QStringLiteral("http://127.0.0.1:17600"));
    EXPECT_EQ(plist("OmbrixShareHost"), QStringLiteral("http://127.0.0.1:17600"));
    // Only the port is exchanged; the path behind it stays.
    EXPECT_EQ(plist("OmbrixAuthEmailConfirmationURL"), QStringLiteral("http://127.0.0.1:17600/auth/confirmed"));
    // Addresses of other services keep theirs.
    EXPECT_EQ(plist("OmbrixDownloadURL"), QStringLiteral("https://ombrix.example.com/download"));
    // This address is on loopback as well but has another port, so being on this machine is not
    // enough to be moved.
    EXPECT_EQ(plist("OmbrixOpenAIAPIBaseURL"), QStringLiteral("http://127.0.0.1:8080/v1"));
    // The user's own address of the API stays as the user wrote it.
    UserDefaults::standard().setString(
        QStringLiteral("hollowpineAPIBaseURL"), QStringLiteral("http://127.0.0.1:17493"));
    // The setting still says 17600 and the text equals the bundle's original address, yet it is
    // returned unchanged: what counts is that the user set it.
    EXPECT_EQ(api::apiBaseURLString(), QStringLiteral("http://127.0.0.1:17493"));
}

TEST(LocalServiceSetupTest, ListeningSocketOwnersAreReadFromTheKernelsTable)
{
    // Ports are in hexadecimal after the colon: 4451 is 17489 and 4452 is 17490. The `st` column
    // is 0A for a listening socket and 01 for an established connection, and `uid` is the owner.
    const QByteArray table
        = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
          "timeout inode\n"
          "   0: 0100007F:4451 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
          "41 1 0000000000000000 100 0 0 10 0\n"
          "   1: 0100007F:4451 0100007F:D2A4 01 00000000:00000000 00:00000000 00000000     0        0 "
          "42 1 0000000000000000 20 4 30 10 -1\n"
          "   2: 00000000:4452 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
          "43 1 0000000000000000 100 0 0 10 0\n";
    EXPECT_EQ(api::listeningSocketOwners(table, 17489), QList<uint> { 1000 }) << "the listener, not the connection";
    // A listener on all addresses counts too. Its owner is 0, a real user id, so "nobody listens"
    // has to be told by an empty list and not by a zero.
    EXPECT_EQ(api::listeningSocketOwners(table, 17490), QList<uint> { 0 });
    EXPECT_TRUE(api::listeningSocketOwners(table, 17491).isEmpty());
    const QByteArray v6 = "  sl  local_address                         remote_address                        st "
                          "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
                          "   0: 00000000000000000000000001000000:4451 00000000000000000000000000000000:0000 0A "
                          "00000000:00000000 00:00000000 00000000   104        0 44 1 0000000000000000 100 0 0 10 0\n";
    // The IPv6 table has longer addresses but the same order of columns, so the port is again what
    // follows the colon.
    EXPECT_EQ(api::listeningSocketOwners(v6, 17489), QList<uint> { 104 });
    // Lines with too few columns, an empty one among them, are passed over without a result.
    EXPECT_TRUE(api::listeningSocketOwners("garbage\n\n1 2 3", 17489).isEmpty());
}

} // namespace
