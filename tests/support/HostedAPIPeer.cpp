#include "HostedAPIPeer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

#include <optional>

namespace ombrix::test {

namespace {

bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// A reply without a body by the protocol's rules.
bool bodiless(int status)
{
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// A self-signed certificate for 127.0.0.1 and its key, made for these tests only.
constexpr const char *kSelfSignedCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBkDCCATagAwIBAgIUK85/WWsmx922468bjMMhhsZVB94wCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxNzE4NTExMloYDzIxMjYxMTIz
MTg1MTEyWjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAAT79s5O+WV4+lBH/p3aA14qT4UuTSNdiAilSRhhRTbj/DHp5k0gZSvL
1gjKYcLwsQgLjUNhgGuu3tILG3tm6SHso2QwYjAdBgNVHQ4EFgQU4QOsp3SRWO0Q
PiCHRGA8grHzbNQwHwYDVR0jBBgwFoAU4QOsp3SRWO0QPiCHRGA8grHzbNQwDwYD
VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0gAMEUC
IEFmAeDFCp7NDkr4eCYI7sIkCmM6Bom3pjUdnQi2ZNO2AiEA/VUDV5CSCa/yAiu/
boQxwnhMYPJTM9TMpOA55VdQm/w=
-----END CERTIFICATE-----)";
constexpr const char *kSelfSignedKey = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgAX/D6fNsAd9ZawFn
xYUTFn9xyOaXGFijFc4tz0XJ8dChRANCAAT79s5O+WV4+lBH/p3aA14qT4UuTSNd
iAilSRhhRTbj/DHp5k0gZSvL1gjKYcLwsQgLjUNhgGuu3tILG3tm6SHs
-----END PRIVATE KEY-----)";

// A certificate authority made for these tests only (valid 2000-2100), and a
// certificate it signed for 127.0.0.1 and localhost with that certificate's key.
constexpr const char *kTestAuthorityCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBZzCCAQygAwIBAgICEAAwCgYIKoZIzj0EAwIwGTEXMBUGA1UEAwwOT21icml4
IFRlc3QgQ0EwIBcNMDAwMTAxMDAwMDAwWhgPMjEwMDAxMDEwMDAwMDBaMBkxFzAV
BgNVBAMMDk9tYnJpeCBUZXN0IENBMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE
WLAZSap+v2yXATO/m4YUJH/SCFbclqBElSjF2+jP5YsLpzjQizBN8uzOaPV/Xn60
z9R1cwU09EjmWuMeDZYGvqNCMEAwDwYDVR0TAQH/BAUwAwEB/zAOBgNVHQ8BAf8E
BAMCAQYwHQYDVR0OBBYEFPTe2omUZchLR/IHDCua+7v+ew8lMAoGCCqGSM49BAMC
A0kAMEYCIQD8FqhhgN5cQ5QAI0HBfGaV0x6++oaJdSsoSmCxqlZcKQIhAPi5oa8P
WSUp0NdL+maSRlVu1WX4tGg8WeWhIC54EtpC
-----END CERTIFICATE-----)";
constexpr const char *kAuthoritySignedCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBnjCCAUOgAwIBAgICEAEwCgYIKoZIzj0EAwIwGTEXMBUGA1UEAwwOT21icml4
IFRlc3QgQ0EwIBcNMDAwMTAxMDAwMDAwWhgPMjEwMDAxMDEwMDAwMDBaMBQxEjAQ
BgNVBAMMCTEyNy4wLjAuMTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABA4TwdT1
CbiqTg+OGDdEPZ3dxuAenTW7VJiFEZAx90XQuh+v6917LJDDzxH4qBd1lBP/L64/
q5U6M51CAuBfkDSjfjB8MAkGA1UdEwQCMAAwGgYDVR0RBBMwEYcEfwAAAYIJbG9j
YWxob3N0MBMGA1UdJQQMMAoGCCsGAQUFBwMBMB8GA1UdIwQYMBaAFPTe2omUZchL
R/IHDCua+7v+ew8lMB0GA1UdDgQWBBQ3O3fTEq59V3Al/IOd363QiWEKgDAKBggq
hkjOPQQDAgNJADBGAiEAnLw1zgiG5x4G4IuFqiGEbMi75kYV2bFixs77Astvr1AC
IQDRt60nMk8nsAL5Be+T8lHqUminLBENf6oNAtZbJm4rug==
-----END CERTIFICATE-----)";
constexpr const char *kAuthoritySignedKey = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgdgB3dg894Xdjn4dN
mZrwCV0vqRu0pFjRGUe0Sc6GFhqhRANCAAQOE8HU9Qm4qk4Pjhg3RD2d3cbgHp01
u1SYhRGQMfdF0Lofr+vdeyyQw88R+KgXdZQT/y+uP6uVOjOdQgLgX5A0
-----END PRIVATE KEY-----)";

QList<QByteArray> segments(const QByteArray &path)
{
    QList<QByteArray> parts = path.split('/');
    if (!parts.isEmpty() && parts.first().isEmpty())
        parts.removeFirst();
    return parts;
}

} // namespace

// --- requests and replies -------------------------------------------------------

QByteArray PeerRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (sameName(key, name))
            return value;
    }
    return {};
}

bool PeerRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (sameName(header.first, name))
            return true;
    }
    return false;
}

QString PeerRequest::decodedPath() const
{
    return QUrl::fromPercentEncoding(path);
}

QUrlQuery PeerRequest::queryItems() const
{
    return QUrlQuery(QString::fromUtf8(query));
}

QJsonValue PeerRequest::json() const
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return QJsonValue(QJsonValue::Undefined);
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    return QJsonValue(QJsonValue::Undefined);
}

QByteArray PeerRequest::bearer() const
{
    const QByteArray value = header("Authorization");
    return value.startsWith("Bearer ") ? value.mid(7) : QByteArray();
}

PeerReply PeerReply::json(int status, const QJsonValue &value)
{
    PeerReply reply;
    reply.status = status;
    if (value.isObject())
        reply.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isArray())
        reply.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else // a scalar document, as QJsonDocument cannot write one
        reply.body = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    reply.headers.append({ QByteArray("Content-Type"), QByteArray("application/json") });
    return reply;
}

PeerReply PeerReply::text(int status, QByteArray body, QByteArray contentType)
{
    PeerReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers.append({ QByteArray("Content-Type"), std::move(contentType) });
    return reply;
}

PeerReply PeerReply::empty(int status)
{
    PeerReply reply;
    reply.status = status;
    return reply;
}

PeerReply PeerReply::detail(int status, const QString &detail)
{
    return json(status, QJsonObject { { QStringLiteral("detail"), detail } });
}

PeerReply PeerReply::stalled()
{
    PeerReply reply;
    reply.stall = true;
    return reply;
}

void PeerGate::open()
{
    m_open = true;
    for (std::function<void()> &send : std::exchange(m_held, {}))
        send();
}

void PeerGate::hold(std::function<void()> send)
{
    if (m_open)
        send();
    else
        m_held.push_back(std::move(send));
}

PeerReply PeerReply::dropped()
{
    PeerReply reply;
    reply.drop = true;
    return reply;
}

// --- one connection -------------------------------------------------------------

class HostedAPIPeer::Connection {
public:
    Connection(HostedAPIPeer &peer, QTcpSocket *socket)
        : m_peer(peer)
        , m_socket(socket)
    {
        QObject::connect(m_socket.get(), &QTcpSocket::readyRead, m_socket.get(), [this] {
            m_buffer += m_socket->readAll();
            process();
        });
        QObject::connect(m_socket.get(), &QTcpSocket::disconnected, m_socket.get(), [this] {
            if (!m_closing)
                ++m_peer.m_closedByClients;
        });
    }
    ~Connection() { m_closing = true; } // the peer going away closes it

private:
    // Answers the complete requests in the buffer, one at a time.
    void process()
    {
        while (!m_busy && m_socket->state() == QAbstractSocket::ConnectedState) {
            std::optional<PeerRequest> request = takeRequest();
            if (!request)
                return;
            m_busy = true;
            m_peer.m_requests.append(*request);
            const PeerReply reply = m_peer.answer(*request);
            if (reply.stall)
                return; // busy for good: the connection never answers again
            const bool head = request->method == "HEAD";
            const bool close = sameName(request->header("Connection"), "close");
            auto respond = [this, reply, head, close] {
                write(reply, head, close);
                m_busy = false;
                process();
            };
            if (reply.gate && !reply.gate->isOpen()) {
                // Sent from the event loop, and only while this connection lives.
                reply.gate->hold([socket = QPointer<QTcpSocket>(m_socket.get()), respond] {
                    if (socket)
                        QTimer::singleShot(0, socket.data(), respond);
                });
                return;
            }
            if (reply.delay.count() > 0) {
                QTimer::singleShot(reply.delay, m_socket.get(), respond);
                return;
            }
            respond();
        }
    }

    void write(const PeerReply &reply, bool head, bool close)
    {
        if (reply.drop) {
            m_closing = true;
            m_socket->abort();
            return;
        }
        if (!reply.raw.isEmpty()) {
            m_socket->write(reply.raw);
            if (close) {
                m_closing = true;
                m_socket->disconnectFromHost();
            }
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        bool typed = false;
        for (const auto &[name, value] : reply.headers) {
            typed = typed || sameName(name, "Content-Type");
            out += name + ": " + value + "\r\n";
        }
        const bool noBody = bodiless(reply.status);
        if (!noBody) {
            if (!typed && !reply.body.isEmpty())
                out += "Content-Type: application/json\r\n";
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        }
        out += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
        out += "\r\n";
        if (!noBody && !head)
            out += reply.body;
        m_socket->write(out);
        if (close) {
            m_closing = true;
            m_socket->disconnectFromHost();
        }
    }

    // One complete request from the front of the buffer, or nothing yet.
    std::optional<PeerRequest> takeRequest()
    {
        const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return std::nullopt;
        const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        PeerRequest request;
        request.method = requestLine.value(0);
        const QByteArray target = requestLine.value(1);
        const qsizetype mark = target.indexOf('?');
        request.hasQuery = mark >= 0;
        request.path = mark >= 0 ? target.left(mark) : target;
        request.query = mark >= 0 ? target.mid(mark + 1) : QByteArray();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
        }
        qsizetype consumed = headEnd + 4;
        if (sameName(request.header("Transfer-Encoding"), "chunked")) {
            QByteArray body;
            qsizetype at = consumed;
            for (;;) {
                const qsizetype lineEnd = m_buffer.indexOf("\r\n", at);
                if (lineEnd < 0)
                    return std::nullopt;
                bool ok = false;
                const qsizetype size = m_buffer.mid(at, lineEnd - at).split(';').value(0).trimmed().toLongLong(&ok, 16);
                if (!ok)
                    return std::nullopt;
                at = lineEnd + 2;
                if (size == 0) {
                    const qsizetype trailerEnd = m_buffer.indexOf("\r\n", at);
                    if (trailerEnd < 0)
                        return std::nullopt;
                    at = trailerEnd + 2;
                    break;
                }
                if (m_buffer.size() < at + size + 2)
                    return std::nullopt;
                body += m_buffer.mid(at, size);
                at += size + 2;
            }
            request.body = body;
            consumed = at;
        } else {
            const qsizetype length = request.header("Content-Length").toLongLong();
            if (m_buffer.size() < consumed + length)
                return std::nullopt;
            request.body = m_buffer.mid(consumed, length);
            consumed += length;
        }
        m_buffer.remove(0, consumed);
        return request;
    }

    HostedAPIPeer &m_peer;
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_buffer;
    bool m_busy = false;
    bool m_closing = false; // the peer itself closes
};

// --- the peer -------------------------------------------------------------------

HostedAPIPeer::HostedAPIPeer(Transport transport)
    : m_transport(transport)
{
    if (transport != Transport::Plain) {
        const bool selfSigned = transport == Transport::SelfSignedTls;
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(
            QSslCertificate(QByteArray(selfSigned ? kSelfSignedCertificate : kAuthoritySignedCertificate)));
        configuration.setPrivateKey(QSslKey(QByteArray(selfSigned ? kSelfSignedKey : kAuthoritySignedKey), QSsl::Ec));
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        server->setSslConfiguration(configuration);
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, [this] { accept(); });
    m_listening = m_server->listen(QHostAddress::LocalHost, 0);
    addContractRoutes();
}

HostedAPIPeer::~HostedAPIPeer()
{
    m_server->close();
    m_connections.clear();
}

QByteArray TrustedTestAuthority::certificate()
{
    return QByteArray(kTestAuthorityCertificate) + '\n';
}

TrustedTestAuthority::TrustedTestAuthority()
    : m_previous(QSslConfiguration::defaultConfiguration())
{
    QSslConfiguration trusting = m_previous;
    trusting.addCaCertificate(QSslCertificate(QByteArray(kTestAuthorityCertificate)));
    QSslConfiguration::setDefaultConfiguration(trusting);
}

TrustedTestAuthority::~TrustedTestAuthority()
{
    QSslConfiguration::setDefaultConfiguration(m_previous);
}

bool HostedAPIPeer::isListening() const
{
    return m_listening;
}

quint16 HostedAPIPeer::port() const
{
    return m_server->serverPort();
}

QUrl HostedAPIPeer::baseURL() const
{
    const QString scheme = m_transport != Transport::Plain ? QStringLiteral("https") : QStringLiteral("http");
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port()));
}

QUrl HostedAPIPeer::url(const QString &path) const
{
    return QUrl(baseURL().toString() + path);
}

void HostedAPIPeer::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection())
        m_connections.push_back(std::make_unique<Connection>(*this, socket));
}

void HostedAPIPeer::route(const QByteArray &method, const QString &pattern, Handler handler)
{
    m_routes.push_back(Route { method, pattern, std::move(handler) });
}

void HostedAPIPeer::route(const QByteArray &method, const QString &pattern, PeerReply reply)
{
    route(method, pattern, [reply](const PeerRequest &) { return reply; });
}

void HostedAPIPeer::routeSequence(const QByteArray &method, const QString &pattern, QList<PeerReply> replies)
{
    auto next = std::make_shared<qsizetype>(0);
    route(method, pattern, [replies = std::move(replies), next](const PeerRequest &) {
        if (replies.isEmpty())
            return PeerReply::empty(200);
        const PeerReply reply = replies.at(std::min(*next, replies.size() - 1));
        ++*next;
        return reply;
    });
}

bool HostedAPIPeer::matches(const QString &pattern, const QByteArray &path)
{
    const QList<QByteArray> want = segments(pattern.toUtf8());
    const QList<QByteArray> have = segments(path);
    for (qsizetype i = 0; i < want.size(); ++i) {
        if (want.at(i) == "**" && i == want.size() - 1)
            return true;
        if (i >= have.size())
            return false;
        if (want.at(i) != "*" && want.at(i) != have.at(i))
            return false;
    }
    return want.size() == have.size();
}

PeerReply HostedAPIPeer::answer(const PeerRequest &request)
{
    for (auto it = m_routes.rbegin(); it != m_routes.rend(); ++it) {
        if ((it->method == "*" || it->method == request.method) && matches(it->pattern, request.path))
            return it->handler(request);
    }
    return PeerReply::detail(404, QStringLiteral("Not found"));
}

QList<PeerRequest> HostedAPIPeer::requests(const QByteArray &method, const QString &pattern) const
{
    QList<PeerRequest> found;
    for (const PeerRequest &request : m_requests) {
        if ((method == "*" || request.method == method) && matches(pattern, request.path))
            found.append(request);
    }
    return found;
}

int HostedAPIPeer::requestCount(const QByteArray &method, const QString &pattern) const
{
    return int(requests(method, pattern).size());
}

PeerRequest HostedAPIPeer::lastRequest() const
{
    return m_requests.isEmpty() ? PeerRequest() : m_requests.last();
}

bool HostedAPIPeer::waitForRequests(int count, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (m_requests.size() < count) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

bool HostedAPIPeer::waitForClosedConnections(int count, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (m_closedByClients < count) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// --- the contract's calls -------------------------------------------------------

QJsonObject HostedAPIPeer::sampleTeam(const QString &id)
{
    return { { "id", id }, { "name", "Sample Team" }, { "slug", "sample" }, { "is_personal", false },
        { "role", "owner" }, { "joined_at", "2026-01-02T03:04:05Z" } };
}

QJsonObject HostedAPIPeer::sampleTeamUsage(const QString &teamId)
{
    return { { "team_id", teamId }, { "members", 3 }, { "pending_invites", 1 } };
}

QJsonObject HostedAPIPeer::sampleTeamMember(const QString &teamId)
{
    return { { "team_id", teamId }, { "user_id", "user-1" }, { "role", "owner" },
        { "joined_at", "2026-01-02T03:04:05Z" },
        { "profile", QJsonObject { { "id", "user-1" }, { "email", "ada@example.com" }, { "display_name", "Ada" } } } };
}

QJsonObject HostedAPIPeer::sampleLibraryItem(const QString &teamId)
{
    return { { "video_id", "video-1" }, { "team_id", teamId }, { "title", "Walkthrough" }, { "duration_seconds", 42.5 },
        { "share_id", "share-1" }, { "share_token", "tok-1" }, { "share_url", "https://share.example/s/tok-1" },
        { "share_permission", "view" }, { "shared_at", "2026-01-02T03:04:05Z" }, { "share_view_count", 7 },
        { "comments_count", 1 }, { "reactions_count", 2 }, { "replies_count", 0 }, { "unique_viewers", 5 },
        { "total_watch_seconds", 120.0 }, { "max_watch_seconds", 42.5 } };
}

QJsonObject HostedAPIPeer::sampleInvitation(const QString &teamId)
{
    return { { "id", "invite-1" }, { "team_id", teamId }, { "email", "grace@example.com" }, { "role", "member" },
        { "token", "invite-token" }, { "expires_at", "2026-02-02T03:04:05Z" },
        { "created_at", "2026-01-02T03:04:05Z" } };
}

QJsonObject HostedAPIPeer::sampleConnection(const QString &provider)
{
    return { { "provider", provider }, { "provider_username", "ada" }, { "scopes", QJsonArray { "tweet.write" } },
        { "created_at", "2026-01-02T03:04:05Z" }, { "updated_at", "2026-01-02T03:04:05Z" } };
}

QJsonObject HostedAPIPeer::sampleOAuthStart()
{
    return { { "authorize_url", "https://x.example/authorize?state=s" }, { "provider", "twitter" },
        { "expires_in_seconds", 600 } };
}

QJsonObject HostedAPIPeer::sampleTweetResult()
{
    return { { "tweet_id", "tweet-1" }, { "url", "https://x.example/ada/status/1" }, { "text", "Look" } };
}

QJsonObject HostedAPIPeer::sampleVideoEdits(const QString &videoId)
{
    return { { "video_id", videoId }, { "updated_at", "2026-01-02T03:04:05Z" }, { "trim_start", 1.5 },
        { "set_fields", QJsonArray { "trim_start" } } };
}

QJsonObject HostedAPIPeer::sampleSetEditResult()
{
    return { { "ok", true }, { "command", "set_edit" } };
}

QJsonObject HostedAPIPeer::sampleAIScript()
{
    return { { "script", "Here is the walkthrough." }, { "provider", "openai" }, { "model_id", "model-1" } };
}

QJsonObject HostedAPIPeer::sampleAIVoiceover()
{
    return { { "provider", "elevenlabs" }, { "audio_base64", "SUQz" }, { "content_type", "audio/mpeg" },
        { "model_id", "model-1" }, { "voice_id", "voice-1" } };
}

QJsonObject HostedAPIPeer::sampleHostedShare()
{
    return { { "video_id", "video-1" }, { "share_id", "share-1" }, { "token", "tok-1" },
        { "url", "https://share.example/s/tok-1" }, { "video_url", "https://cdn.example/v/video-1.mp4" },
        { "video_path", "videos/video-1.mp4" }, { "permission", "view" } };
}

QJsonObject HostedAPIPeer::sampleDirectUpload() const
{
    const auto target = [this](const QString &name, const QString &type) {
        const QString path = QStringLiteral("uploads/upload-1/") + name;
        return QJsonObject { { "name", name }, { "path", path },
            { "signed_url",
                url(QStringLiteral("/storage/v1/object/upload/sign/kova-exports/") + path
                    + QStringLiteral("?token=signed"))
                    .toString() },
            { "token", "signed" }, { "content_type", type } };
    };
    return { { "upload_id", "upload-1" }, { "video", target("video.mp4", "video/mp4") },
        { "thumbnail", target("poster.jpg", "image/jpeg") } };
}

void HostedAPIPeer::addContractRoutes()
{
    const auto list = [](const QJsonObject &item) { return PeerReply::json(200, QJsonArray { item }); };
    route("GET", "/teams", list(sampleTeam()));
    route("GET", "/teams/*/usage", PeerReply::json(200, sampleTeamUsage()));
    route("GET", "/teams/*/members", list(sampleTeamMember()));
    route("GET", "/teams/*/invitations", list(sampleInvitation()));
    route("GET", "/teams/*/library", list(sampleLibraryItem()));
    route("POST", "/teams/*/invitations", PeerReply::json(200, sampleInvitation()));
    route("DELETE", "/teams/*/invitations/*", PeerReply::empty(204));
    route("POST", "/invitations/accept", PeerReply::json(200, sampleTeam()));
    route("GET", "/me/connections", list(sampleConnection()));
    route("DELETE", "/me/connections/*", PeerReply::empty(204));
    route("POST", "/oauth/twitter/start", PeerReply::json(200, sampleOAuthStart()));
    route("POST", "/share/twitter", PeerReply::json(200, sampleTweetResult()));
    route("POST", "/share/twitter/video", PeerReply::json(200, sampleTweetResult()));
    route("GET", "/videos/*/edit", [](const PeerRequest &request) {
        const QString videoId = QUrl::fromPercentEncoding(segments(request.path).value(1));
        return PeerReply::json(200, sampleVideoEdits(videoId));
    });
    route("POST", "/videos/*/edit", PeerReply::json(200, sampleSetEditResult()));
    route("POST", "/ai/script", PeerReply::json(200, sampleAIScript()));
    route("POST", "/ai/voiceover", PeerReply::json(200, sampleAIVoiceover()));
    route("POST", "/videos/hosted-share", PeerReply::json(200, sampleHostedShare()));
    route("POST", "/videos/hosted-share/direct-upload",
        [this](const PeerRequest &) { return PeerReply::json(200, sampleDirectUpload()); });
    route("POST", "/videos/hosted-share/direct-upload/*/complete", PeerReply::json(200, sampleHostedShare()));
    route("POST", "/shares/*/revision/direct-upload",
        [this](const PeerRequest &) { return PeerReply::json(200, sampleDirectUpload()); });
    route("POST", "/shares/*/revision/direct-upload/*/complete", PeerReply::json(200, sampleHostedShare()));
    route("POST", "/shares/*/revision/owner", PeerReply::json(200, sampleHostedShare()));
    route("DELETE", "/shares/*", PeerReply::empty(204));
    route("PUT", "/storage/**", PeerReply::json(200, QJsonObject { { "Key", "kova-exports/uploads" } }));
}

} // namespace ombrix::test
