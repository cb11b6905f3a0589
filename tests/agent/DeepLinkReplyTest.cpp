/*
 * Checks how a deep-link request gets its answer back: which return addresses are answered, how
 * the reply URL is put together, and that a target is answered once. The fixture hands a URL to
 * the router and takes the pending request straight back, which yields the reply target that the
 * tests then answer through the router. A TCP listener on the loopback interface shows what really
 * went out, and a recorder of URL handlers shows what would have been opened on the desktop. The
 * listener depends on Qt's event loop, so its request list means something only after events have
 * been processed.
 */
#include "agent/KovaDeepLink.h"
#include "foundation/Clock.h"
#include "foundation/Logging.h"

#include <gtest/gtest.h>
#include <QDesktopServices>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <memory>
#include <vector>

#include "TempHome.h"

using namespace ombrix;
using agent::KovaDeepLink;
using agent::RequestOrigin;

namespace {

// A caller's loopback listener: records the request line of every GET and answers 204.
class LoopbackPeer {
public:
    explicit LoopbackPeer(const QHostAddress &address = QHostAddress::LocalHost)
    {
        // One newConnection signal may stand for several queued connections, so the loop takes
        // them until nextPendingConnection returns null.
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // The socket is also a Qt child of the server. The vector is declared after
                // m_server and so is destroyed first; a deleted child leaves its parent, and
                // nothing is deleted twice.
                m_sockets.emplace_back(socket);
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] {
                    // TCP may deliver a request in pieces, so the bytes gather per socket until
                    // the blank line that ends the headers has come.
                    QByteArray &buffer = m_buffers[socket];
                    buffer += socket->readAll();
                    if (!buffer.contains("\r\n\r\n"))
                        return;
                    m_requests.append(QString::fromLatin1(buffer.left(buffer.indexOf("\r\n"))));
                    socket->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    // Closes only after the bytes just written have gone out, so the caller still
                    // receives its 204.
                    socket->disconnectFromHost();
                });
            }
        });
        // Port 0 lets the system pick a free port, which port() then reports. The result is kept
        // because listening can fail, for example on the IPv6 address of a machine without IPv6.
        m_listening = m_server.listen(address, 0);
    }
    bool isListening() const { return m_listening; }
    quint16 port() const { return m_server.serverPort(); }
    const QStringList &requests() const { return m_requests; }

private:
    QTcpServer m_server;
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
    std::map<QTcpSocket *, QByteArray> m_buffers;
    QStringList m_requests;
    bool m_listening = false;
};

// Every URL that something would hand to the desktop's URL handlers.
class RecordingOpener : public QObject {
    Q_OBJECT
public:
    // URL handlers are process-wide, so while this object lives it catches every openUrl call for
    // the listed schemes, whoever makes it.
    RecordingOpener()
    {
        // Qt finds the handler by its name, so "open" has to stay an invokable slot that takes a
        // QUrl; a rename would still compile here.
        for (const char *scheme : kSchemes)
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    // Takes the handlers off again, so that later tests in the same process don't reach a recorder
    // that is gone.
    ~RecordingOpener() override
    {
        for (const char *scheme : kSchemes)
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }

private:
    // Has to contain the scheme of each return URL that a test expects not to be opened; a scheme
    // left out would go to the real desktop unseen.
    static constexpr const char *kSchemes[] = { "http", "https", "file", "ombrix", "kova", "ftp", "mailto" };
};

// The reply target of an agent's "agent-record" URL, as the router hands it to the run.
class DeepLinkReplies : public ::testing::Test {
protected:
    // Sends one agent-record URL through the router and gives back the reply target of the request
    // it made. A null session leaves the "session" item out altogether, which differs from an
    // empty one. The default origin is the tool's, because a return URL from outside is not kept.
    std::optional<KovaDeepLink::ReplyTarget> storeReturn(const QString &returnURL, const char *session = "s1",
        const RequestOrigin &origin = RequestOrigin::tool(QStringLiteral("/tmp")))
    {
        // The return URL is percent-encoded as a whole, otherwise its own "&" and "=" would split
        // into items of the outer URL. The running "n" makes each URL different, even for equal
        // arguments.
        QString url = QStringLiteral("ombrix://agent-record?return=")
            + QString::fromLatin1(QUrl::toPercentEncoding(returnURL)) + QStringLiteral("&n=%1").arg(++m_count);
        if (session)
            url += QStringLiteral("&session=") + QString::fromUtf8(session);
        router.handle(QUrl(url), origin);
        const std::optional<KovaDeepLink::AgentRecordingRequest> request = router.consumeAgentRecordingRequest();
        EXPECT_TRUE(request);
        // Empty both when there was no request, which the line above reports, and when the request
        // carries no reply target.
        return request ? request->reply : std::nullopt;
    }

    test::TempHome home;
    // The router is given this clock's address, so the clock has to be declared before it and is
    // destroyed after it.
    VirtualClock clock;
    KovaDeepLink router { &clock };
    int m_count = 0;
};

QString loopback(const LoopbackPeer &peer, const char *pathAndQuery)
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(peer.port()).arg(QString::fromLatin1(pathAndQuery));
}

} // namespace

TEST_F(DeepLinkReplies, ReplyURLsKeepTheCallersItemsAndAppendTheAnswerInOrder)
{
    // Each case fills the items to append and the names to take out of the caller's query first.
    // The expected URL then shows the caller's remaining items in their old order, followed by the
    // new ones.
    const struct {
        const char *name;
        const char *returnURL;
        const char *session; // the agent URL's "session"
        std::function<void(KovaDeepLink &, QList<KovaDeepLink::QueryItem> &, QSet<QString> &)> build;
        const char *expected;
    } cases[] = {
        { "export", "http://127.0.0.1:9/cb?session=old&token=t", "s1",
            [](KovaDeepLink &, auto &items, auto &removed) {
                // The file URL is escaped again as a plain value, so its "%20" becomes "%2520" and
                // the caller gets the exact file URL back after decoding once. The caller's
                // "session=old" goes and "token=t" stays in front.
                items = { { QStringLiteral("ombrixExportURL"), QStringLiteral("file:///tmp/a%20b.mp4") },
                    { QStringLiteral("kind"), QStringLiteral("web1080") },
                    { QStringLiteral("sourceTitle"), QStringLiteral("My App & Co") },
                    { QStringLiteral("session"), QStringLiteral("s1") } };
                removed = { QStringLiteral("ombrixExportURL"), QStringLiteral("kind"), QStringLiteral("sourceTitle"),
                    QStringLiteral("session") };
            },
            "http://127.0.0.1:9/cb?token=t&ombrixExportURL=file%3A%2F%2F%2Ftmp%2Fa%2520b.mp4&kind=web1080"
            "&sourceTitle=My%20App%20%26%20Co&session=s1" },
        { "an error stays in an export answer", "http://127.0.0.1:9/?error=old+x&a&b=", "s1",
            [](KovaDeepLink &, auto &items, auto &removed) {
                items = { { QStringLiteral("ombrixShareURL"), QStringLiteral("https://share.example/s/1") } };
                // "error" is not among the removed names, so the caller's own "error=old+x" stays.
                // Its plus, the bare "a" and the empty "b=" must come through exactly as written.
                removed = { QStringLiteral("ombrixShareURL"), QStringLiteral("kind"), QStringLiteral("sourceTitle"),
                    QStringLiteral("session") };
            },
            "http://127.0.0.1:9/?error=old+x&a&b=&ombrixShareURL=https%3A%2F%2Fshare.example%2Fs%2F1" },
        { "a fragment stays after the query", "http://localhost:9/cb?x=1#part", "s1",
            [](KovaDeepLink &, auto &items, auto &removed) {
                // The new item goes between "x=1" and "#part"; appended to the end of the text it
                // would become part of the fragment.
                items = { { QStringLiteral("error"), QStringLiteral("Nope.") } };
                removed = { QStringLiteral("error"), QStringLiteral("session") };
            },
            "http://localhost:9/cb?x=1&error=Nope.#part" },
    };
    for (const auto &c : cases) {
        const auto target = storeReturn(QString::fromUtf8(c.returnURL), c.session);
        ASSERT_TRUE(target) << c.name;
        // The target keeps the address as the caller gave it; items are removed and added only
        // when the reply is composed.
        EXPECT_EQ(target->returnURL(), QUrl(QString::fromUtf8(c.returnURL))) << c.name;
        QList<KovaDeepLink::QueryItem> items;
        QSet<QString> removed;
        c.build(router, items, removed);
        const std::optional<QUrl> url = KovaDeepLink::replyURL(target, items, removed);
        ASSERT_TRUE(url) << c.name;
        // Compared fully encoded, because the default text form of a QUrl decodes some escapes and
        // would hide differences in them.
        EXPECT_EQ(url->toString(QUrl::FullyEncoded), QString::fromUtf8(c.expected)) << c.name;
    }
}

TEST_F(DeepLinkReplies, ALoopbackCallerGetsOneGetPerRequest)
{
    LoopbackPeer peer;
    ASSERT_TRUE(peer.isListening());

    // An error answer replaces the caller's "session" and "error" items but leaves
    // "ombrixExportURL=keep", a name that only an export answer would replace.
    const auto first = storeReturn(loopback(peer, "/done?session=old&token=t&error=stale&ombrixExportURL=keep"));
    // A later request of another caller has a target of its own.
    const auto second = storeReturn(loopback(peer, "/second"), "s2");
    router.replyError(first, QStringLiteral("The window is gone."));
    // The target is already answered, so this must send nothing. A stray second GET would also
    // upset the later checks, which count the requests and read them by position.
    router.replyError(first, QStringLiteral("A second answer."));
    ASSERT_TRUE(test::waitUntil([&] { return peer.requests().size() == 1; }));
    EXPECT_EQ(peer.requests()[0],
        QStringLiteral("GET /done?token=t&ombrixExportURL=keep&error=The%20window%20is%20gone.&session=s1 HTTP/1.1"));
    EXPECT_TRUE(first->isAnswered());
    EXPECT_FALSE(second->isAnswered()) << "the first request's answer is not the second's";

    // The export answer appends the file, the kind, the source title and the session in this
    // order, and the session is the second caller's "s2".
    router.replyExportURL(second, QUrl::fromLocalFile(QStringLiteral("/tmp/take.mp4")), QStringLiteral("web1080"),
        QStringLiteral("Editor"));
    ASSERT_TRUE(test::waitUntil([&] { return peer.requests().size() == 2; }));
    EXPECT_EQ(peer.requests()[1],
        QStringLiteral(
            "GET /second?ombrixExportURL=file%3A%2F%2F%2Ftmp%2Ftake.mp4&kind=web1080&sourceTitle=Editor&session=s2 "
            "HTTP/1.1"));

    // A share answers the record request whose take was shared, once; a share of
    // another take answers nobody. Without a session the old "session" item still goes.
    const auto record = storeReturn(loopback(peer, "/y?session=old"), nullptr);
    const QUuid take = QUuid::createUuid();
    // Ties the reply target to the take's id, since the share address arrives later and names only
    // the take.
    router.awaitShareOf(take, *record);
    // An unknown take must neither send a reply nor end the wait for the right one, which the next
    // check confirms.
    router.replyShareURL(QUuid::createUuid(), QUrl(QStringLiteral("https://share.example/s/other")));
    EXPECT_TRUE(router.awaitsShareOf(take));
    // No kind is given, so the reply has no "kind" item at all rather than an empty one.
    router.replyShareURL(
        take, QUrl(QStringLiteral("https://share.example/s/abc")), std::nullopt, QStringLiteral("Doc"));
    EXPECT_FALSE(router.awaitsShareOf(take));
    ASSERT_TRUE(test::waitUntil([&] { return peer.requests().size() == 3; }));
    EXPECT_EQ(peer.requests()[2],
        QStringLiteral("GET /y?ombrixShareURL=https%3A%2F%2Fshare.example%2Fs%2Fabc&sourceTitle=Doc HTTP/1.1"));

    // The host in capitals, and the IPv6 loopback address when the machine has one.
    router.replyError(storeReturn(QStringLiteral("http://LOCALHOST:%1/z").arg(peer.port())), QStringLiteral("e"));
    // The host is a name that has to be resolved before the connection, unlike the literal
    // addresses above, and this wait sets a limit of its own.
    EXPECT_TRUE(test::waitUntil([&] { return peer.requests().size() == 4; }, 10000));
    LoopbackPeer six(QHostAddress::LocalHostIPv6);
    // Without an IPv6 loopback address there is nothing to connect to, so this part is passed over
    // instead of failing.
    if (six.isListening()) {
        router.replyError(storeReturn(QStringLiteral("http://[::1]:%1/six").arg(six.port())), QStringLiteral("e"));
        EXPECT_TRUE(test::waitUntil([&] { return six.requests().size() == 1; }));
    }
}

TEST_F(DeepLinkReplies, AReturnURLFromOutsideTheToolIsNeverKept)
{
    // Both kinds of request carry the same return URL, and the outside origin alone decides that
    // it is not kept. The requests themselves still have to arrive, or an outside link would do
    // nothing.
    for (const char *host : { "agent-record", "record" }) {
        router.handle(QUrl(QStringLiteral("ombrix://%1?return=http%3A%2F%2F127.0.0.1%3A9%2Fcb&session=s1")
                               .arg(QString::fromLatin1(host))),
            RequestOrigin::outside());
    }
    const auto agentRequest = router.consumeAgentRecordingRequest();
    const auto recordRequest = router.consumeRecordRequest();
    ASSERT_TRUE(agentRequest);
    ASSERT_TRUE(recordRequest);
    EXPECT_FALSE(agentRequest->reply);
    EXPECT_FALSE(recordRequest->reply);
    EXPECT_EQ(agentRequest->sessionID, QStringLiteral("s1")) << "the session is still the request's";
}

TEST_F(DeepLinkReplies, AnyOtherReturnURLIsDroppedNeverOpened)
{
    LoopbackPeer peer;
    ASSERT_TRUE(peer.isListening());
    RecordingOpener opener;
    logging::LogCapture log;
    const QString port = QString::number(peer.port());
    const QString returns[] = {
        QStringLiteral("file:///tmp/reply"),
        QStringLiteral("ombrix://record"),
        QStringLiteral("https://example.org/cb?token=secret"),
        QStringLiteral("http://10.0.0.1/cb"),
        QStringLiteral("http://127.0.0.2:%1/cb").arg(port),
        QStringLiteral("ftp://localhost:%1/cb").arg(port),
        QStringLiteral("mailto:someone@example.org"),
    };
    for (const QString &returnURL : returns) {
        const auto target = storeReturn(returnURL);
        router.replyError(target, QStringLiteral("x"));
        // A target exists even for a refused address, so the refusal comes when the answer is
        // given and not when the request is stored.
        ASSERT_TRUE(target);
        EXPECT_TRUE(target->isAnswered()) << "answered once, even when dropped: " << returnURL.toStdString();
    }
    // Nothing is meant to arrive, so there is no condition to wait for. The pause leaves time for
    // an unwanted connection, and pending events are handled before the recorders are read.
    QThread::msleep(200);
    QCoreApplication::processEvents();
    EXPECT_TRUE(opener.opened.isEmpty());
    EXPECT_TRUE(peer.requests().isEmpty());
    // The log names the refused address by scheme and host, enough to find the caller, while the
    // token in its query must stay out.
    EXPECT_TRUE(
        log.contains(QStringLiteral("[Ombrix.DeepLink] reply not sent: its return address https://example.org")));
    EXPECT_FALSE(log.contains(QStringLiteral("secret"))) << "never the query";
}

TEST_F(DeepLinkReplies, TheFailureAndExportAnswersEndTheAgentRunEvenWithoutAReturnURL)
{
    router.handle(
        QUrl(QStringLiteral("ombrix://agent-record?session=s5")), RequestOrigin::tool(QStringLiteral("/tmp")));
    // An agent run started by the tool turns the bypass on, and it has to last until the run's
    // final answer. The checks below follow this one state through each kind of answer.
    ASSERT_TRUE(router.agentRecordingBypassesAuth());
    const auto request = router.consumeAgentRecordingRequest();
    ASSERT_TRUE(request);
    // No return URL means no reply target, so the replies below are passed an empty one and must
    // still do their work on the run.
    ASSERT_FALSE(request->reply);
    router.replyShareURL(QUuid::createUuid(), QUrl(QStringLiteral("https://share.example/s/1")));
    EXPECT_TRUE(router.agentRecordingBypassesAuth()) << "a share answer is not the agent's";
    // The last argument says whether the error ends the run; false keeps the bypass, and the call
    // below without it shows that ending is the default.
    router.replyError(request->reply, QStringLiteral("busy"), false);
    EXPECT_TRUE(router.agentRecordingBypassesAuth()) << "a refusal that ends no run";
    router.replyError(request->reply, QStringLiteral("x"));
    EXPECT_FALSE(router.agentRecordingBypassesAuth());

    router.handle(
        QUrl(QStringLiteral("ombrix://agent-record?session=s6")), RequestOrigin::tool(QStringLiteral("/tmp")));
    // The request is not even consumed here: an export answer ends the run with neither a target
    // nor a reader of the request.
    router.replyExportURL(std::nullopt, QUrl::fromLocalFile(QStringLiteral("/tmp/a.mp4")));
    EXPECT_FALSE(router.agentRecordingBypassesAuth());
}

#include "DeepLinkReplyTest.moc"
