/*
 * Runs sendHttp() and sendHttpSeries() against local servers and checks both outcomes: an
 * HttpResponse for a reply of whatever status, or a TransportError when there is no usable reply.
 * The first half covers small requests: time-outs, stops, certificates, credentials, redirects,
 * reply limits and progress. The second half covers large bodies, which use connections of their
 * own: reply framing, peers that stall or close, files that change, bodies made of parts, kept
 * connections, and series with and without pipelining. Calls are driven through waitFor(), during
 * which this thread's timers and sockets keep working. Callbacks of a series run on the uploads'
 * thread, so the tests read what those collect after the series has ended.
 */
#include "api/HttpTransfer.h"
#include "api/TransportError.h"
#include "foundation/Async.h"

#include "HostedAPIPeer.h"
#include "SilentServer.h"
#include "StoragePeer.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace ombrix;
using namespace ombrix::api;
using namespace std::chrono_literals;
using test::HostedAPIPeer;
using test::PeerReply;

namespace {

// Tests go through send() when they expect a reply and through failure() when they expect a
// TransportError, so an unexpected outcome of either sort fails the test. `network` is shared by
// the requests of one test, which lets the cookie test see whether anything is carried from one to
// the next.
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
    // Gives a request with no body, headers or limits set, so each test adds just what it is
    // about.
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
    // The port has to be read before close(), as a closed QTcpServer reports 0. Port 0 in listen()
    // lets the system pick a free one.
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
    // Qt's network classes report 4xx and 5xx statuses as errors, so this table makes sure that
    // they still come back as replies with body and headers intact. 401 and 407 are included
    // because Qt has authentication handling of its own for them. 200 is the one 2xx row, hence
    // the isSuccess() check.
    for (const auto &c : cases) {
        peer.route("GET", "/status", PeerReply::text(c.status, c.body).withHeader("X-Trace", "t-1"));
        const HttpResponse response = send(request("GET", "/status"));
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body) << c.status;
        // The peer sends "X-Trace" and the lookup asks for "x-trace": header names match without
        // regard to case.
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
    // The reply announces 1000 bytes that are not sent. A client that waited for them would end in
    // this time-out after three seconds instead of returning the headers.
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
    // The values run through all 256 byte values, zeros and line breaks included, so treating the
    // file as text or stopping at a zero byte would show.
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
    // Sent one after another, so the positions in `seen` below follow this list.
    for (HttpRequest *r : { &empty, &bytes, &file, &get })
        send(*r);
    const QList<test::PeerRequest> seen = peer.requests();
    ASSERT_EQ(seen.size(), 4);
    EXPECT_EQ(seen[0].method, "POST");
    // A POST without a body still states a length of 0, so the server need not wait for one.
    EXPECT_EQ(seen[0].header("Content-Length"), "0");
    EXPECT_TRUE(seen[0].body.isEmpty());
    EXPECT_EQ(seen[1].body, "{\"a\":1}");
    EXPECT_EQ(seen[1].header("content-type"), "application/json");
    EXPECT_EQ(seen[2].header("Content-Length"), QByteArray::number(content.size()));
    // The file's size is known before sending, so it goes with a Content-Length and not in chunks.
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
    // The file problem is found before anything is sent: the peer has seen no request, not even a
    // head.
    EXPECT_EQ(peer.requestCount(), 0);
}

TEST_F(HttpTransfer, AStalledServerTimesOutAndAClosedPortIsUnreachable)
{
    test::SilentServer silent;
    ASSERT_TRUE(silent.isListening());
    HttpRequest stalled;
    stalled.url = QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(silent.port()));
    // The fixture's requests otherwise keep the default time-out; 200 ms keeps the test short.
    stalled.transferTimeout = 200ms;
    const TransportError timedOut = failure(stalled);
    EXPECT_EQ(timedOut.kind(), TransportErrorKind::TimedOut);
    EXPECT_EQ(timedOut.userMessage(), QStringLiteral("The request timed out."));
    EXPECT_EQ(timedOut.errorDomain(), QStringLiteral("QNetworkReply"));

    // A reply that stops after its headers also times out, and is no success.
    PeerReply partial;
    // Announces 100 bytes and delivers 9. The 200 status has arrived by the time the transfer
    // stalls, so the client must not take the status alone as success.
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
    // The error keeps Qt's own code beside the broader kind, so callers can still tell a refused
    // connection from the dropped one below, which has the same kind.
    EXPECT_EQ(unreachable.errorCode(), QNetworkReply::ConnectionRefusedError);

    peer.route("GET", "/drop", PeerReply::dropped());
    EXPECT_EQ(failure(request("GET", "/drop")).kind(), TransportErrorKind::Unreachable);
}

TEST_F(HttpTransfer, AStopEndsTheRequestAsCancelledFromAnyThread)
{
    peer.route("GET", "/slow", PeerReply::stalled());
    {
        std::stop_source source;
        // This timer belongs to the test's thread and fires while failure() is waiting, so here
        // the stop comes from the thread that started the request. The second block asks from
        // another thread.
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
        // The thread uses `source` by reference, so it must be joined before the block ends and
        // destroys the source.
        other.join();
        EXPECT_EQ(error.kind(), TransportErrorKind::Cancelled);
    }
    peer.clearRequests();
    std::stop_source already;
    // The stop is requested before the request starts, so it must end as cancelled without
    // contacting the peer. The list was cleared above so that the two slow requests do not count.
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
    // The handshake fails before the request is written, so the Authorization header has not left
    // the client.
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
    // Names under .invalid do not resolve, so a lookup attempt would end in a host-not-found
    // error. The code checked below, ProtocolUnknownError, shows that the request was refused by
    // rule instead.
    bearer.url = QUrl(QStringLiteral("http://api.example.invalid/teams"));
    bearer.setHeader("Authorization", "Bearer secret");
    const TransportError refused = failure(bearer);
    EXPECT_EQ(refused.kind(), TransportErrorKind::Other);
    EXPECT_FALSE(refused.userMessage().contains(QStringLiteral("secret")));
    HttpRequest keyed;
    keyed.url = bearer.url;
    // This request has no Authorization header. The flag marks it as carrying a credential in some
    // other form, and the same rule must then apply.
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

    // Without credentials the redirect is followed to the other origin, and the reply's url is the
    // final address, not the one asked for.
    HttpRequest plain = request("GET", "/away");
    const HttpResponse followed = send(plain);
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.url, elsewhere);

    peer.clearRequests();
    HttpRequest bearer = request("GET", "/away");
    bearer.setHeader("Authorization", "Bearer secret");
    EXPECT_EQ(failure(bearer).kind(), TransportErrorKind::Other);
    EXPECT_EQ(peer.requestCount(), 1); // the bearer never went to the other origin

    // A relative Location stays on the same origin, so the redirect is followed and the bearer is
    // sent again with it.
    HttpRequest near = request("GET", "/near");
    near.setHeader("Authorization", "Bearer secret");
    EXPECT_EQ(send(near).status, 200);
    EXPECT_EQ(peer.lastRequest().bearer(), "secret");

    HttpRequest manual = request("GET", "/away");
    // With redirects off, the 302 itself is the reply, and its Location header is left for the
    // caller to act on.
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
    // 200,000 bytes come against a limit of 100,000. The call fails as a whole; no shortened body
    // is returned.
    capped.maxReplyBytes = 100000;
    const TransportError error = failure(capped);
    EXPECT_EQ(error.userMessage(), QStringLiteral("The server's reply is too large."));

    QTemporaryDir dir;
    HttpRequest download = request("GET", "/big");
    // The limit guards replies held in memory. With saveBodyTo set it does not apply, so all
    // 200,000 bytes arrive despite a limit of 10; `body` stays empty and bodyBytes carries the
    // count.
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
    // Allows one step per 100 ms plus two for the ends. An upload of 350 ms, for example, may
    // report at most 3 + 2 = 5 times.
    EXPECT_LE(steps.size(), elapsed / 100 + 2);
    // Each step must report more than the one before, so the final total is not reported twice.
    for (qsizetype i = 1; i < steps.size(); ++i)
        EXPECT_GT(steps[i].first, steps[i - 1].first);
}

TEST_F(HttpTransfer, NoCookieIsKeptBetweenRequests)
{
    peer.route("GET", "/login", PeerReply::empty(200).withHeader("Set-Cookie", "session=abc; Path=/"));
    // Both requests use the same manager, whose default cookie jar would send the session cookie
    // back with the second one.
    send(request("GET", "/login"));
    send(request("GET", "/teams"));
    EXPECT_FALSE(peer.lastRequest().hasHeader("Cookie"));
}

TEST_F(HttpTransfer, AManagerDeletedMidRequestEndsItAsCancelled)
{
    peer.route("GET", "/slow", PeerReply::stalled());
    auto doomed = std::make_unique<QNetworkAccessManager>();
    HttpRequest r = request("GET", "/slow");
    // Destroys the manager while waitFor() is still waiting on the request. The call has to end by
    // itself, without touching the deleted manager again.
    QTimer::singleShot(100ms, [&] { doomed.reset(); });
    try {
        ombrix::waitFor(sendHttp(*doomed, r));
        ADD_FAILURE() << "the request succeeded";
    } catch (const TransportError &error) {
        EXPECT_EQ(error.kind(), TransportErrorKind::Cancelled);
    }
}

// ---- large bodies, which go on a connection of their own ------------------------------

namespace {

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    // Uses ADD_FAILURE because the ASSERT macros return without a value and so do not compile in a
    // function that returns one. The file is closed, and its buffer written out, when `file` goes
    // out of scope at the return.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

QByteArray patterned(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The first term alone would repeat every 256 bytes, and a misplaced block could look right.
    // The second adds one every 4099 bytes: offset 0 holds 0, while offset 65536 holds 15, so a 64
    // KiB block sent twice or out of place is noticed.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 4099) & 0xff);
    return bytes;
}

// Reads a request's head, answers at once with `reply`, ends its side of the connection
// and keeps reading (and dropping) whatever else comes: a peer that answers before the
// body has arrived.
class EarlyAnswerServer {
public:
    explicit EarlyAnswerServer(QByteArray reply)
        : m_reply(std::move(reply))
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // The vector owns the sockets. It is declared after m_server and so destroyed
                // first, which deletes each socket before the server, its QObject parent, could
                // delete it too.
                m_sockets.emplace_back(socket);
                auto head = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
                    // Reads even after the answer has gone out. Otherwise the socket's buffers
                    // would fill and the sender would block on its body.
                    const QByteArray bytes = socket->readAll();
                    m_received += bytes.size();
                    if (head->contains("\r\n\r\n"))
                        return;
                    *head += bytes;
                    if (head->contains("\r\n\r\n")) {
                        socket->write(m_reply);
                        // shutdown() acts on the raw descriptor and knows nothing of Qt's write
                        // buffer, so the answer has to be flushed to the system first or it could
                        // not be sent any more.
                        socket->flush();
                        ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
                    }
                });
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    qint64 received() const { return m_received; }

private:
    QByteArray m_reply;
    QTcpServer m_server;
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
    qint64 m_received = 0;
};

} // namespace

TEST_F(HttpTransfer, LargeBodiesGoWholeOverPlainAndTrustedTlsWithProgressToTheTotal)
{
    QTemporaryDir dir;
    // The extra 17 bytes keep the size from being a multiple of a round buffer size, so the last
    // read is a short one.
    const QByteArray content = patterned(5 * 1024 * 1024 + 17);
    const QString path = writeFile(dir, QStringLiteral("video.mp4"), content);
    const test::TrustedTestAuthority trusted;
    HostedAPIPeer tls(HostedAPIPeer::Transport::TestAuthorityTls);
    ASSERT_TRUE(tls.isListening());
    // The same two uploads and the same checks run over plain http and over TLS, so the two paths
    // cannot drift apart unnoticed.
    for (HostedAPIPeer *server : { &peer, &tls }) {
        server->route("PUT", "/storage/**", PeerReply::json(200, QJsonObject { { "Key", "a/video.mp4" } }));
        server->route("PATCH", "/chunk", PeerReply::empty(204).withHeader("Upload-Offset", "2097152"));
        const QString scheme = server->baseURL().scheme();

        HttpRequest file;
        file.method = "PUT";
        // The escapes must reach the server unchanged. Decoding the query on the way would turn
        // %2B into a plus sign, which many servers read as a blank.
        file.url = server->url(QStringLiteral("/storage/v1/object/a%20b/video.mp4?token=t%2B1"));
        file.setHeader("Content-Type", "video/mp4");
        file.setHeader("Authorization", "Bearer secret");
        file.setHeader("Content-Length", "1"); // the helper writes the true one
        file.body = HttpBody::file(path);
        QList<qint64> sent;
        file.uploadProgress = [&](qint64 done, qint64 total) {
            EXPECT_EQ(total, content.size());
            sent.append(done);
        };
        const HttpResponse stored = send(file);
        EXPECT_EQ(stored.status, 200) << scheme.toStdString();
        EXPECT_EQ(stored.header("content-type"), "application/json");
        EXPECT_EQ(stored.body, R"({"Key":"a/video.mp4"})");
        EXPECT_EQ(stored.bodyBytes, stored.body.size());
        EXPECT_EQ(stored.url, file.url);
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_EQ(sent.last(), content.size());

        HttpRequest bytes;
        bytes.method = "PATCH";
        bytes.url = server->url(QStringLiteral("/chunk"));
        bytes.setHeader("Upload-Offset", "0");
        // 2 * 1024 * 1024 is 2,097,152, the offset that the peer's reply names.
        bytes.body = HttpBody::bytes(content.left(2 * 1024 * 1024));
        const HttpResponse chunk = send(bytes);
        EXPECT_EQ(chunk.status, 204);
        EXPECT_EQ(chunk.header("Upload-Offset"), "2097152");
        EXPECT_TRUE(chunk.body.isEmpty());

        const QList<test::PeerRequest> seen = server->requests();
        // Exactly two requests per server means that neither upload was quietly sent a second
        // time.
        ASSERT_EQ(seen.size(), 2) << scheme.toStdString();
        EXPECT_EQ(seen[0].method, "PUT");
        EXPECT_EQ(seen[0].path, "/storage/v1/object/a%20b/video.mp4");
        EXPECT_EQ(seen[0].query, "token=t%2B1");
        EXPECT_EQ(seen[0].header("Host"), QStringLiteral("127.0.0.1:%1").arg(server->port()).toUtf8());
        EXPECT_EQ(seen[0].header("Content-Length"), QByteArray::number(content.size()));
        EXPECT_EQ(seen[0].header("Content-Type"), "video/mp4");
        EXPECT_EQ(seen[0].bearer(), "secret");
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both multi-megabyte arrays on
        // a mismatch.
        EXPECT_TRUE(seen[0].body == content) << "the file arrived changed";
        EXPECT_EQ(seen[1].header("Upload-Offset"), "0");
        EXPECT_TRUE(seen[1].body == content.left(2 * 1024 * 1024));
    }

    // A certificate no one vouches for stops the upload before a byte of it goes.
    HostedAPIPeer untrusted(HostedAPIPeer::Transport::SelfSignedTls);
    HttpRequest refused;
    refused.method = "PUT";
    refused.url = untrusted.url(QStringLiteral("/storage/v1/object/x"));
    refused.body = HttpBody::file(path);
    EXPECT_EQ(failure(refused).kind(), TransportErrorKind::Tls);
    EXPECT_EQ(untrusted.requestCount(), 0);
}

TEST_F(HttpTransfer, RepliesToLargeBodiesAreReadByTheirFraming)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("body.bin"), patterned(1536 * 1024));
    PeerReply chunked;
    // Chunk sizes are hexadecimal: 5 for "hello", 1 with an extension for the blank, and B, which
    // is 11, for "from chunks". The zero chunk ends the body, and the trailer after it must not
    // become part of the text. The result has 5 + 1 + 11 = 17 characters.
    chunked.raw = "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\nX-Trace: c\r\n\r\n"
                  "5\r\nhello\r\n1;ext=1\r\n \r\nB\r\nfrom chunks\r\n0\r\nX-Trailer: t\r\n\r\n";
    PeerReply interim;
    // A 100 is an interim reply. The reader must skip it and go on to the final status line, or it
    // would return 100 with no body.
    interim.raw = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    PeerReply untilClose;
    // Neither a length nor chunks are given, so the body ends where the connection does.
    untilClose.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nall of it until the close";
    PeerReply garbled;
    garbled.raw = "HTTP/1.1 2xx Fine\r\n\r\n";
    PeerReply badChunk;
    // "zz" is no hexadecimal number. The 200 before it does not save the reply: a body with broken
    // framing is an error, not a shortened success.
    badChunk.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nno\r\n0\r\n\r\n";
    const struct {
        const char *path;
        PeerReply reply;
        int status; // 0: a transport error of kind Other
        QByteArray body;
    } cases[] = {
        { "/chunked", chunked, 201, "hello from chunks" },
        { "/interim", interim, 200, "ok" },
        { "/until-close", untilClose, 200, "all of it until the close" },
        { "/too-large", PeerReply::text(413, "too large"), 413, "too large" },
        { "/boom", PeerReply::detail(500, QStringLiteral("boom")), 500, R"({"detail":"boom"})" },
        { "/unavailable", PeerReply::empty(503), 503, "" },
        { "/garbled", garbled, 0, "" },
        { "/bad-chunk", badChunk, 0, "" },
    };
    for (const auto &c : cases) {
        peer.route("POST", QString::fromUtf8(c.path), c.reply);
        HttpRequest r = request("POST", QString::fromUtf8(c.path));
        r.body = HttpBody::file(path);
        // Bounds each row, so a reader that misjudges where a reply ends fails by time-out instead
        // of hanging the test.
        r.transferTimeout = 5s;
        if (QByteArray(c.path) == "/until-close")
            r.setHeader("Connection", "close"); // the peer then closes after its reply
        if (c.status == 0) {
            const TransportError error = failure(r);
            EXPECT_EQ(error.kind(), TransportErrorKind::Other) << c.path;
            continue;
        }
        const HttpResponse response = send(r);
        EXPECT_EQ(response.status, c.status) << c.path;
        EXPECT_EQ(response.body, c.body) << c.path;
    }
    // The last row's reply was malformed, yet its request body had still arrived whole at
    // 1,572,864 bytes.
    EXPECT_EQ(peer.requests().last().body.size(), 1536 * 1024);

    // The reply cap and a reply saved to a file hold here too.
    peer.route("POST", "/big", PeerReply::text(200, QByteArray(300000, 'r')));
    HttpRequest capped = request("POST", "/big");
    capped.body = HttpBody::file(path);
    capped.maxReplyBytes = 1000;
    EXPECT_EQ(failure(capped).userMessage(), QStringLiteral("The server's reply is too large."));
    HttpRequest saved = request("POST", "/big");
    saved.body = HttpBody::file(path);
    // Same limit as the request before, but this reply goes to a file, so all 300,000 bytes are
    // taken.
    saved.maxReplyBytes = 1000;
    saved.saveBodyTo = dir.filePath(QStringLiteral("reply.partial"));
    qint64 received = 0;
    saved.downloadProgress = [&](qint64 done, qint64) { received = done; };
    const HttpResponse onDisk = send(saved);
    EXPECT_EQ(onDisk.bodyBytes, 300000);
    EXPECT_TRUE(onDisk.body.isEmpty());
    EXPECT_EQ(received, 300000);
    EXPECT_EQ(QFileInfo(saved.saveBodyTo).size(), 300000);
}

TEST_F(HttpTransfer, ALargeUploadEndsCancelledTimedOutOrBrokenWhenItsPeerStops)
{
    QTemporaryDir dir;
    // Much larger than the points at which the faults below strike, 256 KiB and 2 MiB, so plenty
    // of the body is still unsent when the peer stops.
    const QByteArray content = patterned(24 * 1024 * 1024);
    const QString path = writeFile(dir, QStringLiteral("video.mp4"), content);
    test::StoragePeer storage;
    ASSERT_TRUE(storage.isListening());
    const auto upload = [&](const QString &name) {
        HttpRequest r;
        r.method = "PUT";
        r.url = storage.url(QStringLiteral("/storage/v1/object/upload/sign/kova-exports/") + name);
        r.setHeader("Content-Type", "video/mp4");
        r.body = HttpBody::file(path);
        r.transferTimeout = 10s;
        return r;
    };

    // A stop mid-body, from another thread: cancelled, and the peer sees the close.
    storage.addFault({ .method = "PUT", .stallAfterBodyBytes = 256 * 1024 });
    {
        std::stop_source source;
        std::atomic<bool> stalled { false };
        QTimer watch;
        // The peer's state is looked at on the test's thread, while failure() waits. Only the
        // atomic flag crosses to the other thread, which then asks for the stop once the body has
        // really stalled.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!storage.requests().isEmpty() && storage.requests().last().receivedBytes >= 256 * 1024)
                stalled = true;
        });
        watch.start(5);
        std::thread other([&] {
            while (!stalled)
                std::this_thread::sleep_for(5ms);
            source.request_stop();
        });
        const TransportError error = failure(upload(QStringLiteral("a.mp4")), source.get_token());
        other.join();
        EXPECT_EQ(error.kind(), TransportErrorKind::Cancelled);
    }
    // The client's call can end before the peer has noticed the close, so the count is waited for
    // and not read at once.
    EXPECT_TRUE(storage.waitUntil([&] { return storage.connectionsClosedByClient() == 1; }))
        << storage.connectionsClosedByClient();
    ASSERT_EQ(storage.requests().size(), 1);
    EXPECT_TRUE(storage.requests().last().closedBeforeAnswer);
    EXPECT_FALSE(storage.requests().last().complete);

    // A peer that stops reading: timed out once nothing has moved for the time-out.
    storage.addFault({ .method = "PUT", .stallAfterBodyBytes = 2 * 1024 * 1024 });
    HttpRequest stalled = upload(QStringLiteral("b.mp4"));
    // Replaces the helper's ten seconds. The server has taken 2 MiB by the time it stalls, so the
    // time-out is measured from the last movement and not switched off by earlier progress.
    stalled.transferTimeout = 400ms;
    EXPECT_EQ(failure(stalled).kind(), TransportErrorKind::TimedOut);

    // A peer that closes mid-body without an answer: unreachable, sent once.
    storage.addFault({ .method = "PUT", .dropAfterBodyBytes = 2 * 1024 * 1024 });
    // Compared as a difference, so a silent second attempt would appear as two more requests
    // instead of one. Part of the body had already gone out, and the caller is left to decide
    // about sending it again.
    const qsizetype before = storage.requests().size();
    EXPECT_EQ(failure(upload(QStringLiteral("c.mp4"))).kind(), TransportErrorKind::Unreachable);
    EXPECT_EQ(storage.requests().size(), before + 1);

    // And the storage keeps what a whole upload sent.
    EXPECT_EQ(send(upload(QStringLiteral("d.mp4"))).status, 200);
    // Size and digest are both checked: the size catches a missing tail, the digest a changed or
    // misplaced byte.
    const std::optional<test::StoragePeer::StoredObject> stored
        = storage.object(QStringLiteral("/storage/v1/object/upload/sign/kova-exports/d.mp4"));
    ASSERT_TRUE(stored.has_value()) << "the object was not stored";
    EXPECT_EQ(stored->size, content.size());
    EXPECT_EQ(stored->sha256, QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());

    // A peer that answers before it has read the body: its answer is the reply.
    EarlyAnswerServer early("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 8\r\nConnection: close\r\n\r\ntoo big!");
    // The client is still writing its 24 MiB when the answer comes and the peer ends its side. It
    // has to notice the reply and return it, not go on to report a broken connection.
    HttpRequest refused = upload(QStringLiteral("e.mp4"));
    refused.url = early.url(QStringLiteral("/upload"));
    const HttpResponse answer = send(refused);
    EXPECT_EQ(answer.status, 413);
    EXPECT_EQ(answer.body, "too big!");
}

// A file that is cut shorter while it is being sent ends the upload as unreadable once
// the bytes it still holds are sent: the peer receives a true beginning of the file and
// never bytes that are not the file's.
TEST_F(HttpTransfer, AFileCutShorterWhileItIsSentEndsTheUploadWithOnlyItsBytesSent)
{
    QTemporaryDir dir;
    const QByteArray content = patterned(64 * 1024 * 1024);
    const QString path = writeFile(dir, QStringLiteral("video.mp4"), content);
    // The cut leaves more in the file than the first megabyte that triggers it, and far less than
    // the 64 MiB announced.
    const qint64 cutTo = 2 * 1024 * 1024;
    // The peer reads the request until the client ends the connection, and cuts the file
    // once a megabyte of it has arrived (the socket's buffers hold far less than the rest).
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    // The port is left at zero, so bind() picks a free one and getsockname() below reads it back
    // for the URL. Listening starts before the thread does, so the client can connect even if
    // accept() has not been called yet.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t addressSize = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &addressSize), 0);
    QByteArray received;
    std::thread peerThread([&] {
        const int connection = ::accept(listener, nullptr, nullptr);
        std::vector<char> piece(64 * 1024);
        bool cut = false;
        // Ends on 0, when the client closes in order, and on a negative result, when the
        // connection is reset. Either may follow from the client giving up.
        for (ssize_t n; (n = ::recv(connection, piece.data(), piece.size(), 0)) > 0;) {
            received.append(piece.data(), n);
            // `cut` makes the truncation happen once. `received` counts the request head as well
            // as the body.
            if (!cut && received.size() > 1024 * 1024) {
                cut = true;
                EXPECT_EQ(::truncate(path.toLocal8Bit().constData(), cutTo), 0);
            }
        }
        ::close(connection);
    });
    HttpRequest r;
    r.method = "PUT";
    r.url = QUrl(QStringLiteral("http://127.0.0.1:%1/upload").arg(ntohs(address.sin_port)));
    r.body = HttpBody::file(path);
    const TransportError error = failure(r);
    // `received` is filled by the peer's thread without a lock, so it may be read only after this
    // join.
    peerThread.join();
    ::close(listener);
    EXPECT_EQ(error.userMessage(), QStringLiteral("The file to upload couldn't be read."));
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    ASSERT_GT(headEnd, 0);
    // The length was announced from the size before the cut. The peer can therefore tell that the
    // body is incomplete instead of taking the shortened file for the whole.
    EXPECT_TRUE(received.left(headEnd).contains("Content-Length: " + QByteArray::number(content.size())));
    // What arrived before the cut, at least; the connection's reset may drop what the
    // peer had not read yet.
    const QByteArray body = received.mid(headEnd + 4);
    EXPECT_GE(body.size(), 1024 * 1024 - headEnd);
    EXPECT_LT(body.size(), content.size());
    // Compares what arrived with the same number of bytes from the original, so padding with zeros
    // or stale buffer contents would fail.
    EXPECT_TRUE(body == content.left(body.size())) << "bytes that are not the file's were sent";
}

TEST_F(HttpTransfer, ARedirectedLargeUploadIsSentAgainOnlyWhereItMayGo)
{
    QTemporaryDir dir;
    const QByteArray content = patterned(2 * 1024 * 1024);
    const QString path = writeFile(dir, QStringLiteral("video.mp4"), content);
    // 307 and 308 keep the method and the body, while 303 turns the follow-up into a GET without
    // one. The routes answer just for the expected method, so a wrong one would not reach "stored"
    // or "done".
    peer.route("PUT", "/old", PeerReply::empty(307).withHeader("Location", "/new"));
    peer.route("POST", "/form", PeerReply::empty(303).withHeader("Location", "/done"));
    const QUrl elsewhere(QStringLiteral("http://localhost:%1/new").arg(peer.port()));
    peer.route("PUT", "/away", PeerReply::empty(308).withHeader("Location", elsewhere.toEncoded()));
    peer.route("PUT", "/new", PeerReply::text(200, "stored"));
    peer.route("GET", "/done", PeerReply::text(200, "done"));

    HttpRequest moved = request("PUT", "/old");
    moved.body = HttpBody::file(path);
    const HttpResponse stored = send(moved);
    EXPECT_EQ(stored.status, 200);
    EXPECT_EQ(stored.body, "stored");
    EXPECT_EQ(stored.url.path(), QStringLiteral("/new"));
    ASSERT_EQ(peer.requests().size(), 2);
    // The second request needs the whole file again, so the body has to be read from its beginning
    // and not from where the first sending left off.
    EXPECT_TRUE(peer.requests().last().body == content);

    peer.clearRequests();
    HttpRequest form = request("POST", "/form");
    form.body = HttpBody::file(path);
    // The body "done" comes from the GET route, so the redirect changed the method, and the 2 MiB
    // were sent to the form address alone.
    EXPECT_EQ(send(form).body, "done");
    ASSERT_EQ(peer.requests().size(), 2);
    EXPECT_EQ(peer.requests().last().method, "GET");
    EXPECT_TRUE(peer.requests().last().body.isEmpty());

    // A bearer never follows to another origin; without redirects the 3xx is the reply.
    peer.clearRequests();
    HttpRequest bearer = request("PUT", "/away");
    bearer.body = HttpBody::file(path);
    bearer.setHeader("Authorization", "Bearer secret");
    EXPECT_EQ(failure(bearer).kind(), TransportErrorKind::Other);
    // One request: the peer saw the original upload, and nothing arrived under the other host
    // name, though it leads to the same server.
    EXPECT_EQ(peer.requestCount(), 1);
    HttpRequest manual = request("PUT", "/old");
    manual.body = HttpBody::file(path);
    manual.redirects = HttpRedirects::None;
    EXPECT_EQ(send(manual).status, 307);
}

TEST_F(HttpTransfer, ALargeUploadWithAHeaderThatCouldEndItsLineSendsNothing)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("video.mp4"), patterned(1024 * 1024));
    // The rows are a line break with a whole second header behind it, a bare line feed, a blank in
    // the name and a colon in the name. Written out as they stand, these would change how the
    // server splits the head into headers.
    for (const auto &[name, value] : { std::pair<QByteArray, QByteArray> { "X-Name", "a\r\nX-Injected: 1" },
             { "X-Name", "a\nb" }, { "X Name", "a" }, { "X-Name:", "a" } }) {
        HttpRequest r = request("PUT", "/storage/v1/object/x");
        r.body = HttpBody::file(path);
        // Appended to the list directly, so the check is made on what the request holds when it is
        // sent and does not depend on setHeader().
        r.headers.append({ name, value });
        EXPECT_EQ(failure(r).kind(), TransportErrorKind::Other) << name.constData();
    }
    HttpRequest missing = request("PUT", "/storage/v1/object/x");
    missing.body = HttpBody::file(dir.filePath(QStringLiteral("gone.mp4")));
    EXPECT_EQ(failure(missing).userMessage(), QStringLiteral("The file to upload couldn't be read."));
    // Covers all four header rows and the missing file: none of them got as far as sending a
    // request.
    EXPECT_EQ(peer.requestCount(), 0);
}

TEST_F(HttpTransfer, LargeUploadsToOneServerShareAConnectionWhileItStaysOpen)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("chunk.bin"), patterned(2 * 1024 * 1024));
    test::StoragePeer storage;
    const auto put = [&](const QString &name) {
        HttpRequest r;
        r.method = "PUT";
        r.url = storage.url(QStringLiteral("/storage/v1/object/") + name);
        r.setHeader("Content-Type", "application/octet-stream");
        r.body = HttpBody::file(path);
        // Waits for the reply before returning, so the three uploads run one after another and can
        // take turns on one connection.
        return send(r).status;
    };
    EXPECT_EQ(put(QStringLiteral("a")), 200);
    EXPECT_EQ(put(QStringLiteral("b")), 200);
    EXPECT_EQ(put(QStringLiteral("c")), 200);
    EXPECT_EQ(storage.connectionsOpened(), 1);
    EXPECT_EQ(storage.objects().size(), 3);

    // A server that closes a connection it left open: the next upload opens a new one.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // Declared after `server`, so the sockets are deleted before it and are not deleted a second
    // time as its children.
    std::vector<std::unique_ptr<QTcpSocket>> accepted;
    int answered = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            accepted.emplace_back(socket);
            auto received = std::make_shared<qint64>(0);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket, received] {
                *received += socket->readAll().size();
                // Setting the count to minus 2^40 marks the request as answered: further bytes on
                // this connection cannot bring it back to the threshold and cause a second reply.
                if (*received >= 2 * 1024 * 1024) { // the head and the whole body
                    *received = -(1LL << 40);
                    ++answered;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                    // The reply does not announce the close, so the client has reason to keep the
                    // connection for later. Passing `socket` as the context drops the timer if the
                    // socket is deleted first.
                    QTimer::singleShot(20ms, socket, [socket] { socket->disconnectFromHost(); });
                }
            });
        }
    });
    HttpRequest first;
    first.method = "PUT";
    first.url = QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(server.serverPort()));
    first.body = HttpBody::file(path);
    EXPECT_EQ(send(first).body, "ok");
    QEventLoop settle;
    QTimer::singleShot(150ms, &settle, &QEventLoop::quit);
    // Runs the event loop for 150 ms, long enough for the close, due 20 ms after the reply, to
    // take place and reach the client before the next upload.
    settle.exec();
    EXPECT_EQ(send(first).body, "ok");
    EXPECT_EQ(answered, 2);
    // Two answers on two connections: the second upload did not fail on the closed one, and its
    // body arrived in full on the new one.
    EXPECT_EQ(accepted.size(), size_t(2));
}

TEST_F(HttpTransfer, PartsBodiesSendTheirBytesAndFileRangesInOrderOrNothingWhenAFileFallsShort)
{
    QTemporaryDir dir;
    const QByteArray video = patterned(3 * 1024 * 1024 + 5);
    const QString videoPath = writeFile(dir, QStringLiteral("video.mp4"), video);
    const QString emptyPath = writeFile(dir, QStringLiteral("empty.bin"), QByteArray());
    using Segment = HttpBody::Segment;
    // Covers the edges of a parts body: a range of 1 MiB plus one byte from inside the file, empty
    // bytes, an empty file, the whole file by default, and its last three bytes. The same file
    // appears three times, so each part must be read from its own offset.
    const HttpBody body = HttpBody::parts({ Segment::bytes("--head\r\n"), Segment::fileRange(videoPath, 1000, 1048577),
        Segment::bytes(QByteArray()), Segment::fileRange(emptyPath), Segment::fileRange(videoPath),
        Segment::fileRange(videoPath, video.size() - 3, 3), Segment::bytes("\r\n--tail--\r\n") });
    // Built in memory as the reference: 8 + 1,048,577 + 3,145,733 + 3 + 12 = 4,194,333 bytes. The
    // two empty parts add nothing.
    const QByteArray expected
        = "--head\r\n" + video.mid(1000, 1048577) + video + video.right(3) + QByteArray("\r\n--tail--\r\n");

    // Sent twice on one kept connection, each time from the first part.
    test::StoragePeer storage;
    for (int round = 0; round < 2; ++round) {
        HttpRequest r;
        r.method = "PUT";
        r.url = storage.url(QStringLiteral("/storage/v1/object/round%1").arg(round));
        r.setHeader("Content-Type", "application/octet-stream");
        // Both rounds use the same body object, so sending must not use it up or leave a read
        // position behind in it.
        r.body = body;
        qint64 last = 0;
        r.uploadProgress = [&](qint64 done, qint64 total) {
            // The total covers all the parts together, not the part that is being sent at the
            // time.
            EXPECT_EQ(total, expected.size());
            last = done;
        };
        EXPECT_EQ(send(r).status, 200);
        EXPECT_EQ(last, expected.size());
    }
    ASSERT_EQ(storage.requests().size(), 2);
    for (const auto &seen : storage.requests()) {
        EXPECT_EQ(seen.header("Content-Length"), QByteArray::number(expected.size()));
        EXPECT_EQ(seen.sha256, QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex())
            << "the parts arrived changed";
    }
    EXPECT_EQ(storage.connectionsOpened(), 1);

    // A range the file does not hold, a missing file, or a parts body to an address
    // that is not http: nothing reaches the peer.
    const struct {
        const char *what;
        Segment segment;
    } refused[] = {
        { "range beyond the end", Segment::fileRange(videoPath, video.size() - 3, 4) },
        { "offset beyond the end", Segment::fileRange(videoPath, video.size() + 1) },
        { "negative offset", Segment::fileRange(videoPath, -1, 10) },
        { "missing file", Segment::fileRange(dir.filePath(QStringLiteral("gone.mp4"))) },
    };
    for (const auto &c : refused) {
        HttpRequest r;
        r.method = "PUT";
        r.url = storage.url(QStringLiteral("/storage/v1/object/refused"));
        // The first part is fine on its own. It must still not go out, so every part has to be
        // checked before the first byte is written.
        r.body = HttpBody::parts({ Segment::bytes("head"), c.segment });
        const TransportError error = failure(r);
        EXPECT_EQ(error.userMessage(), QStringLiteral("The file to upload couldn't be read.")) << c.what;
    }
    // Still the two requests of the rounds above: none of the refused bodies reached the server.
    EXPECT_EQ(storage.requests().size(), 2);
    HttpRequest local;
    local.method = "PUT";
    local.url = QUrl::fromLocalFile(dir.filePath(QStringLiteral("out.bin")));
    local.body = body;
    EXPECT_EQ(failure(local).kind(), TransportErrorKind::Other);
    // A file address must not be treated as a place to write to, so no output file may appear.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("out.bin"))));
}

// A series: each reply goes to `next` on the uploads' thread, the request it returns
// follows on the same connection, and the reply it declines ends the series.
TEST_F(HttpTransfer, ASeriesSendsEachNextRequestFromTheUploadThreadUntilOneIsDeclined)
{
    QTemporaryDir dir;
    // The extra 7 bytes keep the range borders away from round offsets, so a range read from a
    // rounded position would give another digest.
    constexpr qint64 kRange = 1024 * 1024 + 7;
    const QByteArray content = patterned(3 * kRange);
    const QString path = writeFile(dir, QStringLiteral("video.mp4"), content);
    test::StoragePeer storage;
    storage.handler = [](const test::StoragePeer::Request &seen) -> std::optional<test::StoragePeer::Reply> {
        // Answers with the last part of the path: a request for /series/2 gets the body "2", which
        // ties each reply to its request.
        return test::StoragePeer::Reply { 200, {}, seen.path.section(QLatin1Char('/'), -1).toUtf8() };
    };
    const auto range = [&](int index) {
        HttpRequest r;
        r.method = "PATCH";
        r.url = storage.url(QStringLiteral("/series/%1").arg(index));
        r.credentialed = true;
        // Range 1, for example, starts at 1,048,583 and has the same length. The ranges meet
        // without a gap or an overlap.
        r.body = HttpBody::fileRange(path, index * kRange, kRange);
        return r;
    };

    // Three ranges, each sent as soon as the one before is answered.
    std::atomic<int> offThread { 0 };
    QList<QByteArray> answers; // written on the uploads' thread, read once the series ended
    QList<std::pair<qint64, qint64>> progress;
    HttpRequest first = range(0);
    first.uploadProgress = [&](qint64 done, qint64 total) { progress.append({ done, total }); };
    HttpSeries series;
    // The size of the whole series. Progress is then reported against this total and runs on from
    // one request to the next instead of starting again at zero.
    series.expectedBytes = 3 * kRange;
    series.next = [&](const HttpRequest &sent, const HttpResponse &reply) -> std::optional<HttpRequest> {
        // Counts the calls made away from the application's main thread; three calls and a count
        // of three mean that all were.
        offThread += QThread::currentThread() != qApp->thread() ? 1 : 0;
        answers.append(reply.body);
        // The index is taken from the request that was just answered, so the callback needs no
        // counter of its own.
        const int index = sent.url.path().section(QLatin1Char('/'), -1).toInt();
        if (index == 2)
            return std::nullopt;
        return range(index + 1);
    };
    const HttpSeriesEnd end = ombrix::waitFor(sendHttpSeries(network, first, series));
    // The end of a series holds its last request together with the reply to it, which are the ones
    // `next` declined to follow.
    EXPECT_EQ(end.response.body, "2");
    EXPECT_EQ(end.request.url.path(), QStringLiteral("/series/2"));
    EXPECT_EQ(answers, (QList<QByteArray> { "0", "1", "2" }));
    EXPECT_EQ(offThread.load(), 3);
    ASSERT_EQ(storage.requests().size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(storage.requests()[i].sha256,
            QCryptographicHash::hash(content.mid(i * kRange, kRange), QCryptographicHash::Sha256).toHex());
    }
    EXPECT_EQ(storage.connectionsOpened(), 1);
    ASSERT_FALSE(progress.isEmpty());
    for (qsizetype i = 0; i < progress.size(); ++i) {
        // Besides the constant total, the amount done must rise at every step, also where one
        // request ends and the next begins.
        EXPECT_EQ(progress[i].second, 3 * kRange);
        if (i > 0) {
            EXPECT_GT(progress[i].first, progress[i - 1].first);
        }
    }
    EXPECT_EQ(progress.last().first, 3 * kRange);

    // Ends of a series after its first request: what `next` throws, a next request the
    // connection may not carry (sent nowhere), and a stop asked for in `next` (the
    // request it returned is not sent, and `next` is not called again).
    std::stop_source stopping;
    // The stop row has to stay last. All the rows pass a token of the same `stopping` source, and
    // a stop cannot be taken back, so rows after it would be cancelled before their first request.
    const struct {
        const char *what;
        std::function<std::optional<HttpRequest>()> next;
        const char *error; // "transport" or "runtime"
        TransportErrorKind kind;
    } endings[] = {
        { "next throws", []() -> std::optional<HttpRequest> { throw std::runtime_error("no"); }, "runtime",
            TransportErrorKind::Other },
        { "a small body",
            [&]() -> std::optional<HttpRequest> {
                HttpRequest small = range(1);
                // The address and method are those of a valid next request; the tiny body alone is
                // what makes it unfit for the connection used for large bodies.
                small.body = HttpBody::bytes("tiny");
                return small;
            },
            "transport", TransportErrorKind::Other },
        { "credentials to plain http elsewhere",
            [&]() -> std::optional<HttpRequest> {
                HttpRequest away = range(1);
                // range() marks the request as credentialed, so the rule about plain http applies
                // to every request of a series and not just to the first.
                away.url = QUrl(QStringLiteral("http://example.com/series/1"));
                return away;
            },
            "transport", TransportErrorKind::Other },
        { "a stop",
            [&]() -> std::optional<HttpRequest> {
                stopping.request_stop();
                return range(1);
            },
            "transport", TransportErrorKind::Cancelled },
    };
    for (const auto &c : endings) {
        SCOPED_TRACE(c.what);
        const qsizetype before = storage.requests().size();
        int calls = 0;
        HttpSeries ending;
        ending.next = [&](const HttpRequest &, const HttpResponse &) {
            ++calls;
            return c.next();
        };
        try {
            ombrix::waitFor(sendHttpSeries(network, range(0), ending, stopping.get_token()));
            ADD_FAILURE() << "the series did not fail";
        } catch (const TransportError &error) {
            EXPECT_STREQ(c.error, "transport");
            // The kind is compared only on this path. For the row that throws a runtime_error the
            // column is a filler.
            EXPECT_EQ(error.kind(), c.kind);
        } catch (const std::runtime_error &) {
            EXPECT_STREQ(c.error, "runtime");
        }
        // One call and one request per row: after the failure `next` is not asked again, and the
        // request it had returned goes nowhere.
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(storage.requests().size(), before + 1) << "only the first request was sent";
    }
}

namespace {

// A peer that answers a request of a pipelined series only once the head of the next
// one has arrived behind it (the last one once its body is in): a client that waited
// for each reply before it sent the next would never be answered. `answer` gives the
// reply to the request for /series/<index> on connection `connection` (0 first) and
// whether the peer closes the connection after it.
class PipelinePeer {
public:
    // One entry per request head received, in order of arrival. `whole` becomes true when the
    // announced body is complete, so an entry without it stands for a request that was cut off.
    struct Seen {
        int connection = 0;
        int index = 0;
        QByteArray body;
        bool whole = false;
    };
    std::function<std::pair<QByteArray, bool>(int connection, int index)> answer;
    // The last request has nothing behind it to release its reply, so the peer must know its
    // index. A value that is too high would leave that request unanswered.
    int last = 0; // the index of the series' last request
    QList<Seen> seen;

    PipelinePeer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                const int connection = m_connections++;
                // Each connection has its own parsing state, shared with the handler that is
                // connected below and freed along with it.
                auto state = std::make_shared<State>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                    [this, socket, connection, state] { read(*socket, connection, *state); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl url(int index) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/series/%2").arg(m_server.serverPort()).arg(index));
    }
    int connections() const { return m_connections; }

private:
    struct State {
        QByteArray pending;
        qint64 bodyLeft = -1; // -1: reading a head
        // Positions and not pointers, because `seen` grows while requests wait and may move its
        // elements. Entries are not removed, so a position stays valid.
        QList<qsizetype> unanswered; // into `seen`
        bool closed = false;
    };

    // Parses what has arrived on one connection and then sends the replies that have become due.
    // One call may bring the end of one body, the next head and part of its body, so the loop
    // switches between head and body until the bytes run out; the remainder waits in `pending`.
    void read(QTcpSocket &socket, int connection, State &state)
    {
        state.pending += socket.readAll();
        for (;;) {
            if (state.bodyLeft < 0) {
                const qsizetype end = state.pending.indexOf("\r\n\r\n");
                if (end < 0)
                    break;
                const QByteArray head = state.pending.left(end);
                state.pending.remove(0, end + 4);
                // For "PATCH /series/2 HTTP/1.1" this cuts out "/series/2", from whose last part
                // the index 2 is taken below.
                const QByteArray path = head.mid(head.indexOf(' ') + 1).split(' ').first();
                const qsizetype length = head.toLower().indexOf("content-length: ");
                // 16 is the length of "content-length: ". The search runs on a lower-case copy,
                // but the position also fits the original because both have the same length.
                state.bodyLeft = head.mid(length + 16).split('\r').first().toLongLong();
                seen.append({ connection, path.split('/').last().toInt(), {}, false });
                state.unanswered.append(seen.size() - 1);
            }
            // While a body is being read, its request is the last in the queue: it was added with
            // its head and cannot be answered before it is whole.
            Seen &current = seen[state.unanswered.last()];
            // Takes no more than this body still needs; anything beyond it belongs to the next
            // request's head.
            const qint64 n = std::min<qint64>(state.bodyLeft, state.pending.size());
            current.body += state.pending.left(n);
            state.pending.remove(0, n);
            state.bodyLeft -= n;
            if (state.bodyLeft > 0)
                break;
            current.whole = true;
            state.bodyLeft = -1;
        }
        // Answers every request with another behind it, and the last one when whole.
        while (!state.closed && !state.unanswered.isEmpty()) {
            // Replies go out strictly from the front of the queue, as HTTP/1.1 requires on one
            // connection. For a request to count as followed, the head of the next is enough; that
            // one's body may still be on its way.
            const Seen &first = seen[state.unanswered.first()];
            const bool followed = state.unanswered.size() > 1;
            if (!(first.whole && (followed || first.index == last)))
                break;
            state.unanswered.removeFirst();
            const auto [reply, close] = answer(connection, first.index);
            socket.write(reply);
            if (close) {
                state.closed = true;
                // disconnectFromHost() sends what is still buffered before it closes, so the reply
                // just written goes out. `closed` keeps the request behind it from being answered
                // here.
                socket.disconnectFromHost();
            }
        }
    }

    QTcpServer m_server;
    int m_connections = 0;
};

// A 204 has no body, so the head alone ends the reply and the next one may follow directly.
// X-Index lets the test check which request a reply belongs to.
QByteArray reply204(int index, bool close = false)
{
    return "HTTP/1.1 204 No Content\r\nX-Index: " + QByteArray::number(index) + (close ? "\r\nConnection: close" : "")
        + "\r\n\r\n";
}

} // namespace

// A pipelined series writes each next request behind the body of the one before, before
// that one is answered, and reads the replies in order. A reply the series declines ends
// it, the request written ahead unanswered and its connection dropped; a reply that closes
// its connection sends the request written ahead again on a fresh one.
TEST_F(HttpTransfer, APipelinedSeriesWritesEachNextRequestBeforeTheReplyOfTheOneBefore)
{
    QTemporaryDir dir;
    constexpr qint64 kRange = 2 * 1024 * 1024 + 11;
    constexpr int kRanges = 4;
    const QByteArray content = patterned(kRanges * kRange);
    const QString path = writeFile(dir, QStringLiteral("video.mp4"), content);
    const struct {
        const char *what;
        std::function<std::pair<QByteArray, bool>(int connection, int index)> answer;
        // The refusal at index 1 ends its series there with 409, whereas the close at index 1 does
        // not end anything: the series runs on to index 3 over a second connection.
        int endsAt; // the request whose reply ends the series
        int endStatus;
        int connections;
    } cases[] = {
        { "every reply taken",
            [](int, int index) {
                return std::pair { reply204(index), false };
            },
            kRanges - 1, 204, 1 },
        { "the second refused",
            [](int, int index) {
                return std::pair { index == 1 ? QByteArray("HTTP/1.1 409 Conflict\r\nContent-Length: 2\r\n\r\nno")
                                              : reply204(index),
                    false };
            },
            1, 409, 1 },
        { "the second closes its connection",
            [](int, int index) {
                return std::pair { reply204(index, index == 1), index == 1 };
            },
            kRanges - 1, 204, 2 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PipelinePeer peer;
        peer.answer = c.answer;
        // Set to the planned last request, index 3, in the refusal case too, though the series
        // ends before reaching it.
        peer.last = kRanges - 1;
        const auto range = [&](int index) {
            HttpRequest r;
            r.method = "PATCH";
            r.url = peer.url(index);
            r.credentialed = true;
            r.transferTimeout = 60s;
            r.body = HttpBody::fileRange(path, index * kRange, kRange);
            return r;
        };
        QList<int> answered; // on the uploads' thread, read once the series ended
        QList<int> askedAhead;
        HttpSeries series;
        series.expectedBytes = kRanges * kRange;
        series.next = [&](const HttpRequest &sent, const HttpResponse &reply) -> std::optional<HttpRequest> {
            const int index = sent.url.path().section(QLatin1Char('/'), -1).toInt();
            // The 409 has no X-Index header, and an empty value converts to 0, hence the 0
            // expected for it.
            EXPECT_EQ(reply.header("X-Index").toInt(), reply.status == 204 ? index : 0) << "replies read in order";
            answered.append(index);
            if (reply.status != 204 || index == kRanges - 1)
                return std::nullopt;
            // Returns the same request that `ahead` gave for this index. It may already have been
            // written, so the two callbacks have to agree on what comes next.
            return range(index + 1);
        };
        // Asked while the request it is given is still unanswered, so it can rely on that request
        // alone and has no reply to go by.
        series.ahead = [&](const HttpRequest &sent) -> std::optional<HttpRequest> {
            const int index = sent.url.path().section(QLatin1Char('/'), -1).toInt();
            askedAhead.append(index);
            if (index == kRanges - 1)
                return std::nullopt;
            return range(index + 1);
        };
        const HttpSeriesEnd end = ombrix::waitFor(sendHttpSeries(network, range(0), series));
        EXPECT_EQ(end.response.status, c.endStatus);
        EXPECT_EQ(end.request.url, peer.url(c.endsAt));
        QList<int> expected;
        for (int i = 0; i <= c.endsAt; ++i)
            expected.append(i);
        // Every reply up to the end is handed over exactly once and in order, also when request 2
        // had to be sent again on the second connection.
        EXPECT_EQ(answered, expected);
        EXPECT_EQ(peer.connections(), c.connections);
        // Every range that was answered came whole and in order; the one written ahead of
        // the refusal reached the peer but was never answered.
        for (const PipelinePeer::Seen &seen : peer.seen) {
            // A request written ahead may have been cut off when its connection ended, so the
            // content is compared only for bodies that arrived in full.
            if (seen.whole) {
                EXPECT_EQ(seen.body, content.mid(seen.index * kRange, kRange)) << seen.index;
            }
        }
        // One more request than were answered, as long as there is one: a refusal at index 1 needs
        // at least three seen, while a series ending at index 3 needs four and not five. More are
        // allowed, because a request sent again is seen twice.
        EXPECT_GE(peer.seen.size(), c.endsAt + 2 <= kRanges ? c.endsAt + 2 : c.endsAt + 1);
        if (c.endStatus == 409) {
            EXPECT_EQ(peer.seen.last().index, c.endsAt + 1) << "written ahead of the refusal";
        }
        EXPECT_TRUE(askedAhead.contains(0));
    }
}
