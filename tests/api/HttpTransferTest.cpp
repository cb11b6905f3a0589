#include "api/HttpTransfer.h"
#include "api/TransportError.h"
#include "foundation/Async.h"

#include "HostedAPIPeer.h"
#include "SilentServer.h"

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

using namespace ombrix;
using namespace ombrix::api;
using namespace std::chrono_literals;
using test::HostedAPIPeer;
using test::PeerReply;

namespace {

class HttpTransfer : public ::testing::Test {
protected:
    HttpResponse send(HttpRequest request, std::stop_token stop = {})
    {
        return ombrix::waitFor(sendHttp(network, std::move(request), stop));
    }
    // The TransportError a request ends with; fails the test when it ends otherwise.
    TransportError failure(HttpRequest request, std::stop_token stop = {})
    {
        try {
            send(std::move(request), stop);
        } catch (const TransportError &error) {
            return error;
        }
        ADD_FAILURE() << "the request did not end with a transport error";
        return TransportError::cancelled();
    }
    HttpRequest request(const QByteArray &method, const QString &path) const
    {
        HttpRequest r;
        r.method = method;
        r.url = peer.url(path);
        return r;
    }

    QNetworkAccessManager network;
    HostedAPIPeer peer;
};

// A port that was free a moment ago: nothing listens there.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

TEST_F(HttpTransfer, ErrorStatusesAreRepliesWithTheirBodies)
{
    const struct {
        int status;
        QByteArray body;
    } cases[] = { { 200, R"({"ok":true})" }, { 400, "bad" }, { 401, R"({"detail":"expired"})" }, { 403, "no" },
        { 404, "missing" }, { 405, "" }, { 407, "proxy" }, { 409, "conflict" }, { 413, "" }, { 418, "teapot" },
        { 500, "boom" }, { 503, R"({"detail":{"retry":5}})" }, { 599, "odd" } };
    for (const auto &c : cases) {
        peer.route("GET", "/status", PeerReply::text(c.status, c.body).withHeader("X-Trace", "t-1"));
        const HttpResponse response = send(request("GET", "/status"));
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body) << c.status;
        EXPECT_EQ(response.header("x-trace"), "t-1");
        EXPECT_EQ(response.isSuccess(), c.status == 200);
    }
}

TEST_F(HttpTransfer, AHeadReplyEndsAtItsHeadersWhateverLengthItAnnounces)
{
    PeerReply reply;
    reply.raw = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nUpload-Offset: 7\r\n\r\n";
    peer.route("HEAD", "/object", reply);
    HttpRequest head = request("HEAD", "/object");
    head.transferTimeout = std::chrono::seconds(3);
    const HttpResponse response = send(std::move(head));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("content-length"), "1000");
    EXPECT_EQ(response.header("upload-offset"), "7");
    EXPECT_TRUE(response.body.isEmpty());
}

TEST_F(HttpTransfer, SendsNoBodyBytesOrAFileStreamedWithItsLength)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("upload.bin"));
    QByteArray content(300000, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 7);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    HttpRequest empty = request("POST", "/echo");
    HttpRequest bytes = request("PUT", "/echo");
    bytes.body = HttpBody::bytes("{\"a\":1}");
    bytes.setHeader("Content-Type", "application/json");
    HttpRequest file = request("PUT", "/echo");
    file.body = HttpBody::file(path);
    HttpRequest get = request("GET", "/echo");
    for (HttpRequest *r : { &empty, &bytes, &file, &get })
        send(*r);
    const QList<test::PeerRequest> seen = peer.requests();
    ASSERT_EQ(seen.size(), 4);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].header("Content-Length"), "0");
    EXPECT_TRUE(seen[0].body.isEmpty());
    EXPECT_EQ(seen[1].body, "{\"a\":1}");
    EXPECT_EQ(seen[1].header("content-type"), "application/json");
    EXPECT_EQ(seen[2].header("Content-Length"), QByteArray::number(content.size()));
    EXPECT_FALSE(seen[2].hasHeader("Transfer-Encoding"));
    EXPECT_EQ(seen[2].body, content);
    EXPECT_TRUE(seen[3].body.isEmpty());
}

TEST_F(HttpTransfer, AMissingUploadFileSendsNothing)
{
    HttpRequest r = request("PUT", "/echo");
    r.body = HttpBody::file(QStringLiteral("/nonexistent/ombrix-upload.bin"));
    const TransportError error = failure(r);
    EXPECT_EQ(error.kind(), TransportErrorKind::Other);
    EXPECT_EQ(error.userMessage(), QStringLiteral("The file to upload couldn't be read."));
    EXPECT_EQ(peer.requestCount(), 0);
}

TEST_F(HttpTransfer, AStalledServerTimesOutAndAClosedPortIsUnreachable)
{
    test::SilentServer silent;
    ASSERT_TRUE(silent.isListening());
    HttpRequest stalled;
    stalled.url = QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(silent.port()));
    stalled.transferTimeout = 200ms;
    const TransportError timedOut = failure(stalled);
    EXPECT_EQ(timedOut.kind(), TransportErrorKind::TimedOut);
    EXPECT_EQ(timedOut.userMessage(), QStringLiteral("The request timed out."));
    EXPECT_EQ(timedOut.errorDomain(), QStringLiteral("QNetworkReply"));

    // A reply that stops after its headers also times out, and is no success.
    PeerReply partial;
    partial.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"ok\": tr";
    peer.route("GET", "/partial", partial);
    HttpRequest slow = request("GET", "/partial");
    slow.transferTimeout = 200ms;
    EXPECT_EQ(failure(slow).kind(), TransportErrorKind::TimedOut);

    HttpRequest closed;
    closed.url = QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort()));
    const TransportError unreachable = failure(closed);
    EXPECT_EQ(unreachable.kind(), TransportErrorKind::Unreachable);
    EXPECT_EQ(
        unreachable.userMessage(), QStringLiteral("Couldn't connect to the server. Check your network connection."));
    EXPECT_EQ(unreachable.errorCode(), QNetworkReply::ConnectionRefusedError);

    peer.route("GET", "/drop", PeerReply::dropped());
    EXPECT_EQ(failure(request("GET", "/drop")).kind(), TransportErrorKind::Unreachable);
}

TEST_F(HttpTransfer, AStopEndsTheRequestAsCancelledFromAnyThread)
{
    peer.route("GET", "/slow", PeerReply::stalled());
    {
        std::stop_source source;
        QTimer::singleShot(100ms, [&] { source.request_stop(); });
        const TransportError error = failure(request("GET", "/slow"), source.get_token());
        EXPECT_EQ(error.kind(), TransportErrorKind::Cancelled);
        EXPECT_EQ(error.userMessage(), QStringLiteral("The request was cancelled."));
    }
    {
        std::stop_source source;
        std::thread other([&] {
            std::this_thread::sleep_for(100ms);
            source.request_stop();
        });
        const TransportError error = failure(request("GET", "/slow"), source.get_token());
        other.join();
        EXPECT_EQ(error.kind(), TransportErrorKind::Cancelled);
    }
    peer.clearRequests();
    std::stop_source already;
    already.request_stop();
    EXPECT_EQ(failure(request("GET", "/teams"), already.get_token()).kind(), TransportErrorKind::Cancelled);
    EXPECT_EQ(peer.requestCount(), 0);
}

TEST_F(HttpTransfer, AnUntrustedCertificateIsRefused)
{
    HostedAPIPeer tls(HostedAPIPeer::Transport::SelfSignedTls);
    ASSERT_TRUE(tls.isListening());
    HttpRequest r;
    r.url = tls.url(QStringLiteral("/teams"));
    r.setHeader("Authorization", "Bearer secret");
    const TransportError error = failure(r);
    EXPECT_EQ(error.kind(), TransportErrorKind::Tls);
    EXPECT_EQ(error.userMessage(), QStringLiteral("A secure connection to the server couldn't be made."));
    EXPECT_EQ(tls.requestCount(), 0);
}

TEST_F(HttpTransfer, CredentialsGoOnlyToHttpsOrLoopback)
{
    const struct {
        const char *url;
        bool allowed;
    } cases[] = { { "https://api.example.com/x", true }, { "http://127.0.0.1:8080/x", true },
        { "http://127.1.2.3/x", true }, { "http://[::1]:9/x", true }, { "http://LocalHost/x", true },
        { "http://api.example.com/x", false }, { "http://10.0.0.1/x", false }, { "ftp://127.0.0.1/x", false },
        { "https:///x", false }, { "http://localhost.example.com/x", false } };
    for (const auto &c : cases)
        EXPECT_EQ(isSecureOrLoopbackURL(QUrl(QString::fromUtf8(c.url))), c.allowed) << c.url;

    HttpRequest bearer;
    bearer.url = QUrl(QStringLiteral("http://api.example.invalid/teams"));
    bearer.setHeader("Authorization", "Bearer secret");
    const TransportError refused = failure(bearer);
    EXPECT_EQ(refused.kind(), TransportErrorKind::Other);
    EXPECT_FALSE(refused.userMessage().contains(QStringLiteral("secret")));
    HttpRequest keyed;
    keyed.url = bearer.url;
    keyed.credentialed = true;
    EXPECT_EQ(failure(keyed).errorCode(), QNetworkReply::ProtocolUnknownError);

    HttpRequest local = request("GET", "/teams");
    local.setHeader("Authorization", "Bearer secret");
    EXPECT_EQ(send(local).status, 200);
    EXPECT_EQ(peer.lastRequest().bearer(), "secret");
}

TEST_F(HttpTransfer, ACredentialedRequestFollowsRedirectsOnlyWithinItsOrigin)
{
    // "localhost" and "127.0.0.1" are the same server but not the same origin.
    const QUrl elsewhere(QStringLiteral("http://localhost:%1/teams").arg(peer.port()));
    peer.route("GET", "/away", PeerReply::empty(302).withHeader("Location", elsewhere.toEncoded()));
    peer.route("GET", "/near", PeerReply::empty(302).withHeader("Location", "/teams"));

    HttpRequest plain = request("GET", "/away");
    const HttpResponse followed = send(plain);
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.url, elsewhere);

    peer.clearRequests();
    HttpRequest bearer = request("GET", "/away");
    bearer.setHeader("Authorization", "Bearer secret");
    EXPECT_EQ(failure(bearer).kind(), TransportErrorKind::Other);
    EXPECT_EQ(peer.requestCount(), 1); // the bearer never went to the other origin

    HttpRequest near = request("GET", "/near");
    near.setHeader("Authorization", "Bearer secret");
    EXPECT_EQ(send(near).status, 200);
    EXPECT_EQ(peer.lastRequest().bearer(), "secret");

    HttpRequest manual = request("GET", "/away");
    manual.redirects = HttpRedirects::None;
    const HttpResponse unfollowed = send(manual);
    EXPECT_EQ(unfollowed.status, 302);
    EXPECT_EQ(unfollowed.header("Location"), elsewhere.toEncoded());
}

TEST_F(HttpTransfer, RepliesBeyondTheCapFailAndDownloadsGoToAFile)
{
    const QByteArray big(200000, 'x');
    peer.route("GET", "/big", PeerReply::text(200, big));
    HttpRequest capped = request("GET", "/big");
    capped.maxReplyBytes = 100000;
    const TransportError error = failure(capped);
    EXPECT_EQ(error.userMessage(), QStringLiteral("The server's reply is too large."));

    QTemporaryDir dir;
    HttpRequest download = request("GET", "/big");
    download.maxReplyBytes = 10;
    download.saveBodyTo = dir.filePath(QStringLiteral("big.partial"));
    qint64 lastReceived = 0;
    download.downloadProgress = [&](qint64 received, qint64) { lastReceived = received; };
    const HttpResponse saved = send(download);
    EXPECT_TRUE(saved.body.isEmpty());
    EXPECT_EQ(saved.bodyBytes, big.size());
    EXPECT_EQ(lastReceived, big.size());
    QFile file(download.saveBodyTo);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), big);

    HttpRequest unwritable = request("GET", "/big");
    unwritable.saveBodyTo = QStringLiteral("/nonexistent/folder/big.partial");
    EXPECT_EQ(failure(unwritable).userMessage(), QStringLiteral("The download couldn't be saved to disk."));
}

TEST_F(HttpTransfer, UploadProgressIsThrottledAndEndsAtTheTotal)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.bin"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8 * 1024 * 1024, 'k'));
    }
    HttpRequest upload = request("PUT", "/storage/v1/object/x");
    upload.body = HttpBody::file(path);
    QList<std::pair<qint64, qint64>> steps;
    QElapsedTimer clock;
    clock.start();
    upload.uploadProgress = [&](qint64 sent, qint64 total) { steps.append({ sent, total }); };
    EXPECT_EQ(send(upload).status, 200);
    const qint64 elapsed = clock.elapsed();
    ASSERT_FALSE(steps.isEmpty());
    EXPECT_EQ(steps.last(), std::make_pair(qint64(8 * 1024 * 1024), qint64(8 * 1024 * 1024)));
    EXPECT_LE(steps.size(), elapsed / 100 + 2);
    for (qsizetype i = 1; i < steps.size(); ++i)
        EXPECT_GT(steps[i].first, steps[i - 1].first);
}

TEST_F(HttpTransfer, NoCookieIsKeptBetweenRequests)
{
    peer.route("GET", "/login", PeerReply::empty(200).withHeader("Set-Cookie", "session=abc; Path=/"));
    send(request("GET", "/login"));
    send(request("GET", "/teams"));
    EXPECT_FALSE(peer.lastRequest().hasHeader("Cookie"));
}

TEST_F(HttpTransfer, AManagerDeletedMidRequestEndsItAsCancelled)
{
    peer.route("GET", "/slow", PeerReply::stalled());
    auto doomed = std::make_unique<QNetworkAccessManager>();
    HttpRequest r = request("GET", "/slow");
    QTimer::singleShot(100ms, [&] { doomed.reset(); });
    try {
        ombrix::waitFor(sendHttp(*doomed, r));
        ADD_FAILURE() << "the request succeeded";
    } catch (const TransportError &error) {
        EXPECT_EQ(error.kind(), TransportErrorKind::Cancelled);
    }
}
