#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QTcpSocket;

namespace ombrix::test {

// One request as the peer received it.
struct PeerRequest {
    QByteArray method; // upper case, as sent
    QByteArray path; // the target's path as sent, percent-encoding kept ("/videos/a%3Fb/edit")
    QByteArray query; // what followed the first "?", as sent; empty when none
    bool hasQuery = false; // the target held a "?" (even an empty query)
    QList<std::pair<QByteArray, QByteArray>> headers; // in order, names as sent
    QByteArray body; // de-chunked

    // The first value of a header (names compare case-insensitively); empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    QString decodedPath() const;
    QUrlQuery queryItems() const;
    // The body as JSON; an undefined value when it is not JSON.
    QJsonValue json() const;
    QJsonObject jsonObject() const { return json().toObject(); }
    // The bearer token of "Authorization: Bearer ...", empty when there is none.
    QByteArray bearer() const;
};

// Holds back the replies given to it until the test opens it, so that a request stays
// in flight, without a clock, while something else happens.
class PeerGate {
public:
    // Sends every reply held so far; replies given to it later go out at once.
    void open();
    bool isOpen() const { return m_open; }
    void hold(std::function<void()> send);

private:
    bool m_open = false;
    std::vector<std::function<void()>> m_held;
};

// What the peer answers to one request.
struct PeerReply {
    int status = 200;
    QByteArray body;
    // Extra headers; Content-Length and Connection are always written by the peer, and
    // "Content-Type: application/json" when the body is not empty and none is given.
    QList<std::pair<QByteArray, QByteArray>> headers;
    std::chrono::milliseconds delay { 0 }; // wait this long before answering
    bool stall = false; // never answer; the connection stays open
    std::shared_ptr<PeerGate> gate; // when set, answered once the gate is open
    bool drop = false; // close the connection without answering
    QByteArray raw; // when set, written as it is instead of a formatted reply (then closed
                    // when the request asked "Connection: close")

    static PeerReply json(int status, const QJsonValue &value);
    static PeerReply text(int status, QByteArray body, QByteArray contentType = "text/plain; charset=utf-8");
    static PeerReply empty(int status);
    // {"detail": detail} with `status`.
    static PeerReply detail(int status, const QString &detail);
    static PeerReply stalled();
    static PeerReply dropped();
    PeerReply &after(std::chrono::milliseconds wait)
    {
        delay = wait;
        return *this;
    }
    PeerReply &heldBy(std::shared_ptr<PeerGate> held)
    {
        gate = std::move(held);
        return *this;
    }
    PeerReply &withHeader(QByteArray name, QByteArray value)
    {
        headers.append({ std::move(name), std::move(value) });
        return *this;
    }
};

// While it lives, the default TLS configuration (the one every client's sockets
// start from) also trusts the tests' certificate authority.
class TrustedTestAuthority {
public:
    // The authority's certificate (PEM), for programs that read their trust from a file.
    static QByteArray certificate();

    TrustedTestAuthority();
    ~TrustedTestAuthority();
    TrustedTestAuthority(const TrustedTestAuthority &) = delete;
    TrustedTestAuthority &operator=(const TrustedTestAuthority &) = delete;

private:
    QSslConfiguration m_previous;
};

// A local HTTP/1.1 peer on 127.0.0.1 that plays the hosted API (and, as the sign-in,
// team and upload work adds them, the authentication and storage services) from a
// route table, and records every request. It speaks plain HTTP over TCP with
// keep-alive, Content-Length and chunked request bodies.
//
// Routes match a method ("*" for any) and a path pattern against the path as sent
// (percent-encoded): segments compare exactly, a "*" segment matches one segment, a
// final "**" matches the rest (nothing included). The route added last wins, so a
// test scripts over the defaults. The constructor adds one route for every call of
// the hosted API's contract, answering 200 with a valid sample body (the samples
// below); anything else gets 404 {"detail": "Not found"}.
//
// With Transport::SelfSignedTls it speaks https with a certificate for 127.0.0.1 that
// no one trusts: a peer every verifying client must refuse. With TestAuthorityTls its
// certificate (for 127.0.0.1 and localhost) is signed by the tests' certificate
// authority, which clients trust while a TrustedTestAuthority lives.
//
// Lives on the test's thread; the client under test runs on the same event loop.
class HostedAPIPeer {
public:
    using Handler = std::function<PeerReply(const PeerRequest &)>;
    enum class Transport { Plain, SelfSignedTls, TestAuthorityTls };

    explicit HostedAPIPeer(Transport transport = Transport::Plain);
    ~HostedAPIPeer();
    HostedAPIPeer(const HostedAPIPeer &) = delete;
    HostedAPIPeer &operator=(const HostedAPIPeer &) = delete;

    bool isListening() const;
    quint16 port() const;
    // "http://127.0.0.1:<port>" ("https://..." with TLS)
    QUrl baseURL() const;
    // baseURL() + path, e.g. url("/storage/v1/object/x").
    QUrl url(const QString &path) const;

    void route(const QByteArray &method, const QString &pattern, Handler handler);
    void route(const QByteArray &method, const QString &pattern, PeerReply reply);
    // The n-th matching request gets replies[n]; the last one repeats.
    void routeSequence(const QByteArray &method, const QString &pattern, QList<PeerReply> replies);

    // Every request so far, in arrival order.
    QList<PeerRequest> requests() const { return m_requests; }
    QList<PeerRequest> requests(const QByteArray &method, const QString &pattern) const;
    int requestCount() const { return int(m_requests.size()); }
    int requestCount(const QByteArray &method, const QString &pattern) const;
    PeerRequest lastRequest() const;
    void clearRequests() { m_requests.clear(); }
    // Runs events until `count` requests in all have arrived; false after `timeout`.
    bool waitForRequests(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // How many connections the clients closed (an aborted reply among them), and a wait
    // until `count` have been.
    int connectionsClosedByClients() const { return m_closedByClients; }
    bool waitForClosedConnections(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Whether `path` (as sent) matches `pattern`.
    static bool matches(const QString &pattern, const QByteArray &path);

    // Valid sample replies of the contract's calls.
    static QJsonObject sampleTeam(const QString &id = QStringLiteral("team-1"));
    static QJsonObject sampleTeamUsage(const QString &teamId = QStringLiteral("team-1"));
    static QJsonObject sampleTeamMember(const QString &teamId = QStringLiteral("team-1"));
    static QJsonObject sampleLibraryItem(const QString &teamId = QStringLiteral("team-1"));
    static QJsonObject sampleInvitation(const QString &teamId = QStringLiteral("team-1"));
    static QJsonObject sampleConnection(const QString &provider = QStringLiteral("twitter"));
    static QJsonObject sampleOAuthStart();
    static QJsonObject sampleTweetResult();
    static QJsonObject sampleVideoEdits(const QString &videoId = QStringLiteral("video-1"));
    static QJsonObject sampleSetEditResult();
    static QJsonObject sampleAIScript();
    static QJsonObject sampleAIVoiceover();
    static QJsonObject sampleHostedShare();
    // Signed targets pointing back at this peer's storage route (PUT "/storage/**").
    QJsonObject sampleDirectUpload() const;

private:
    struct Route {
        QByteArray method;
        QString pattern;
        Handler handler;
    };
    class Connection;

    void addContractRoutes();
    void accept();
    PeerReply answer(const PeerRequest &request);

    std::unique_ptr<QTcpServer> m_server;
    Transport m_transport;
    bool m_listening = false;
    std::vector<Route> m_routes;
    std::vector<std::unique_ptr<Connection>> m_connections;
    QList<PeerRequest> m_requests;
    int m_closedByClients = 0;
};

} // namespace ombrix::test
