// The real ombrix-server program, started by the test on a free loopback port: its
// HTTP behaviour as the app's own transport and raw clients see it.
#include "api/HttpTransfer.h"
#include "foundation/Async.h"
#include "OmbrixServerProcess.h"
#include "RawHttp.h"
#include "server/config/ServerConfig.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <poll.h>

using namespace ombrix;
using test::OmbrixServerProcess;
using test::RawConnection;

namespace {

// Goes through the app's own transport and blocks until the reply is in, so a test reads straight
// down. An empty bearer leaves the Authorization header out altogether instead of sending "Bearer
// " with nothing behind it.
api::HttpResponse get(QNetworkAccessManager &network, const QUrl &url, const QByteArray &bearer = {})
{
    api::HttpRequest request;
    request.url = url;
    if (!bearer.isEmpty())
        request.setHeader("Authorization", "Bearer " + bearer);
    return ombrix::waitFor(api::sendHttp(network, request));
}

// A complete 41-byte request, ended by its blank line. It carries no Connection header, which in
// HTTP/1.1 means the connection stays open after the answer; tests that want it closed write their
// own request.
const QByteArray kHealth = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Sets the command line arguments and leaves the other options at their defaults. A flag and its
// value are separate entries in the list.
OmbrixServerProcess::Options withArguments(QStringList arguments)
{
    OmbrixServerProcess::Options options;
    options.arguments = std::move(arguments);
    return options;
}

} // namespace

TEST(ServerProcess, HealthAnswersOkToTheAppsTransport)
{
    OmbrixServerProcess server;
    ASSERT_TRUE(server.start()) << server.failure().toStdString();
    QNetworkAccessManager network;
    const api::HttpResponse reply = get(network, server.baseUrl().resolved(QUrl(QStringLiteral("/health"))));
    EXPECT_EQ(reply.status, 200);
    // The whole object is compared, so a missing, changed or extra field fails, while key order
    // does not matter. A body that is not JSON parses to an empty object and fails here too.
    EXPECT_EQ(QJsonDocument::fromJson(reply.body).object(),
        (QJsonObject { { QStringLiteral("status"), QStringLiteral("ok") },
            { QStringLiteral("service"), QStringLiteral("ombrix-server") },
            { QStringLiteral("version"), QStringLiteral(OMBRIX_VERSION) } }));
    EXPECT_EQ(reply.header("Content-Type"), QByteArray("application/json"));
    // The data folder is private and holds the new secret key, readable by its owner alone.
    EXPECT_EQ(QFileInfo(server.dataFolder()).permissions() & 0x0077, 0);
    const QFileInfo key(server.dataFolder() + QStringLiteral("/secret.key"));
    // Qt reports the owner's bits twice on Unix: as Owner, and as User for whoever runs the test,
    // here the owner as well. Comparing for equality also rules out execute, group and other bits,
    // so the file mode has to be 0600.
    EXPECT_EQ(key.permissions(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
}

TEST(ServerProcess, KeepsConnectionsAliveUntilTheyIdlePastTheTimeout)
{
    // Half a second is long enough for the requests below to follow one another on one connection,
    // and short enough that the wait for the idle close stays brief.
    OmbrixServerProcess server(withArguments({ QStringLiteral("--idle-timeout"), QStringLiteral("0.5") }));
    ASSERT_TRUE(server.start()) << server.failure().toStdString();
    RawConnection connection(server.port());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(connection.send(kHealth));
        const auto response = connection.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->header("connection"), "keep-alive");
    }
    // Two requests sent at once are answered in order on the same connection.
    ASSERT_TRUE(connection.send(kHealth + "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The two statuses differ so that the order shows: 200 belongs to the first request and 404 to
    // the second, and swapped answers would fail both checks.
    EXPECT_EQ(connection.readResponse()->status, 200);
    EXPECT_EQ(connection.readResponse()->status, 404);
    // Neither request asked for a close, so the one awaited here comes from the idle timeout.
    EXPECT_TRUE(connection.waitForClose());
    // A client that asks to close is answered and closed.
    RawConnection closing(server.port());
    ASSERT_TRUE(closing.send("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    const auto last = closing.readResponse();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->header("connection"), "close");
    EXPECT_TRUE(closing.waitForClose());
}

TEST(ServerProcess, RefusesHeadersPastTheLimitAndMalformedRequests)
{
    OmbrixServerProcess server(withArguments({ QStringLiteral("--header-limit"), QStringLiteral("4096") }));
    ASSERT_TRUE(server.start()) << server.failure().toStdString();
    // The sizes sit on both sides of 4096. The first request is 3042 bytes in all and passes. In
    // "many headers" no line is long, but 400 lines of 17 bytes make 6800, so the sum has to
    // count. The long target shows that the request line counts as well.
    const struct {
        const char *name;
        QByteArray request;
        int status;
    } cases[] = {
        { "under the limit", "GET /health HTTP/1.1\r\nHost: x\r\nX-Pad: " + QByteArray(3000, 'p') + "\r\n\r\n", 200 },
        { "one long header", "GET /health HTTP/1.1\r\nHost: x\r\nX-Pad: " + QByteArray(5000, 'p') + "\r\n\r\n", 431 },
        { "many headers",
            "GET /health HTTP/1.1\r\nHost: x\r\n" + QByteArray("X-A: 0123456789\r\n").repeated(400) + "\r\n", 431 },
        { "long target", "GET /health?" + QByteArray(5000, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n", 431 },
        { "not HTTP", "HELLO\r\n\r\n", 400 },
        { "bad Content-Length", "POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: many\r\n\r\n", 400 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto response = test::rawRequest(server.port(), c.request);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        if (c.status != 200) {
            // A refusal has to explain itself in JSON: a body that does not parse, or one without
            // a "detail" string, gives an empty string here and fails.
            EXPECT_FALSE(
                QJsonDocument::fromJson(response->body).object().value(QStringLiteral("detail")).toString().isEmpty());
            EXPECT_EQ(response->header("connection"), "close");
        }
    }
}

TEST(ServerProcess, ClosesAClientThatSendsItsHeadersAByteAtATime)
{
    OmbrixServerProcess server(withArguments({ QStringLiteral("--header-timeout"), QStringLiteral("1") }));
    ASSERT_TRUE(server.start()) << server.failure().toStdString();
    RawConnection slow(server.port());
    // Counts the bytes handed over. At about a second apart, the 41 bytes of the request would
    // take some 40 seconds, far past the one-second header timeout.
    qsizetype sent = 0;
    bool closed = false;
    // One byte, then up to a second for the service to hang up, then the next byte.
    while (sent < kHealth.size() && !closed) {
        // A failed send also means that the service has hung up, so leaving the loop here counts
        // as a close, with `sent` still short of the full size.
        if (!slow.send(kHealth.mid(sent, 1)))
            break;
        ++sent;
        closed = slow.waitForClose(1000);
    }
    EXPECT_TRUE(closed || sent < kHealth.size()) << "the whole request went through, a byte a second";
    // Stricter than the check above: a close noticed only after the last byte would satisfy that
    // one, but leaves `sent` equal to the size and fails here.
    EXPECT_LT(sent, kHealth.size());
    // Others are served all along.
    const auto response = test::rawRequest(server.port(), kHealth);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
}

TEST(ServerProcess, AThousandConnectionsAtOnceLeaveHealthAnswering)
{
    OmbrixServerProcess server;
    ASSERT_TRUE(server.start()) << server.failure().toStdString();
    // Holding the connections here keeps them open together; a local inside the loop would close
    // at the end of each pass.
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < 1000; ++i) {
        connections.push_back(std::make_unique<RawConnection>(server.port()));
        ASSERT_TRUE(connections.back()->isConnected()) << i;
    }
    // One more client, asked while the thousand are open and have sent nothing: silent connections
    // must not hold up one that speaks.
    const auto health = test::rawRequest(server.port(), kHealth);
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    // Each of them is served too.
    for (auto &connection : connections)
        ASSERT_TRUE(connection->send(kHealth));
    // The requests have all been sent before the first answer is read, so they are outstanding
    // together. A missing answer adds 0, and the total then shows how many were lost.
    int answered = 0;
    for (auto &connection : connections) {
        const auto response = connection->readResponse();
        answered += response && response->status == 200;
    }
    EXPECT_EQ(answered, 1000);
}

TEST(ServerProcess, ConnectionsPastTheLimitAreToldBusyAndStayBounded)
{
    const int limit = 50;
    OmbrixServerProcess server(withArguments({ QStringLiteral("--max-connections"), QString::number(limit) }));
    ASSERT_TRUE(server.start()) << server.failure().toStdString();
    // The baseline is taken before any client connects, so what the process holds for itself is
    // not counted. With a limit of 50 the check below allows 122 more descriptors, far fewer than
    // the 1000 connections opened.
    const int before = test::openDescriptors(server.processId());
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < 1000; ++i) {
        connections.push_back(std::make_unique<RawConnection>(server.port()));
        ASSERT_TRUE(connections.back()->isConnected()) << i;
    }
    // Served connections, those being told 503 and a few spare: the rest wait in the
    // listen backlog, holding nothing of the service's.
    EXPECT_LE(test::openDescriptors(server.processId()), before + limit + 64 + 8);
    for (auto &connection : connections)
        ASSERT_TRUE(connection->send("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    // The split depends on timing: each request asks for a close, so a served client gives up its
    // place and a waiting one may take it. Hence `ok` may exceed 50, and only its lower bound and
    // the sum are fixed. Any other status goes into neither count and leaves the sum short of
    // 1000.
    int ok = 0;
    int busy = 0;
    for (auto &connection : connections) {
        const auto response = connection->readResponse();
        ASSERT_TRUE(response) << "a connection got no answer";
        if (response->status == 200)
            ++ok;
        if (response->status == 503) {
            ++busy;
            EXPECT_EQ(response->header("retry-after"), "1");
        }
    }
    EXPECT_EQ(ok + busy, 1000);
    EXPECT_GE(ok, limit);
    // The clients are dropped first, so that the health request does not compete with them for a
    // place and shows the service answering normally again.
    connections.clear();
    const auto health = test::rawRequest(server.port(), kHealth);
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
}

TEST(ServerProcess, SigtermClosesIdleConnectionsAndExitsZero)
{
    OmbrixServerProcess server;
    ASSERT_TRUE(server.start()) << server.failure().toStdString();
    RawConnection idle(server.port());
    ASSERT_TRUE(idle.send(kHealth));
    // Reading the answer before the signal leaves this connection between requests, with nothing
    // in flight for the service to wait for.
    ASSERT_TRUE(idle.readResponse());
    server.sendSignal(SIGTERM);
    EXPECT_TRUE(idle.waitForClose());
    // A process killed by the signal's default action would not exit normally with 0, so this
    // shows that the service handled SIGTERM itself.
    EXPECT_EQ(server.waitForExit(), 0);
    EXPECT_FALSE(RawConnection(server.port()).isConnected());
    EXPECT_TRUE(server.log().contains(QStringLiteral("[Ombrix.Server] stopping: new connections are refused")));
    EXPECT_TRUE(server.log().contains(QStringLiteral("[Ombrix.Server] stopped")));
    // The same data folder serves again.
    ASSERT_TRUE(server.restart()) << server.failure().toStdString();
}

TEST(ServerProcess, AccessLogNamesRoutesNeverTokensOrQueries)
{
    OmbrixServerProcess server;
    ASSERT_TRUE(server.start()) << server.failure().toStdString();
    QNetworkAccessManager network;
    get(network, server.baseUrl().resolved(QUrl(QStringLiteral("/health?token=query-secret-1"))), "bearer-secret-2");
    get(network, server.baseUrl().resolved(QUrl(QStringLiteral("/s/share-token-secret-3"))));
    get(network, server.baseUrl().resolved(QUrl(QStringLiteral("/nowhere/path-secret-4"))));
    // The service is stopped and has exited before its log is read, so lines written late are
    // included in the search.
    server.sendSignal(SIGTERM);
    ASSERT_EQ(server.waitForExit(), 0);
    const QString log = server.log();
    EXPECT_TRUE(log.contains(QStringLiteral("[Ombrix.Server] GET /health 200 "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[Ombrix.Server] GET /s/{token} 404 "))) << log.toStdString();
    // A path that matches no route is logged as "-", since the path itself may hold something
    // private.
    EXPECT_TRUE(log.contains(QStringLiteral("[Ombrix.Server] GET - 404 "))) << log.toStdString();
    // The marked values cover the query, the bearer header, a route's token and an unknown path.
    // "token=" also catches a query logged with its value masked, and does not match the "{token}"
    // of the route name.
    for (const char *secret :
        { "query-secret-1", "bearer-secret-2", "share-token-secret-3", "path-secret-4", "token=" })
        EXPECT_FALSE(log.contains(QLatin1String(secret))) << secret;
}

TEST(ServerProcess, ServesHttpsWithItsCertificateAndKey)
{
    // Declared before the server so that it is destroyed after it: the folder and the files in it
    // are removed on destruction.
    QTemporaryDir folder;
    const QString cert = folder.path() + QStringLiteral("/cert.pem");
    const QString key = folder.path() + QStringLiteral("/key.pem");
    // Makes a self-signed certificate for the loopback address, named in subjectAltName because
    // clients check the address there. The -nodes option leaves the key unencrypted, so no
    // passphrase is needed to load it.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
            QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
            QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
            QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), key,
            QStringLiteral("-out"), cert });
    ASSERT_TRUE(openssl.waitForFinished(60000) && openssl.exitCode() == 0)
        << openssl.readAllStandardError().toStdString();

    OmbrixServerProcess server(withArguments({ QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"), key }));
    ASSERT_TRUE(server.start()) << server.failure().toStdString();
    ASSERT_EQ(server.baseUrl().scheme(), QStringLiteral("https"));

    // The app verifies every certificate: it trusts this one once it is a known authority.
    const QSslConfiguration previous = QSslConfiguration::defaultConfiguration();
    // A copy is changed, so `previous` can be put back. The default applies to the whole test
    // process: it must be set before the request is made, and is restored before the checks so
    // that later tests do not inherit the extra authority.
    QSslConfiguration trusting = previous;
    trusting.addCaCertificates(QSslCertificate::fromPath(cert));
    QSslConfiguration::setDefaultConfiguration(trusting);
    QNetworkAccessManager network;
    const api::HttpResponse reply = get(network, server.baseUrl().resolved(QUrl(QStringLiteral("/health"))));
    QSslConfiguration::setDefaultConfiguration(previous);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(
        QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("status")).toString(), QStringLiteral("ok"));

    // Plain http to the https port gets no reply; the service goes on.
    RawConnection plain(server.port());
    ASSERT_TRUE(plain.send(kHealth));
    // The bytes of a plain request are no TLS handshake, so no HTTP answer can come back.
    EXPECT_FALSE(plain.readResponse());
    server.sendSignal(SIGTERM);
    EXPECT_EQ(server.waitForExit(), 0);
}

TEST(ServerProcess, SigtermLetsARequestInFlightFinishAndRefusesNewConnections)
{
    OmbrixServerProcess server;
    ASSERT_TRUE(server.start()) << server.failure().toStdString();
    const QByteArray body = R"({"email":"in-flight@example.org","password":"correct horse battery staple"})";
    RawConnection inFlight(server.port());
    // A sign-up whose body is still on its way, sent behind a request that is answered,
    // so that the service holds it when the signal comes.
    ASSERT_TRUE(inFlight.send(kHealth + "POST /auth/v1/signup HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: "
        + QByteArray(server::config::kDefaultAnonKey) + "\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body.left(12)));
    const auto health = inFlight.readResponse();
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    server.sendSignal(SIGTERM);
    // The service stops listening at once (each try is a connection it accepted before).
    QDeadlineTimer deadline(60000);
    // Each pass opens a connection and drops it at once. The loop ends when one is refused or when
    // the 60 seconds run out, and the assertion after it tells the two apart.
    while (RawConnection(server.port()).isConnected() && !deadline.hasExpired()) { }
    ASSERT_FALSE(deadline.hasExpired()) << "still accepting connections after SIGTERM";
    // The first 12 bytes went out before the signal. The rest follows only once new connections
    // are refused, so the answer shows a request being finished while the service is already
    // stopping.
    ASSERT_TRUE(inFlight.send(body.mid(12)));
    const auto signedUp = inFlight.readResponse();
    ASSERT_TRUE(signedUp);
    EXPECT_EQ(signedUp->status, 200) << signedUp->body.toStdString();
    EXPECT_TRUE(QJsonDocument::fromJson(signedUp->body).object().contains(QStringLiteral("access_token")));
    // The request did not ask for a close: the stopping service announces it, so the client knows
    // not to send another request here.
    EXPECT_EQ(signedUp->header("connection"), "close");
    EXPECT_EQ(server.waitForExit(), 0);
}
