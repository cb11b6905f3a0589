#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QTcpSocket;

namespace ombrix::test {

// The storage behind signed upload URLs, played on 127.0.0.1 by an HTTP/1.1 reader of
// its own on a QTcpServer: bodies are read as they arrive (hashed, and kept whole only
// up to `keepBodyBytes`), so a gigabyte upload costs no memory, and faults can strike
// at any byte of a body. It speaks:
//
// - tus 1.0.0 under "/storage/v1/upload/resumable": POST creates an upload (201 with a
//   Location, relative unless `absoluteLocations`), PATCH appends at the offset it
//   holds (409 for another offset; bytes are kept as they arrive, so a connection cut
//   mid-chunk leaves what came), HEAD answers Upload-Offset. A finished upload becomes
//   the object named by its metadata's objectName.
// - PUT or POST of any other path: a multipart body's "file" part, or any other body
//   whole, becomes the object at the URL's path; the answer is 200 {"Key": path}. With
//   "x-upsert: false" an existing object is refused with 400 and "already exists".
// - HEAD of a stored object's path (also under ".../object/public/"): 200 with its
//   Content-Length.
// - everything else: `handler` when set, else 404.
//
// Requests, their ordered headers and the connections they closed are recorded; the
// peer counts requests in flight (headers read, not yet answered or closed).
class StoragePeer {
public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    struct Request {
        QByteArray method;
        QByteArray target; // path and query as sent
        QString path; // decoded path
        Headers headers; // names in lower case, in the order sent
        qint64 declaredLength = -1; // Content-Length, -1 without one
        qint64 receivedBytes = 0;
        QByteArray body; // the first keepBodyBytes bytes
        QByteArray sha256; // hex digest of the bytes received
        bool complete = false; // the whole body arrived
        int status = 0; // the status answered, 0 when none was
        bool closedBeforeAnswer = false; // the client closed the connection first
        int connection = 0; // 1-based number of the connection it came on

        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
    };

    struct Reply {
        int status = 200;
        Headers headers;
        QByteArray body;
    };

    // What to do to the next `times` requests matching `method` (empty: any) and a path
    // containing `pathContains` (empty: any). Faults are tried in the order added.
    struct Fault {
        QByteArray method;
        QString pathContains;
        int times = 1; // -1: every matching request
        std::optional<Reply> reply; // answer this instead; the body is read and dropped
        qint64 dropAfterBodyBytes = -1; // close the connection after this many body bytes
        qint64 stallAfterBodyBytes = -1; // stop reading after this many body bytes, never answer
        int delayMs = 0; // answer this much later
        bool withoutLocation = false; // a tus creation answered 201 without a Location
        std::optional<qint64> uploadOffset; // a PATCH or HEAD answers this Upload-Offset
        bool discardBody = false; // a PATCH stores nothing of what it is sent
        bool loseAnswer = false; // do the request (store the object), then close without answering
    };

    struct StoredObject {
        qint64 size = 0;
        QByteArray sha256; // hex
        QByteArray contentType;
    };

    struct Upload {
        qint64 length = 0;
        qint64 offset = 0;
        QMap<QByteArray, QByteArray> metadata; // decoded values
        QByteArray signature; // x-signature of the creation
        QString objectName;
        std::shared_ptr<QCryptographicHash> hash;
    };

    StoragePeer();
    ~StoragePeer();
    StoragePeer(const StoragePeer &) = delete;
    StoragePeer &operator=(const StoragePeer &) = delete;

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    // "http://127.0.0.1:<port>" followed by `pathAndQuery`.
    QUrl url(const QString &pathAndQuery = QStringLiteral("/")) const;

    void addFault(Fault fault) { m_faults.append(std::move(fault)); }
    // Answers requests no built-in route serves; nothing: 404.
    std::function<std::optional<Reply>(const Request &)> handler;
    bool absoluteLocations = false;
    qint64 keepBodyBytes = 64 * 1024 * 1024;
    // Answers of every request wait this long (concurrency tests).
    int answerDelayMs = 0;

    const QList<Request> &requests() const { return m_requests; }
    QList<Request> requests(const QByteArray &method) const;
    std::optional<StoredObject> object(const QString &key) const;
    const QHash<QString, StoredObject> &objects() const { return m_objects; }
    const QList<Upload> &uploads() const { return m_uploads; }
    int inFlight() const { return m_inFlight; }
    int maxInFlight() const { return m_maxInFlight; }
    int connectionsOpened() const { return m_connectionsOpened; }
    int connectionsClosedByClient() const { return m_closedByClient; }
    // Spins the event loop until `predicate` holds (false after `timeoutMs`).
    bool waitUntil(const std::function<bool()> &predicate, int timeoutMs = 5000) const;

    // The "file" part of a multipart body: the bytes between its header block and the
    // delimiter that follows, and its Content-Type; nothing when the body has none.
    struct FilePart {
        QByteArray contentDisposition;
        QByteArray contentType;
        QByteArray bytes;
    };
    static std::optional<FilePart> filePart(const QByteArray &body, const QByteArray &contentTypeHeader);

private:
    struct Connection;
    void accept();
    void readFrom(Connection &connection);
    bool process(Connection &connection);
    void headersArrived(Connection &connection);
    void bodyBytes(Connection &connection, const char *data, qint64 size);
    void bodyComplete(Connection &connection);
    void answer(Connection &connection, Reply reply, int delayMs);
    void send(Connection &connection, const Reply &reply);
    void closed(Connection &connection);
    void watchForClose(Connection &connection);
    Reply route(Connection &connection);
    Request &current(Connection &connection);

    QTcpServer m_server;
    QList<Request> m_requests;
    QList<Fault> m_faults;
    QHash<QString, StoredObject> m_objects;
    QList<Upload> m_uploads;
    std::vector<std::unique_ptr<Connection>> m_connections;
    int m_inFlight = 0;
    int m_maxInFlight = 0;
    int m_connectionsOpened = 0;
    int m_closedByClient = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace ombrix::test
