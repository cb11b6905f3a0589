/*
 * A small HTTP/1.1 storage server on the loopback address that records requests, keeps sizes and
 * hashes of uploads and misbehaves on demand. accept() wraps a socket in a Connection, readFrom()
 * feeds its bytes to the state machine in process(), and a finished body goes through
 * bodyComplete(), route(), answer() and send(), which makes the connection ready for its next
 * request. headersArrived() picks the fault that steers the rest of that path. Everything runs in
 * callbacks of the thread's event loop, so the peer makes progress only while that loop runs, for
 * instance inside waitUntil().
 */
#include "StoragePeer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <poll.h>

namespace ombrix::test {

namespace {

constexpr qint64 kReadPiece = 256 * 1024;
// Applies while the blank line that ends the headers is still missing; a connection whose unread
// header bytes grow past it is aborted.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
// An upload's own address is this path, a slash and its number counted from 1, which is its index
// in m_uploads plus one.
const QByteArray kResumablePath = QByteArrayLiteral("/storage/v1/upload/resumable");

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Accepts digits alone, so "12" gives 12 while "+12", "-1" and an empty text give nothing, and so
// does a number too large for 64 bits.
std::optional<qint64> decimal(const QByteArray &text)
{
    if (text.isEmpty())
        return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

// One accepted socket and how far its current request has come. The states up to Trailer consume
// bytes, Waiting holds a complete request whose answer is due, and Stalled and Closed read nothing
// more. headersArrived() renews the hash, fault and upload for the next request on the same
// socket.
struct StoragePeer::Connection {
    enum class State { Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Waiting, Stalled, Closed };

    std::unique_ptr<QTcpSocket> socket;
    int number = 0;
    State state = State::Headers;
    // Bytes taken from the socket and not consumed yet; they may already contain the start of the
    // next request.
    QByteArray pending;
    // An index into m_requests rather than a pointer, because the list may move its elements as it
    // grows; -1 until the first headers are parsed.
    qsizetype request = -1;
    // Bytes still to come of the plain body or, with chunked transfer, of the current chunk.
    qint64 remaining = 0;
    bool chunked = false;
    // A copy, so it stays valid after the entry is removed from m_faults.
    std::optional<Fault> fault;
    std::unique_ptr<QCryptographicHash> hash;
    int upload = -1; // the upload a PATCH appends to
    // Lets closed() tell a client that gave up on a request from one that closes an idle
    // connection.
    bool answered = false;
    // A stalled connection reads nothing more, so its socket cannot see the client
    // close; this watches the descriptor for the close instead.
    std::unique_ptr<QTimer> closeWatch;
};

// Names are stored in lower case by process(), hence the lowered key. The first match wins, and an
// absent header looks like an empty one; hasHeader() tells them apart.
QByteArray StoragePeer::Request::header(const QByteArray &name) const
{
    const QByteArray lower = name.toLower();
    for (const auto &[key, value] : headers) {
        if (key == lower)
            return value;
    }
    return {};
}

bool StoragePeer::Request::hasHeader(const QByteArray &name) const
{
    const QByteArray lower = name.toLower();
    for (const auto &entry : headers) {
        if (entry.first == lower)
            return true;
    }
    return false;
}

StoragePeer::StoragePeer()
{
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
    m_server.listen(QHostAddress::LocalHost, 0);
}

StoragePeer::~StoragePeer()
{
    *m_alive = false;
    // The signals are cut first, because abort() emits disconnected and would call closed() on a
    // peer that is being destroyed.
    for (auto &connection : m_connections) {
        if (connection->socket) {
            QObject::disconnect(connection->socket.get(), nullptr, nullptr, nullptr);
            connection->socket->abort();
        }
    }
}

QUrl StoragePeer::url(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(pathAndQuery));
}

QList<StoragePeer::Request> StoragePeer::requests(const QByteArray &method) const
{
    QList<Request> matching;
    for (const Request &request : m_requests) {
        if (request.method == method)
            matching.append(request);
    }
    return matching;
}

// The key is the decoded request path for a plain upload and the objectName from the metadata for
// a resumable one.
std::optional<StoragePeer::StoredObject> StoragePeer::object(const QString &key) const
{
    const auto it = m_objects.constFind(key);
    return it == m_objects.constEnd() ? std::nullopt : std::optional<StoredObject>(*it);
}

// Runs the event loop itself, since the peer's sockets are served by it. The predicate is tested
// before the deadline, so a timeout of 0 still tests it once.
bool StoragePeer::waitUntil(const std::function<bool()> &predicate, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void StoragePeer::accept()
{
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto connection = std::make_unique<Connection>();
        connection->socket.reset(socket);
        connection->number = ++m_connectionsOpened;
        // A bounded buffer: a connection that is not read stops the sender (a stall).
        socket->setReadBufferSize(1024 * 1024);
        // The handlers may keep this pointer: the Connection lives on the heap, so it stays put
        // when the vector grows, and closed() marks the entry without removing it.
        Connection *raw = connection.get();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, raw] { readFrom(*raw); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, raw] { closed(*raw); });
        m_connections.push_back(std::move(connection));
        // Picks up bytes that arrived before readyRead was connected, for which no further signal
        // might come.
        readFrom(*raw);
    }
}

// Needs a parsed request, and the reference holds only until m_requests grows.
StoragePeer::Request &StoragePeer::current(Connection &connection)
{
    return m_requests[connection.request];
}

// Alternates between consuming and reading until the socket is empty. While an answer is due or
// the connection is stalled nothing is read, so a following request waits its turn and a stalled
// sender is held back once the buffers are full.
void StoragePeer::readFrom(Connection &connection)
{
    using State = Connection::State;
    for (;;) {
        if (connection.state == State::Waiting || connection.state == State::Stalled
            || connection.state == State::Closed)
            return;
        if (!process(connection)) {
            const QByteArray more = connection.socket->read(kReadPiece);
            if (more.isEmpty())
                return;
            connection.pending += more;
        }
    }
}

// Consumes one piece of the request. False means that more bytes are needed and nothing has
// changed; true means that progress was made and the caller should look at the state again.
bool StoragePeer::process(Connection &connection)
{
    using State = Connection::State;
    switch (connection.state) {
    case State::Headers: {
        const qsizetype end = connection.pending.indexOf("\r\n\r\n");
        if (end < 0) {
            if (connection.pending.size() > kMaxHeaderBytes) {
                connection.state = State::Closed;
                connection.socket->abort();
                return true;
            }
            return false;
        }
        const QByteArray head = connection.pending.left(end);
        connection.pending.remove(0, end + 4);
        const QList<QByteArray> lines = head.split('\n');
        Request request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        // QUrl needs a host to parse the target, so a dummy one is put in front. The path comes
        // out decoded and without its query: "/a%20b?x=1" becomes "/a b".
        request.path = QUrl::fromEncoded(QByteArrayLiteral("http://peer") + request.target).path();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({ line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed() });
        }
        if (const auto length = decimal(request.header("content-length")))
            request.declaredLength = *length;
        request.connection = connection.number;
        m_requests.append(std::move(request));
        connection.request = m_requests.size() - 1;
        connection.answered = false;
        headersArrived(connection);
        return true;
    }
    case State::Body:
    case State::ChunkData: {
        if (connection.pending.isEmpty())
            return false;
        Request &request = current(connection);
        // Stops exactly at a fault's limit. With 900 bytes received, 500 pending, 600 remaining
        // and a drop after 1000, the minimum is first 500 and then 100, so the count ends at 1000.
        qint64 allowed = std::min<qint64>(connection.remaining, connection.pending.size());
        const Fault *fault = connection.fault ? &*connection.fault : nullptr;
        if (fault && fault->dropAfterBodyBytes >= 0)
            allowed = std::min(allowed, fault->dropAfterBodyBytes - request.receivedBytes);
        if (fault && fault->stallAfterBodyBytes >= 0)
            allowed = std::min(allowed, fault->stallAfterBodyBytes - request.receivedBytes);
        allowed = std::max<qint64>(allowed, 0);
        bodyBytes(connection, connection.pending.constData(), allowed);
        connection.pending.remove(0, allowed);
        connection.remaining -= allowed;
        // Tested before the end of the body, so a limit equal to the body's length still drops the
        // request unanswered. The state must be Closed before abort(), whose disconnected signal
        // would otherwise make closed() count the client as the one who left and lower m_inFlight
        // a second time.
        if (fault && fault->dropAfterBodyBytes >= 0 && request.receivedBytes >= fault->dropAfterBodyBytes) {
            request.sha256 = connection.hash->result().toHex();
            connection.state = State::Closed;
            --m_inFlight;
            connection.socket->abort();
            return true;
        }
        // The request stays in flight without an answer until the client closes.
        if (fault && fault->stallAfterBodyBytes >= 0 && request.receivedBytes >= fault->stallAfterBodyBytes) {
            connection.state = State::Stalled;
            watchForClose(connection);
            return true;
        }
        if (connection.remaining == 0) {
            if (connection.state == State::ChunkData)
                connection.state = State::ChunkEnd;
            else
                bodyComplete(connection);
        }
        return true;
    }
    case State::ChunkSize: {
        const qsizetype end = connection.pending.indexOf("\r\n");
        if (end < 0)
            return false;
        bool ok = false;
        // The size is hexadecimal and anything after a semicolon is an extension to skip: "1a;x=y"
        // announces 26 bytes.
        const qint64 size = connection.pending.left(end).split(';').value(0).trimmed().toLongLong(&ok, 16);
        connection.pending.remove(0, end + 2);
        if (!ok || size < 0) {
            connection.state = State::Closed;
            connection.socket->abort();
            return true;
        }
        connection.remaining = size;
        // A chunk of size 0 ends the body; trailer lines may follow it.
        connection.state = size == 0 ? State::Trailer : State::ChunkData;
        return true;
    }
    // The line break after a chunk's data is not part of its announced size.
    case State::ChunkEnd:
        if (connection.pending.size() < 2)
            return false;
        connection.pending.remove(0, 2);
        connection.state = State::ChunkSize;
        return true;
    case State::Trailer: {
        const qsizetype end = connection.pending.indexOf("\r\n");
        if (end < 0)
            return false;
        connection.pending.remove(0, end + 2);
        // Trailer lines are dropped one by one; the empty line is the end of the request.
        if (end == 0)
            bodyComplete(connection);
        return true;
    }
    default:
        return true;
    }
}

void StoragePeer::headersArrived(Connection &connection)
{
    Request &request = current(connection);
    ++m_inFlight;
    m_maxInFlight = std::max(m_maxInFlight, m_inFlight);
    connection.hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
    connection.fault.reset();
    // The first matching fault in list order wins, and an empty method or path filter matches any
    // request.
    for (qsizetype i = 0; i < m_faults.size(); ++i) {
        Fault &fault = m_faults[i];
        if ((!fault.method.isEmpty() && fault.method != request.method)
            || (!fault.pathContains.isEmpty() && !request.path.contains(fault.pathContains)))
            continue;
        // Copied before the entry is counted down or removed. With times at 2 the fault serves two
        // matching requests and then goes; at 0 it stays.
        connection.fault = fault;
        if (fault.times > 0 && --fault.times == 0)
            m_faults.removeAt(i);
        break;
    }
    // A PATCH at the offset its upload holds appends as the bytes arrive.
    connection.upload = -1;
    const QString prefix = QString::fromLatin1(kResumablePath) + QLatin1Char('/');
    // With a ready reply or discardBody the bytes are counted for the request but not added to the
    // upload.
    if (request.method == "PATCH" && request.path.startsWith(prefix)
        && !(connection.fault && (connection.fault->reply || connection.fault->discardBody))) {
        // A suffix that is no number gives 0 and fails the range check. When a condition fails,
        // upload stays -1 and route() answers with a mismatch.
        const int index = request.path.mid(prefix.size()).toInt();
        const auto offset = decimal(request.header("upload-offset"));
        if (index >= 1 && index <= m_uploads.size() && offset && *offset == m_uploads[index - 1].offset
            && request.header("content-type") == "application/offset+octet-stream")
            connection.upload = index - 1;
    }
    // Chunked transfer takes precedence over a declared length.
    connection.chunked = request.header("transfer-encoding").toLower().contains("chunked");
    if (connection.chunked) {
        connection.state = Connection::State::ChunkSize;
    } else {
        connection.remaining = std::max<qint64>(request.declaredLength, 0);
        connection.state = Connection::State::Body;
        // Without a body the request has to be finished here, because the Body state acts only on
        // pending bytes.
        if (connection.remaining == 0)
            bodyComplete(connection);
    }
}

// The hash and the count cover all received bytes, while the stored copy stops at keepBodyBytes:
// with a limit of 1000 and 900 stored, 300 more bytes add 100 to the copy and 300 to the count.
void StoragePeer::bodyBytes(Connection &connection, const char *data, qint64 size)
{
    if (size <= 0)
        return;
    Request &request = current(connection);
    connection.hash->addData(QByteArrayView(data, size));
    if (request.body.size() < keepBodyBytes)
        request.body.append(data, std::min<qint64>(size, keepBodyBytes - request.body.size()));
    request.receivedBytes += size;
    if (connection.upload >= 0) {
        Upload &upload = m_uploads[connection.upload];
        // Bytes beyond the announced length of the upload are left out, so its offset cannot pass
        // its length.
        const qint64 room = std::min<qint64>(size, upload.length - upload.offset);
        if (room > 0) {
            upload.hash->addData(QByteArrayView(data, room));
            upload.offset += room;
        }
    }
}

void StoragePeer::bodyComplete(Connection &connection)
{
    Request &request = current(connection);
    request.complete = true;
    request.sha256 = connection.hash->result().toHex();
    // Runs before the lost-answer check, so the request takes its full effect even when the client
    // sees just a broken connection.
    Reply reply = route(connection);
    if (connection.fault && connection.fault->loseAnswer) {
        connection.state = Connection::State::Closed;
        --m_inFlight;
        connection.socket->abort();
        return;
    }
    const int delay = (connection.fault ? connection.fault->delayMs : 0) + answerDelayMs;
    answer(connection, std::move(reply), delay);
}

// Decides in a fixed order: the fault's ready reply, the resumable uploads, the test's handler,
// then the plain object store. Resumable requests answered above therefore do not reach the
// handler.
StoragePeer::Reply StoragePeer::route(Connection &connection)
{
    const Request &request = current(connection);
    const Fault *fault = connection.fault ? &*connection.fault : nullptr;
    if (fault && fault->reply)
        return *fault->reply;
    const QByteArray tus = QByteArrayLiteral("1.0.0");
    const QString resumable = QString::fromLatin1(kResumablePath);
    if (request.path == resumable && request.method == "POST") {
        const auto length = decimal(request.header("upload-length"));
        if (!length || *length <= 0)
            return Reply { 400, {}, "Upload-Length missing" };
        Upload upload;
        upload.length = *length;
        upload.signature = request.header("x-signature");
        upload.hash = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256);
        // The header lists entries separated by commas, each a key, a space and the value in
        // Base64; a key without a value is stored as empty.
        for (const QByteArray &entry : request.header("upload-metadata").split(',')) {
            const QList<QByteArray> pair = entry.trimmed().split(' ');
            if (!pair.value(0).isEmpty())
                upload.metadata.insert(pair.value(0), QByteArray::fromBase64(pair.value(1)));
        }
        upload.objectName = QString::fromUtf8(upload.metadata.value("objectName"));
        m_uploads.append(upload);
        Reply reply { 201, { { "Tus-Resumable", tus } }, {} };
        // The upload is registered by now even when the fault withholds its address. Its number is
        // the list size after the append, so the first one is 1.
        if (!(fault && fault->withoutLocation)) {
            const QByteArray location = kResumablePath + '/' + QByteArray::number(m_uploads.size());
            reply.headers.append(
                { "Location", absoluteLocations ? url(QString::fromLatin1(location)).toEncoded() : location });
        }
        return reply;
    }
    if (request.path.startsWith(resumable + QLatin1Char('/'))
        && (request.method == "PATCH" || request.method == "HEAD")) {
        const int index = request.path.mid(resumable.size() + 1).toInt();
        if (index < 1 || index > m_uploads.size())
            return Reply { 404, {}, "No such upload" };
        Upload &upload = m_uploads[index - 1];
        // The bytes were added as they arrived in bodyBytes(); what is left is to judge the
        // result. With discardBody this is skipped, and the answer reports an offset that has not
        // moved.
        if (request.method == "PATCH" && !(fault && fault->discardBody)) {
            if (connection.upload < 0)
                return Reply { 409, {}, "Offset mismatch" };
            // The object appears once the last byte is in. One already stored under that name is
            // kept.
            if (upload.offset == upload.length && !m_objects.contains(upload.objectName))
                m_objects.insert(upload.objectName,
                    StoredObject {
                        upload.length, upload.hash->result().toHex(), upload.metadata.value("contentType") });
        }
        // A fault can report a false offset; the upload keeps its real one.
        const qint64 offset = fault && fault->uploadOffset ? *fault->uploadOffset : upload.offset;
        Reply reply { request.method == "PATCH" ? 204 : 200,
            { { "Tus-Resumable", tus }, { "Upload-Offset", QByteArray::number(offset) } }, {} };
        if (request.method == "HEAD")
            reply.headers.append({ "Upload-Length", QByteArray::number(upload.length) });
        return reply;
    }
    // A handler that returns nothing passes the request on to the default answers below.
    if (handler) {
        if (std::optional<Reply> reply = handler(request))
            return *reply;
    }
    if (request.method == "HEAD") {
        // Public addresses and upload addresses name the same object:
        // "/storage/v1/object/public/b/k" is looked up as "/storage/v1/object/b/k".
        QString key = request.path;
        key.replace(QStringLiteral("/storage/v1/object/public/"), QStringLiteral("/storage/v1/object/"));
        if (const auto stored = m_objects.constFind(key); stored != m_objects.constEnd())
            return Reply { 200, { { "Content-Length", QByteArray::number(stored->size) } }, {} };
        return Reply { 404, {}, {} };
    }
    // Refuses to overwrite only when the client asks for that; without the header an existing
    // object is replaced. The HTTP status is 400 and the 409 stands in the JSON body.
    if ((request.method == "PUT" || request.method == "POST") && request.header("x-upsert") == "false"
        && m_objects.contains(request.path))
        return Reply { 400, { { "Content-Type", "application/json" } },
            QByteArrayLiteral(
                "{\"statusCode\":\"409\",\"error\":\"Duplicate\",\"message\":\"The resource already exists\"}") };
    if (request.method == "PUT" || request.method == "POST") {
        const QByteArray type = request.header("content-type");
        StoredObject object;
        if (type.startsWith("multipart/form-data")) {
            // The file part can be found only in a complete copy of the body, so a form larger
            // than keepBodyBytes is refused.
            if (request.receivedBytes > request.body.size())
                return Reply { 413, {}, "Body larger than the peer keeps" };
            const std::optional<FilePart> part = filePart(request.body, type);
            if (!part)
                return Reply { 400, {}, "No file part" };
            object = StoredObject { part->bytes.size(),
                QCryptographicHash::hash(part->bytes, QCryptographicHash::Sha256).toHex(), part->contentType };
        } else {
            // Taken from the running count and hash, so the size may exceed what the peer keeps of
            // the body.
            object = StoredObject { request.receivedBytes, request.sha256, type };
        }
        m_objects.insert(request.path, object);
        return Reply { 200, { { "Content-Type", "application/json" } },
            QByteArrayLiteral("{\"Key\":\"") + request.path.toUtf8() + "\"}" };
    }
    return Reply { 404, {}, "Not found" };
}

void StoragePeer::answer(Connection &connection, Reply reply, int delayMs)
{
    connection.state = Connection::State::Waiting;
    if (delayMs <= 0) {
        send(connection, reply);
        return;
    }
    QPointer<QTcpSocket> socket = connection.socket.get();
    Connection *raw = &connection;
    std::weak_ptr<bool> alive = m_alive;
    QTimer::singleShot(delayMs, connection.socket.get(), [this, socket, raw, reply = std::move(reply), alive] {
        // The client may have closed during the delay, in which case closed() has already settled
        // the request. Having the socket as the timer's context also cancels the call when the
        // socket is destroyed.
        if (alive.expired() || !socket || raw->state != Connection::State::Waiting)
            return;
        send(*raw, reply);
    });
}

void StoragePeer::send(Connection &connection, const Reply &reply)
{
    Request &request = current(connection);
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto &[name, value] : reply.headers)
        bytes += name + ": " + value + "\r\n";
    const bool head = request.method == "HEAD";
    bool lengthGiven = false;
    for (const auto &[name, value] : reply.headers)
        lengthGiven = lengthGiven || name.compare("Content-Length", Qt::CaseInsensitive) == 0;
    // An answer to HEAD may carry the object's length in its own header although no body follows;
    // without one it says 0, as a 204 does.
    if (!(head && lengthGiven))
        bytes += "Content-Length: " + QByteArray::number(head || reply.status == 204 ? 0 : reply.body.size()) + "\r\n";
    bytes += "Connection: keep-alive\r\n\r\n";
    if (!head && reply.status != 204)
        bytes += reply.body;
    request.status = reply.status;
    connection.answered = true;
    --m_inFlight;
    connection.state = Connection::State::Headers;
    connection.socket->write(bytes);
    // A request that followed on the same connection may already be buffered.
    QPointer<QTcpSocket> socket = connection.socket.get();
    Connection *raw = &connection;
    std::weak_ptr<bool> alive = m_alive;
    // After a delayed answer no readFrom() loop is running and no new signal may come for bytes
    // already buffered. Going through the event loop also avoids nesting readFrom() when send()
    // was reached from inside it.
    QTimer::singleShot(0, connection.socket.get(), [this, socket, raw, alive] {
        if (!alive.expired() && socket)
            readFrom(*raw);
    });
}

void StoragePeer::watchForClose(Connection &connection)
{
    connection.closeWatch = std::make_unique<QTimer>();
    connection.closeWatch->setInterval(10);
    Connection *raw = &connection;
    QObject::connect(connection.closeWatch.get(), &QTimer::timeout, [this, raw] {
        // A poll without waiting, repeated by the timer. POLLRDHUP reports that the client has
        // shut down its side even while unread data is still queued.
        pollfd watched { int(raw->socket->socketDescriptor()), POLLRDHUP, 0 };
        if (watched.fd < 0 || (::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLERR | POLLHUP)))) {
            // Stopped first, so the close is handled once.
            raw->closeWatch->stop();
            closed(*raw);
        }
    });
    connection.closeWatch->start();
}

void StoragePeer::closed(Connection &connection)
{
    // Dropped and lost-answer connections set Closed before aborting and have already lowered
    // m_inFlight, so they are not counted again here.
    const bool open = connection.state != Connection::State::Closed;
    if (open && connection.request >= 0 && !connection.answered) {
        Request &request = current(connection);
        request.closedBeforeAnswer = true;
        // An unfinished request gets the hash of the bytes that did arrive; a complete one had its
        // hash set in bodyComplete().
        if (!request.complete && connection.hash)
            request.sha256 = connection.hash->result().toHex();
        --m_inFlight;
        ++m_closedByClient;
    }
    connection.state = Connection::State::Closed;
}

std::optional<StoragePeer::FilePart> StoragePeer::filePart(const QByteArray &body, const QByteArray &contentTypeHeader)
{
    const qsizetype at = contentTypeHeader.indexOf("boundary=");
    if (at < 0)
        return std::nullopt;
    const QByteArray delimiter = "--" + contentTypeHeader.mid(at + 9).trimmed();
    qsizetype position = 0;
    while ((position = body.indexOf(delimiter, position)) >= 0) {
        // Skips the line break after the delimiter, to where the part's headers begin.
        const qsizetype headerStart = position + delimiter.size() + 2;
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", headerStart);
        if (headerEnd < 0)
            return std::nullopt;
        const QByteArray headers = body.mid(headerStart, headerEnd - headerStart);
        const qsizetype dataStart = headerEnd + 4;
        // The line break before the next delimiter belongs to the delimiter, so a file that itself
        // ends in a line break keeps it.
        const qsizetype dataEnd = body.indexOf("\r\n" + delimiter, dataStart);
        if (dataEnd < 0)
            return std::nullopt;
        if (headers.contains("name=\"file\"")) {
            FilePart part;
            for (const QByteArray &line : headers.split('\n')) {
                const QByteArray trimmed = line.trimmed();
                if (trimmed.toLower().startsWith("content-disposition:"))
                    part.contentDisposition = trimmed.mid(20).trimmed();
                else if (trimmed.toLower().startsWith("content-type:"))
                    part.contentType = trimmed.mid(13).trimmed();
            }
            part.bytes = body.mid(dataStart, dataEnd - dataStart);
            return part;
        }
        // Steps over that line break onto the delimiter, which the next search finds at once.
        // After the closing delimiter there is usually no further header block, and the search
        // ends with nothing.
        position = dataEnd + 2;
    }
    return std::nullopt;
}

} // namespace ombrix::test
