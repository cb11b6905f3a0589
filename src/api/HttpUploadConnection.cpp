#include "api/HttpUploadConnection.h"

#include "api/TransportError.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QSocketNotifier>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <coroutine>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ombrix::api::detail {

namespace {

constexpr qint64 kPieceBytes = 1024 * 1024; // read from the body and written at once
constexpr qint64 kQueuedBytes = 4 * 1024 * 1024; // kept waiting in the socket
// Added to the socket's queue each time it has written a piece: the socket hands its
// queue to the system a piece per turn of the event loop, so a few at a time keep the
// bytes moving while the queue fills up.
constexpr int kPiecesPerFeed = 2;
constexpr qsizetype kMaxHeadBytes = 256 * 1024; // a reply's status line and headers
constexpr qsizetype kMaxChunkLineBytes = 4096;
constexpr qint64 kProgressPostMs = 50; // the caller throttles to 100 ms itself

TransportError protocolFailure()
{
    return TransportError(
        TransportErrorKind::Other, QNetworkReply::ProtocolFailure, transportErrorSentence(TransportErrorKind::Other));
}

TransportError invalidRequest()
{
    return TransportError(TransportErrorKind::Other, QNetworkReply::ProtocolInvalidOperationError,
        transportErrorSentence(TransportErrorKind::Other));
}

QNetworkReply::NetworkError networkErrorOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::NetworkError:
        return QNetworkReply::TemporaryNetworkFailureError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case QAbstractSocket::ProxyProtocolError:
        return QNetworkReply::UnknownProxyError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127 || std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr)
            return false;
    }
    return true;
}

bool isFieldValue(const QByteArray &text)
{
    return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

bool sameName(const QByteArray &a, const char *b)
{
    return a.compare(QByteArray(b), Qt::CaseInsensitive) == 0;
}

// Request headers this path writes itself; the caller's are dropped.
bool isFramingHeader(const QByteArray &name)
{
    return sameName(name, "Host") || sameName(name, "Content-Length") || sameName(name, "Transfer-Encoding")
        || sameName(name, "Expect");
}

bool asksToClose(const HttpHeaders &headers)
{
    for (const auto &[name, value] : headers) {
        if (sameName(name, "Connection") && value.toLower().contains("close"))
            return true;
    }
    return false;
}

// What the calling thread and the worker share. The inputs are set before the worker
// starts; the outcome is written by the worker before it sets `done`, and read by the
// caller after it has been resumed.
struct Exchange {
    QNetworkProxy proxy;
    // Called on the calling thread only; moved out of the first request.
    std::function<void(qint64, qint64)> uploadProgress;
    std::function<void(qint64, qint64)> downloadProgress;
    // A series: called on the worker after each reply, for the request to send next,
    // and in a pipelined one before it, for the request to write right behind.
    std::function<std::optional<HttpRequest>(const HttpRequest &, const HttpResponse &)> next;
    std::function<std::optional<HttpRequest>(const HttpRequest &)> ahead;
    qint64 expectedBytes = -1; // the series' body bytes; -1: those of the requests so far

    std::atomic<bool> cancelled { false };
    std::atomic<qint64> sent { 0 };
    std::atomic<qint64> sendTotal { 0 };
    std::atomic<qint64> received { 0 };
    std::atomic<qint64> receiveTotal { -1 };
    std::atomic<bool> sentPosted { false };
    std::atomic<bool> receivedPosted { false };

    std::optional<HttpResponse> response;
    std::optional<HttpRequest> lastRequest; // the request `response` answers
    std::exception_ptr error;

    std::mutex mutex; // guards what follows
    QObject *relay = nullptr; // on the calling thread, while the caller waits
    QObject *worker = nullptr; // the connection, while it lives
    bool done = false;
    std::coroutine_handle<> waiting;

    // Runs `call` on the calling thread, unless the caller has gone.
    template <typename F> void post(F call)
    {
        const std::lock_guard lock(mutex);
        if (relay)
            QMetaObject::invokeMethod(relay, std::move(call), Qt::QueuedConnection);
    }
    // Ends the exchange as cancelled, from any thread.
    void cancel();
    void finish(std::optional<HttpResponse> outcome, std::exception_ptr failure)
    {
        response = std::move(outcome);
        error = std::move(failure);
        const std::lock_guard lock(mutex);
        done = true;
        // Resumed from a timer of its own, not inside the relay's event: the caller's
        // continuation destroys the relay.
        if (relay && waiting)
            QMetaObject::invokeMethod(
                relay, [handle = waiting] { QTimer::singleShot(0, [handle] { handle.resume(); }); },
                Qt::QueuedConnection);
    }
};

// Reads one HTTP/1.1 reply as its bytes arrive.
class ReplyReader {
public:
    explicit ReplyReader(const HttpRequest &request)
        : m_request(request)
        , m_headRequest(request.method == "HEAD")
    {
    }

    // Opens the file the body is saved to, when the request asks for one.
    void openSaveFile()
    {
        if (m_request.saveBodyTo.isEmpty())
            return;
        m_saveFile = std::make_unique<QFile>(m_request.saveBodyTo);
        if (!m_saveFile->open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw TransportError::unwritableDownload();
    }

    // Takes the bytes that arrived; true once the reply is complete. Throws
    // TransportError on a malformed or oversized reply.
    bool take(const QByteArray &bytes)
    {
        m_seen += bytes.size();
        m_pending += bytes;
        while (!m_complete && !m_pending.isEmpty()) {
            if (!step())
                break;
        }
        return m_complete;
    }

    // The connection closed: true when that completes the reply.
    bool closed()
    {
        if (!m_complete && m_phase == Phase::UntilClose)
            markComplete();
        return m_complete;
    }

    bool complete() const { return m_complete; }
    // Whether any byte of a reply has arrived.
    bool anyReceived() const { return m_seen > 0; }
    // A complete HTTP/1.1 reply that leaves its connection open and nothing after it.
    bool leavesConnectionOpen() const { return keepsConnection() && m_pending.isEmpty(); }
    // A complete HTTP/1.1 reply that leaves its connection open, whatever came after it
    // (the start of the next reply to pipelined requests).
    bool keepsConnection() const
    {
        return m_complete && m_http11 && !asksToClose(m_headers) && m_phase != Phase::UntilClose;
    }
    // The bytes after a complete reply.
    QByteArray takeRest() { return std::exchange(m_pending, {}); }
    qint64 received() const { return m_bodyBytes; }
    qint64 expected() const { return m_lengthKnown ? m_length : -1; }

    HttpResponse response()
    {
        if (m_saveFile) {
            const bool saved = m_saveFile->flush();
            m_saveFile.reset();
            if (!saved)
                throw TransportError::unwritableDownload();
        }
        HttpResponse response;
        response.status = m_status;
        response.headers = m_headers;
        response.body = std::move(m_body);
        response.bodyBytes = m_bodyBytes;
        response.url = m_request.url;
        return response;
    }

private:
    enum class Phase { Head, Length, ChunkSize, ChunkData, ChunkEnd, Trailers, UntilClose };

    // One step of parsing; false when more bytes are needed.
    bool step()
    {
        switch (m_phase) {
        case Phase::Head:
            return readHead();
        case Phase::Length: {
            const qint64 n = std::min<qint64>(m_remaining, m_pending.size());
            keep(m_pending.constData(), n);
            m_pending.remove(0, n);
            m_remaining -= n;
            if (m_remaining == 0)
                markComplete();
            return true;
        }
        case Phase::ChunkSize: {
            const qsizetype end = m_pending.indexOf("\r\n");
            if (end < 0) {
                if (m_pending.size() > kMaxChunkLineBytes)
                    throw protocolFailure();
                return false;
            }
            QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 2);
            const qsizetype extension = line.indexOf(';');
            if (extension >= 0)
                line.truncate(extension);
            line = line.trimmed();
            bool ok = false;
            const qint64 size = line.size() <= 15 ? line.toLongLong(&ok, 16) : -1;
            if (!ok || size < 0)
                throw protocolFailure();
            m_remaining = size;
            m_phase = size == 0 ? Phase::Trailers : Phase::ChunkData;
            return true;
        }
        case Phase::ChunkData: {
            const qint64 n = std::min<qint64>(m_remaining, m_pending.size());
            keep(m_pending.constData(), n);
            m_pending.remove(0, n);
            m_remaining -= n;
            if (m_remaining == 0)
                m_phase = Phase::ChunkEnd;
            return true;
        }
        case Phase::ChunkEnd:
            if (m_pending.size() < 2)
                return false;
            if (!m_pending.startsWith("\r\n"))
                throw protocolFailure();
            m_pending.remove(0, 2);
            m_phase = Phase::ChunkSize;
            return true;
        case Phase::Trailers: {
            const qsizetype end = m_pending.indexOf("\r\n");
            if (end < 0) {
                if (m_pending.size() > kMaxHeadBytes)
                    throw protocolFailure();
                return false;
            }
            m_pending.remove(0, end + 2);
            if (end == 0)
                markComplete();
            return true;
        }
        case Phase::UntilClose:
            keep(m_pending.constData(), m_pending.size());
            m_pending.clear();
            return true;
        }
        return false;
    }

    bool readHead()
    {
        const qsizetype end = m_pending.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_pending.size() > kMaxHeadBytes)
                throw protocolFailure();
            return false;
        }
        const QByteArray head = m_pending.left(end);
        m_pending.remove(0, end + 4);
        const QList<QByteArray> lines = head.split('\n');
        // "HTTP/1.1 200 OK"
        const QByteArray statusLine = lines.first().trimmed();
        if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine.at(8) != ' ')
            throw protocolFailure();
        bool ok = false;
        const int status = statusLine.mid(9, 3).toInt(&ok);
        if (!ok || status < 100 || status > 999 || (statusLine.size() > 12 && statusLine.at(12) != ' '))
            throw protocolFailure();
        if (status >= 100 && status < 200) {
            if (status == 101) // no upgrade was asked for
                throw protocolFailure();
            return true; // an interim reply ("100 Continue"): the real one follows
        }
        HttpHeaders headers;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines.at(i);
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.isEmpty())
                continue;
            if ((line.startsWith(' ') || line.startsWith('\t')) && !headers.isEmpty()) {
                headers.last().second += ' ' + line.trimmed(); // an obsolete folded line
                continue;
            }
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                throw protocolFailure();
            headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
        }
        m_status = status;
        m_http11 = statusLine.startsWith("HTTP/1.1");
        m_headers = std::move(headers);

        bool chunked = false;
        std::optional<qint64> length;
        for (const auto &[name, value] : m_headers) {
            if (sameName(name, "Transfer-Encoding")) {
                chunked = value.toLower().split(',').last().trimmed() == "chunked";
            } else if (sameName(name, "Content-Length")) {
                const qint64 parsed = value.toLongLong(&ok);
                if (!ok || parsed < 0 || (length && *length != parsed))
                    throw protocolFailure();
                length = parsed;
            }
        }
        if (m_headRequest || status == 204 || status == 304) {
            markComplete();
        } else if (chunked) {
            m_phase = Phase::ChunkSize;
        } else if (length) {
            m_length = *length;
            m_lengthKnown = true;
            m_remaining = *length;
            m_phase = Phase::Length;
            if (!m_saveFile && *length > m_request.maxReplyBytes)
                throw TransportError::replyTooLarge();
            if (m_remaining == 0)
                markComplete();
        } else {
            m_phase = Phase::UntilClose;
        }
        return true;
    }

    void keep(const char *data, qint64 size)
    {
        if (size <= 0)
            return;
        m_bodyBytes += size;
        if (m_saveFile) {
            if (m_saveFile->write(data, size) != size)
                throw TransportError::unwritableDownload();
            return;
        }
        if (m_body.size() + size > m_request.maxReplyBytes)
            throw TransportError::replyTooLarge();
        m_body.append(data, size);
    }

    void markComplete() { m_complete = true; }

    const HttpRequest &m_request;
    bool m_headRequest;
    std::unique_ptr<QFile> m_saveFile;
    QByteArray m_pending;
    Phase m_phase = Phase::Head;
    bool m_complete = false;
    qint64 m_seen = 0;
    bool m_http11 = false;
    int m_status = 0;
    HttpHeaders m_headers;
    QByteArray m_body;
    qint64 m_bodyBytes = 0;
    qint64 m_length = 0;
    bool m_lengthKnown = false;
    qint64 m_remaining = 0;
};

// What a connection of a series read of a file just past the range it sent, while that
// range's last bytes were still on their way: the next request of the series most
// often sends them (the next chunk of the same file).
struct ReadAhead {
    QString path;
    std::shared_ptr<QFile> file; // open, read from by one connection at a time
    qint64 offset = 0; // of `bytes` in the file
    QByteArray bytes;
};

// The buffers that pieces of file bodies are read into, kept on the upload thread for
// the next pieces: the socket's queue shares a piece rather than copying it, and once it
// has handed the piece to the system the buffer is free again. (A fresh megabyte for
// every piece costs more in page faults and zeroing than reading the file into it.)
class PieceShelf {
public:
    // A buffer no one else holds, empty, with room for a piece.
    QByteArray &free()
    {
        for (QByteArray &piece : m_pieces) {
            if (piece.isDetached() && piece.capacity() >= kPieceBytes) {
                piece.resize(0);
                return piece;
            }
        }
        QByteArray &piece = m_pieces.size() < kShelved ? m_pieces.emplace_back() : m_spare;
        piece = QByteArray();
        piece.reserve(kPieceBytes);
        return piece;
    }

private:
    // What the socket's queue holds, a piece being read and one read ahead.
    static constexpr std::size_t kShelved = kQueuedBytes / kPieceBytes + 2;
    std::deque<QByteArray> m_pieces; // references stay valid as it grows
    QByteArray m_spare;
};

PieceShelf &pieceShelf()
{
    thread_local PieceShelf shelf;
    return shelf;
}

// The request body as the connection writes it: its parts in order (bytes, or ranges of
// files read a piece at a time), from the start again when the request is sent again.
class BodySource {
public:
    // Opens the files and fixes every range's length. Throws TransportError
    // (unreadable body) when a file cannot be read or holds less than its range. A
    // first range that starts where `ahead` was read from uses its file and bytes.
    explicit BodySource(const HttpBody &body, std::optional<ReadAhead> ahead = std::nullopt)
        : m_ahead(std::move(ahead))
    {
        switch (body.kind()) {
        case HttpBody::Kind::None:
            break;
        case HttpBody::Kind::Bytes:
            add(HttpBody::Segment::bytes(body.data()));
            break;
        case HttpBody::Kind::File:
            add(HttpBody::Segment::fileRange(body.filePath()));
            break;
        case HttpBody::Kind::Parts:
            for (const HttpBody::Segment &segment : body.segments())
                add(segment);
            break;
        }
    }

    qint64 size() const { return m_size; }
    bool atEnd() const { return m_index >= m_pieces.size(); }

    void rewind()
    {
        m_index = 0;
        m_position = 0;
    }

    // Writes up to `most` bytes of the body to `socket`; returns how many.
    qint64 writeTo(QTcpSocket &socket, qint64 most)
    {
        Piece *piece = current();
        if (!piece)
            return 0;
        if (!piece->file) {
            const qint64 want = std::min(most, piece->length - m_position);
            socket.write(piece->data.constData() + m_position, want);
            m_position += want;
            return want;
        }
        QByteArray &buffer = pieceShelf().free();
        const qint64 got = appendTo(buffer, most);
        socket.write(buffer); // shared with the socket's queue, not copied
        return got;
    }

    // Hands up to `most` bytes of the body to the socket `fd` (non-blocking) itself,
    // file ranges by sendfile (no copy through this process); returns how many, 0 when
    // the socket takes no more now, -1 (errno set) when it failed. Throws TransportError
    // (unreadable body) when a file ends before its range does.
    qint64 sendTo(int fd, qint64 most)
    {
        Piece *piece = current();
        if (!piece)
            return 0;
        const qint64 want = std::min(most, piece->length - m_position);
        const char *bytes = nullptr;
        if (!piece->file)
            bytes = piece->data.constData() + m_position;
        else if (m_position < piece->ahead.size())
            bytes = piece->ahead.constData() + m_position;
        ssize_t n;
        if (bytes) {
            const qint64 inMemory = piece->file ? std::min<qint64>(want, piece->ahead.size() - m_position) : want;
            n = ::send(fd, bytes, size_t(inMemory), MSG_NOSIGNAL | MSG_DONTWAIT);
        } else {
            off_t from = off_t(piece->offset + m_position);
            n = ::sendfile(fd, piece->file->handle(), &from, size_t(want));
            if (n == 0) // the file is shorter now than its range
                throw TransportError::unreadableBody();
        }
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
        m_position += n;
        return n;
    }

    // Appends up to `most` bytes of the body to `out`; returns how many.
    qint64 appendTo(QByteArray &out, qint64 most)
    {
        Piece *piece = current();
        if (!piece)
            return 0;
        qint64 want = std::min(most, piece->length - m_position);
        if (!piece->file) {
            out.append(piece->data.constData() + m_position, want);
            m_position += want;
            return want;
        }
        if (m_position < piece->ahead.size()) {
            want = std::min<qint64>(want, piece->ahead.size() - m_position);
            out.append(piece->ahead.constData() + m_position, want);
            m_position += want;
            return want;
        }
        const qsizetype start = out.size();
        out.resize(start + want);
        if (!piece->file->seek(piece->offset + m_position))
            throw TransportError::unreadableBody();
        const qint64 got = piece->file->read(out.data() + start, want);
        if (got <= 0) // the file shrank or could not be read
            throw TransportError::unreadableBody();
        out.resize(start + got);
        m_position += got;
        return got;
    }

    // The next bytes as one shared array, when they are the read-ahead bytes of a range,
    // whole and at most `most`; nothing otherwise.
    QByteArray takeReadAhead(qint64 most)
    {
        Piece *piece = current();
        if (!piece || !piece->file || m_position != 0 || piece->ahead.isEmpty() || piece->ahead.size() > most)
            return {};
        m_position = piece->ahead.size();
        return piece->ahead;
    }

    // Up to a piece of the file just past the body's last part, when that part is a
    // range of a file that goes on; nothing when it cannot be read.
    std::optional<ReadAhead> readAhead()
    {
        if (m_pieces.empty() || !m_pieces.back().file)
            return std::nullopt;
        const Piece &last = m_pieces.back();
        const qint64 from = last.offset + last.length;
        const qint64 want = std::min(kPieceBytes, last.file->size() - from);
        if (want <= 0 || !last.file->seek(from))
            return std::nullopt;
        QByteArray &buffer = pieceShelf().free();
        buffer.resize(want);
        const qint64 got = last.file->read(buffer.data(), want);
        if (got <= 0)
            return std::nullopt;
        buffer.resize(got);
        return ReadAhead { last.path, last.file, from, buffer };
    }

private:
    struct Piece {
        QByteArray data;
        QString path;
        std::shared_ptr<QFile> file;
        qint64 offset = 0;
        qint64 length = 0;
        QByteArray ahead; // the range's first bytes, read before the request started
    };

    // The piece the next bytes come from; nothing at the end.
    Piece *current()
    {
        while (!atEnd() && m_position >= m_pieces[m_index].length) {
            ++m_index;
            m_position = 0;
        }
        return atEnd() ? nullptr : &m_pieces[m_index];
    }

    void add(const HttpBody::Segment &segment)
    {
        Piece piece;
        if (!segment.isFile()) {
            piece.data = segment.data;
            piece.length = segment.data.size();
        } else {
            std::shared_ptr<QFile> file;
            const bool readAhead = m_pieces.empty() && m_size == 0 && m_ahead && m_ahead->path == segment.path
                && m_ahead->offset == segment.offset;
            if (readAhead) {
                file = std::move(m_ahead->file);
            } else {
                file = std::make_shared<QFile>(segment.path);
                if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                    throw TransportError::unreadableBody();
            }
            const qint64 available = file->size() - segment.offset;
            if (segment.offset < 0 || available < 0 || segment.length > available)
                throw TransportError::unreadableBody();
            piece.path = segment.path;
            piece.file = std::move(file);
            piece.offset = segment.offset;
            piece.length = segment.length < 0 ? available : segment.length;
            if (readAhead)
                piece.ahead = std::move(m_ahead->bytes).left(piece.length);
        }
        m_ahead.reset();
        if (piece.length == 0)
            return;
        m_size += piece.length;
        m_pieces.push_back(std::move(piece));
    }

    std::optional<ReadAhead> m_ahead; // until the first part has been added
    std::vector<Piece> m_pieces;
    qint64 m_size = 0;
    size_t m_index = 0;
    qint64 m_position = 0; // within the current piece
};

// The thread every upload's connection lives on, and the connections it keeps open
// between requests (a resumable upload sends one request per chunk, and each fresh
// connection pays its handshakes and a slow start). It ends with the process.
class UploadThread {
public:
    static UploadThread &instance()
    {
        static UploadThread thread;
        return thread;
    }
    // An object of the thread, to post work to.
    QObject *context() { return &m_context; }

    // On the upload thread: an open connection to `key` that is still fit to use.
    std::unique_ptr<QTcpSocket> takeIdle(const QString &key)
    {
        std::unique_ptr<QTcpSocket> found;
        for (auto it = m_idle.begin(); it != m_idle.end();) {
            const bool expired = it->since.hasExpired(kIdleMs) || !stillOpen(*it->socket);
            if (!expired && !found && it->key == key && trustsAsNow(*it->socket)) {
                found = std::move(it->socket);
                it = m_idle.erase(it);
            } else if (expired) {
                it = m_idle.erase(it);
            } else {
                ++it;
            }
        }
        return found;
    }
    void keepIdle(const QString &key, std::unique_ptr<QTcpSocket> socket)
    {
        if (m_idle.size() >= kMaxIdle)
            m_idle.erase(m_idle.begin());
        Idle idle { key, std::move(socket), {} };
        idle.since.start();
        m_idle.push_back(std::move(idle));
    }

private:
    static constexpr qint64 kIdleMs = 10000;
    static constexpr size_t kMaxIdle = 6;

    struct Idle {
        QString key;
        std::unique_ptr<QTcpSocket> socket;
        QElapsedTimer since;
    };

    UploadThread()
    {
        m_thread.setObjectName(QStringLiteral("HTTP uploads"));
        m_context.moveToThread(&m_thread);
        // Emitted on the thread itself as it ends: its sockets go with it.
        QObject::connect(
            &m_thread, &QThread::finished, &m_context, [this] { m_idle.clear(); }, Qt::DirectConnection);
        m_thread.start();
    }
    ~UploadThread()
    {
        m_thread.quit();
        m_thread.wait();
    }

    // Connected, and the server has neither closed nor sent anything unasked.
    static bool stillOpen(QTcpSocket &socket)
    {
        if (socket.state() != QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0)
            return false;
        pollfd watched { int(socket.socketDescriptor()), POLLIN | POLLRDHUP, 0 };
        return watched.fd >= 0 && ::poll(&watched, 1, 0) == 0;
    }
    // A TLS connection was verified against the certificate authorities trusted then;
    // it serves only while they are still the ones trusted.
    static bool trustsAsNow(QTcpSocket &socket)
    {
        auto *secure = qobject_cast<QSslSocket *>(&socket);
        return !secure
            || secure->sslConfiguration().caCertificates()
            == QSslConfiguration::defaultConfiguration().caCertificates();
    }

    QThread m_thread;
    QObject m_context;
    std::vector<Idle> m_idle;
};

// One request on a connection: its head and body, and how far they went out.
struct Outgoing {
    HttpRequest request;
    std::optional<BodySource> body;
    qint64 bodySize = 0;
    QByteArray head;
    qint64 start = 0; // where its head starts among the bytes this connection wrote
    qint64 queued = 0; // body bytes handed to the socket
    bool headQueued = false;
    qint64 headSent = 0; // of a connection that writes to the system itself

    bool fullyQueued() const { return headQueued && queued == bodySize; }
    // Its body bytes among the first `written` bytes of the connection.
    qint64 bodyWritten(qint64 written) const { return std::clamp<qint64>(written - start - head.size(), 0, bodySize); }
};

// The upload thread's side of one exchange: one request and its reply, on a connection
// kept from an earlier request to the same server or a fresh one, and in a pipelined
// series the next request written right behind it. Deletes itself when the exchange
// is over.
class Connection : public QObject {
public:
    Connection(std::shared_ptr<Exchange> exchange, HttpRequest request)
        : m_exchange(std::move(exchange))
    {
        m_out.request = std::move(request);
        m_reply.emplace(m_out.request);
        m_idle.setSingleShot(true);
        connect(&m_idle, &QTimer::timeout, this, [this] { fail(std::make_exception_ptr(TransportError::timedOut())); });
        const std::lock_guard lock(m_exchange->mutex);
        m_exchange->worker = this;
    }
    ~Connection() override
    {
        const std::lock_guard lock(m_exchange->mutex);
        m_exchange->worker = nullptr;
    }

    void start()
    {
        try {
            begin();
        } catch (...) {
            fail(std::current_exception());
        }
    }

    void cancel()
    {
        if (!m_finished)
            fail(std::make_exception_ptr(TransportError::cancelled()));
    }

private:
    static QString keyOf(const QUrl &url, const QNetworkProxy &proxy)
    {
        return url.scheme().toLower() + QLatin1Char(' ') + url.host().toLower() + QLatin1Char(' ')
            + QString::number(url.port(-1)) + QLatin1Char(' ') + QString::number(int(proxy.type())) + QLatin1Char(' ')
            + proxy.hostName() + QLatin1Char(' ') + QString::number(proxy.port());
    }

    void begin()
    {
        if (m_exchange->cancelled)
            throw TransportError::cancelled();
        prepare(m_out, std::exchange(m_readAhead, {}));
        m_exchange->sendTotal
            = m_exchange->expectedBytes >= 0 ? m_exchange->expectedBytes : m_sentBefore + m_out.bodySize;
        m_reply->openSaveFile();

        m_idle.setInterval(std::clamp<std::chrono::milliseconds>(
            m_out.request.transferTimeout, std::chrono::milliseconds(1), std::chrono::milliseconds(INT_MAX)));
        m_idle.start();

        m_key = keyOf(m_out.request.url, m_exchange->proxy);
        if (std::unique_ptr<QTcpSocket> kept = UploadThread::instance().takeIdle(m_key)) {
            m_socket = std::move(kept);
            m_reused = true;
            wire();
            connected();
            return;
        }
        openConnection();
    }

    // Opens the body and writes the head of a request about to go.
    static void prepare(Outgoing &out, std::optional<ReadAhead> ahead = std::nullopt)
    {
        out.body.emplace(out.request.body, std::move(ahead));
        out.bodySize = out.body->size();
        out.head = headOf(out.request, out.bodySize);
        out.queued = 0;
        out.headQueued = false;
        out.headSent = 0;
        out.start = 0;
    }

    void openConnection()
    {
        const QUrl &url = m_out.request.url;
        const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        // A plain socket for http: a TLS socket would load the TLS library for nothing.
        QSslSocket *secure = nullptr;
        if (tls)
            m_socket.reset(secure = new QSslSocket);
        else
            m_socket = std::make_unique<QTcpSocket>();
        m_socket->setProxy(m_exchange->proxy);
        wire();
        const quint16 port = quint16(url.port(tls ? 443 : 80));
        if (secure) {
            // Certificate errors are never ignored: the handshake fails on any.
            connect(secure, &QSslSocket::encrypted, this, [this] { guarded([&] { connected(); }); });
            secure->connectToHostEncrypted(url.host(), port);
        } else {
            connect(m_socket.get(), &QAbstractSocket::connected, this, [this] { guarded([&] { connected(); }); });
            m_socket->connectToHost(url.host(), port);
        }
    }

    void wire()
    {
        connect(m_socket.get(), &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { guarded([&] { socketFailed(error); }); });
        connect(
            m_socket.get(), &QIODevice::bytesWritten, this, [this](qint64 bytes) { guarded([&] { wrote(bytes); }); });
        connect(m_socket.get(), &QIODevice::readyRead, this, [this] { guarded([&] { readable(); }); });
        connect(m_socket.get(), &QAbstractSocket::disconnected, this, [this] { guarded([&] { disconnected(); }); });
    }

    // A kept connection the server closed before it answered (it may have closed it
    // as idle just then): the request goes again, once, on a fresh connection.
    bool sendAgainOnAFreshConnection()
    {
        if (!m_reused || m_reply->anyReceived() || m_exchange->cancelled)
            return false;
        m_reused = false;
        dropSocket(true);
        m_ahead.reset();
        m_aheadAsked = false;
        m_out.body->rewind();
        m_out.queued = 0;
        m_out.headQueued = false;
        m_out.headSent = 0;
        m_out.start = 0;
        m_reply.emplace(m_out.request);
        m_reply->openSaveFile();
        m_idle.start();
        openConnection();
        return true;
    }

    static void resetConnection(QTcpSocket &socket)
    {
        // Dropped at once, with what waits unsent: a plain close would keep the
        // connection (and its close) queued behind that data while the peer does not
        // read.
        const qintptr descriptor = socket.socketDescriptor();
        if (descriptor >= 0) {
            const linger reset { 1, 0 };
            ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        socket.abort();
    }

    template <typename F> void guarded(F step)
    {
        if (m_finished)
            return;
        try {
            step();
        } catch (...) {
            fail(std::current_exception());
        }
    }

    static QByteArray headOf(const HttpRequest &request, qint64 bodySize)
    {
        const QUrl &url = request.url;
        QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
        if (!target.startsWith('/'))
            target.prepend('/');
        QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
        if (host.contains(':'))
            host = '[' + host + ']';
        const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        if (url.port() != -1 && url.port() != (tls ? 443 : 80))
            host += ':' + QByteArray::number(url.port());

        QByteArray text = request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
        bool userAgent = false;
        for (const auto &[name, value] : request.headers) {
            if (isFramingHeader(name))
                continue;
            userAgent = userAgent || sameName(name, "User-Agent");
            text += name + ": " + value + "\r\n";
        }
        if (!userAgent)
            text += "User-Agent: Mozilla/5.0\r\n"; // what the manager's requests send
        text += "Content-Length: " + QByteArray::number(bodySize) + "\r\n\r\n";
        return text;
    }

    void connected()
    {
        m_idle.start();
        // The body goes in large pieces; the last one should not wait for an
        // acknowledgement the peer delays.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_streamQueued = 0;
        m_written = 0;
        m_out.start = 0;
        if (startWritingDirectly()) {
            sendDirectly();
            return;
        }
        // The headers and the first piece go to the system at once, the rest once the
        // event loop has handed those on: the request starts moving after one piece was
        // read rather than the whole queue, and without waiting for a turn of the loop
        // (a resumable upload starts one every chunk). A piece read ahead goes as it is,
        // not copied.
        QByteArray first = m_out.head;
        m_out.headQueued = true;
        const qint64 firstBytes = std::min(kPieceBytes, m_out.bodySize);
        const QByteArray ahead = m_out.body->takeReadAhead(firstBytes);
        if (!ahead.isEmpty()) {
            m_out.queued = ahead.size();
            m_socket->write(first);
            m_socket->write(ahead);
        } else {
            while (m_out.queued < firstBytes) {
                const qint64 got = m_out.body->appendTo(first, firstBytes - m_out.queued);
                if (got <= 0) // fewer bytes than announced
                    throw TransportError::unreadableBody();
                m_out.queued += got;
            }
            m_socket->write(first);
        }
        m_streamQueued = m_out.head.size() + m_out.queued;
        m_socket->flush();
    }

    // A plain connection with no proxy between is written by this thread itself rather
    // than through the socket's queue: file ranges go by sendfile, the system reading the
    // file into the connection without a copy through this process. The socket is
    // watched for room through a descriptor of its own (the socket object watches
    // its own for reading).
    bool startWritingDirectly()
    {
        m_writer.reset();
        if (qobject_cast<QSslSocket *>(m_socket.get()) || !reachedWithoutProxy(m_out.request.url))
            return false;
        const int descriptor = int(m_socket->socketDescriptor());
        const int watched = descriptor < 0 ? -1 : ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        if (watched < 0)
            return false;
        m_writer = std::make_unique<DirectWriter>(descriptor, watched);
        m_writer->room.setEnabled(false);
        connect(&m_writer->room, &QSocketNotifier::activated, this, [this] {
            guarded([&] {
                m_writer->room.setEnabled(false);
                sendDirectly();
            });
        });
        return true;
    }

    // Whether the socket to `url` goes straight to it: the proxy the connection was
    // opened with, or the one the application's settings give for a socket to it.
    bool reachedWithoutProxy(const QUrl &url) const
    {
        QNetworkProxy proxy = m_exchange->proxy;
        if (proxy.type() == QNetworkProxy::DefaultProxy) {
            const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(
                QNetworkProxyQuery(url.host(), url.port(80), QString(), QNetworkProxyQuery::TcpSocket));
            proxy = proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first();
        }
        return proxy.type() == QNetworkProxy::NoProxy;
    }

    // Hands the system what it takes now of the request in flight and the one written
    // ahead; once it takes no more, waits for room. A failed write stops the writing: the
    // reply or the connection's end then tells what happened.
    void sendDirectly()
    {
        while (m_writer && !m_writer->broken) {
            Outgoing *out = writing();
            if (!out)
                return;
            qint64 n = 0;
            if (!out->headQueued) {
                const qsizetype rest = out->head.size() - out->headSent;
                const int more = out->bodySize > 0 ? MSG_MORE : 0;
                const ssize_t sent = ::send(m_writer->socket, out->head.constData() + out->headSent, size_t(rest),
                    MSG_NOSIGNAL | MSG_DONTWAIT | more);
                n = sent < 0 ? (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1) : sent;
                if (n > 0) {
                    out->headSent += n;
                    out->headQueued = out->headSent == out->head.size();
                    m_streamQueued += n;
                }
            } else {
                n = out->body->sendTo(m_writer->socket, out->bodySize - out->queued);
                if (n > 0) {
                    out->queued += n;
                    m_streamQueued += n;
                }
            }
            if (n < 0) {
                m_writer->broken = true;
                return;
            }
            if (n == 0) {
                m_writer->room.setEnabled(true);
                return;
            }
            countWritten(n);
        }
    }

    // The request whose bytes go out next: the rest of the one whose reply is awaited,
    // then the one sent ahead of its reply (asked for once the first is all on its way).
    Outgoing *writing()
    {
        if (!m_out.fullyQueued())
            return &m_out;
        if (!m_ahead && !m_aheadAsked)
            askAhead();
        if (m_ahead && !m_ahead->fullyQueued())
            return &*m_ahead;
        return nullptr;
    }

    // In a pipelined series, the request to write behind the one whose body is all on
    // its way, when the series has one for this server and the connection stays open.
    void askAhead()
    {
        m_aheadAsked = true;
        if (!m_exchange->ahead || m_exchange->cancelled || m_reply->anyReceived() || asksToClose(m_out.request.headers))
            return;
        std::optional<HttpRequest> next = m_exchange->ahead(m_out.request);
        if (!next)
            return;
        checkUploadConnectionRequest(*next);
        if (keyOf(next->url, m_exchange->proxy) != m_key)
            return; // sent once its turn comes, on a connection of its own
        Outgoing ahead;
        ahead.request = std::move(*next);
        prepare(ahead);
        ahead.start = m_streamQueued;
        m_ahead = std::move(ahead);
    }

    // Keeps the socket supplied with up to kQueuedBytes of the requests, kPiecesPerFeed
    // pieces at a time.
    void feed()
    {
        for (int added = 0; added < kPiecesPerFeed && m_socket->bytesToWrite() < kQueuedBytes; ++added) {
            Outgoing *out = writing();
            if (!out)
                return;
            if (!out->headQueued) {
                m_socket->write(out->head);
                out->headQueued = true;
                m_streamQueued += out->head.size();
                if (out->bodySize == 0)
                    continue;
            }
            const qint64 wrote = out->body->writeTo(*m_socket, std::min(kPieceBytes, out->bodySize - out->queued));
            if (wrote <= 0) // fewer bytes than announced
                throw TransportError::unreadableBody();
            out->queued += wrote;
            m_streamQueued += wrote;
        }
    }

    // The connection wrote `bytes` more: progress, and the idle time starts again.
    void countWritten(qint64 bytes)
    {
        m_idle.start();
        m_written += bytes;
        const qint64 aheadSize = m_ahead ? m_ahead->bodySize : 0;
        const qint64 sent
            = m_sentBefore + m_out.bodyWritten(m_written) + (m_ahead ? m_ahead->bodyWritten(m_written) : 0);
        if (sent > m_exchange->sent) {
            m_exchange->sent = sent;
            const bool final = sent == m_sentBefore + m_out.bodySize + aheadSize;
            if (final || !m_sentClock.isValid() || m_sentClock.elapsed() >= kProgressPostMs) {
                m_sentClock.start();
                postProgress(true);
            }
        }
    }

    void wrote(qint64 bytes)
    {
        countWritten(bytes);
        if (!m_reply->complete())
            feed();
        // In a series that is not pipelined, once the whole body is with the system (the
        // thread would wait for the reply now), the next piece of the file is read for
        // the next request.
        if (m_exchange->next && !m_exchange->ahead && m_out.queued == m_out.bodySize && m_socket->bytesToWrite() == 0
            && !m_readAheadDone) {
            m_readAheadDone = true;
            m_readAhead = m_out.body->readAhead();
        }
    }

    // Writes again after the series moved on without a turn of the socket.
    void write()
    {
        if (m_writer)
            sendDirectly();
        else if (m_socket->bytesToWrite() < kQueuedBytes)
            feed();
    }

    void readable()
    {
        m_idle.start();
        take(m_socket->readAll());
    }

    // Reply bytes that arrived; a pipelined reply may already hold the start of the
    // next one.
    void take(QByteArray bytes)
    {
        for (;;) {
            const bool complete = m_reply->take(bytes);
            noteReceived();
            if (!complete)
                return;
            std::optional<QByteArray> rest = succeed();
            if (!rest)
                return;
            bytes = std::move(*rest);
            write();
            if (m_finished || bytes.isEmpty())
                return;
        }
    }

    void noteReceived()
    {
        if (m_reply->received() == m_exchange->received)
            return;
        m_exchange->received = m_reply->received();
        m_exchange->receiveTotal = m_reply->expected();
        const bool final = m_reply->complete();
        if (final || !m_receivedClock.isValid() || m_receivedClock.elapsed() >= kProgressPostMs) {
            m_receivedClock.start();
            postProgress(false);
        }
    }

    void postProgress(bool upload)
    {
        Exchange *exchange = m_exchange.get();
        std::atomic<bool> &posted = upload ? exchange->sentPosted : exchange->receivedPosted;
        if (posted.exchange(true))
            return; // the one waiting reads the latest figure
        const bool wanted = upload ? bool(exchange->uploadProgress) : bool(exchange->downloadProgress);
        if (!wanted) {
            posted = false;
            return;
        }
        exchange->post([exchange, upload] {
            if (upload) {
                exchange->sentPosted = false;
                exchange->uploadProgress(exchange->sent, exchange->sendTotal);
            } else {
                exchange->receivedPosted = false;
                exchange->downloadProgress(exchange->received, exchange->receiveTotal);
            }
        });
    }

    // The connection ended or broke: the reply may still be whole (a peer that answers
    // and closes before reading the rest of the body).
    void socketFailed(QAbstractSocket::SocketError error)
    {
        if (m_socket->bytesAvailable() > 0 && m_reply->take(m_socket->readAll())) {
            noteReceived();
            succeedLast();
            return;
        }
        if (error == QAbstractSocket::RemoteHostClosedError && m_reply->closed()) {
            noteReceived();
            succeedLast();
            return;
        }
        if (sendAgainOnAFreshConnection())
            return;
        throw TransportError::fromNetworkError(networkErrorOf(error), false);
    }

    void disconnected()
    {
        if (m_socket->bytesAvailable() > 0 && m_reply->take(m_socket->readAll())) {
            noteReceived();
            succeedLast();
            return;
        }
        if (m_reply->closed()) {
            noteReceived();
            succeedLast();
            return;
        }
        if (sendAgainOnAFreshConnection())
            return;
        throw TransportError::fromNetworkError(QNetworkReply::RemoteHostClosedError, false);
    }

    // A reply that the connection's end completed: the series goes on, if at all, on
    // another connection.
    std::optional<QByteArray> succeedLast()
    {
        m_closing = true;
        return succeed();
    }

    // The awaited reply is whole: the series goes on with the request sent ahead (the
    // bytes after this reply are returned, the start of its reply), with the next request
    // `next` asks for, or ends with this reply.
    std::optional<QByteArray> succeed()
    {
        std::optional<HttpResponse> response;
        try {
            response = m_reply->response();
        } catch (...) {
            fail(std::current_exception());
            return std::nullopt;
        }
        if (m_exchange->next && !m_exchange->cancelled) {
            std::optional<HttpRequest> next;
            try {
                next = m_exchange->next(m_out.request, *response);
                if (next && !m_ahead)
                    checkUploadConnectionRequest(*next);
            } catch (...) {
                fail(std::current_exception());
                return std::nullopt;
            }
            if (next && m_ahead) {
                if (!m_closing && m_reply->keepsConnection() && !asksToClose(m_out.request.headers)
                    && m_socket->state() == QAbstractSocket::ConnectedState)
                    return goAhead();
                // The server ends the connection with this reply and never read the
                // request sent ahead: it goes again on a fresh one.
                next = std::move(m_ahead->request);
                m_ahead.reset();
            }
            if (next) {
                sendNext(std::move(*next));
                return std::nullopt;
            }
        }
        finish(std::move(response), nullptr);
        return std::nullopt;
    }

    // The request sent ahead is now the one whose reply is awaited; returns the bytes
    // that came after the reply before it.
    QByteArray goAhead()
    {
        QByteArray rest = m_reply->takeRest();
        m_sentBefore += m_out.bodySize;
        m_out = std::move(*m_ahead);
        m_ahead.reset();
        m_aheadAsked = false;
        m_reused = false; // its server has this connection in use: a close is a failure
        m_reply.emplace(m_out.request);
        m_reply->openSaveFile();
        if (m_exchange->expectedBytes < 0)
            m_exchange->sendTotal = m_sentBefore + m_out.bodySize;
        m_idle.start();
        return rest;
    }

    // The series goes on: this request's connection is kept (or closed) as at the end,
    // and the next request starts on a kept connection or a fresh one.
    void sendNext(HttpRequest next)
    {
        m_idle.stop();
        releaseSocket(true);
        m_sentBefore += m_out.bodySize;
        m_out = Outgoing();
        m_out.request = std::move(next);
        m_reply.emplace(m_out.request);
        m_reused = false;
        m_closing = false;
        m_readAheadDone = false;
        m_aheadAsked = false;
        start();
    }

    void fail(std::exception_ptr error) { finish(std::nullopt, std::move(error)); }

    // The socket goes: reset when `reset` (the peer sees the close at once), else
    // closed.
    void dropSocket(bool reset)
    {
        m_writer.reset();
        if (!m_socket)
            return;
        m_socket->disconnect(this);
        if (reset)
            resetConnection(*m_socket);
        else
            m_socket->abort();
        m_socket.release()->deleteLater();
    }

    // Keeps the connection for the next request when the reply left it fit for one,
    // else closes it.
    void releaseSocket(bool answered)
    {
        if (!m_socket)
            return;
        const bool allWritten = m_out.fullyQueued() && m_socket->bytesToWrite() == 0;
        const bool reusable = answered && allWritten && !m_ahead && !m_closing && m_reply->leavesConnectionOpen()
            && !asksToClose(m_out.request.headers) && m_socket->state() == QAbstractSocket::ConnectedState;
        if (reusable) {
            m_writer.reset();
            m_socket->disconnect(this);
            UploadThread::instance().keepIdle(m_key, std::move(m_socket));
            return;
        }
        dropSocket(!answered || !allWritten || m_ahead);
    }

    void finish(std::optional<HttpResponse> response, std::exception_ptr error)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_idle.stop();
        releaseSocket(response.has_value());
        m_ahead.reset();
        m_out.body.reset();
        m_readAhead.reset();
        if (response)
            m_exchange->lastRequest = std::move(m_out.request);
        m_exchange->finish(std::move(response), std::move(error));
        deleteLater();
    }

    std::shared_ptr<Exchange> m_exchange;
    Outgoing m_out; // the request whose reply is awaited
    std::optional<Outgoing> m_ahead; // the one written behind it, in a pipelined series
    bool m_aheadAsked = false; // for m_out
    std::optional<ReplyReader> m_reply; // of m_out
    QString m_key; // the server and proxy, for connections kept between requests
    bool m_reused = false;
    bool m_closing = false; // the connection ended with the reply
    std::unique_ptr<QTcpSocket> m_socket; // a QSslSocket for https
    // The socket's descriptor and a second one watched for room, while this thread
    // writes to the system itself.
    struct DirectWriter {
        DirectWriter(int socketDescriptor, int watchedDescriptor)
            : socket(socketDescriptor)
            , watched(watchedDescriptor)
            , room(watchedDescriptor, QSocketNotifier::Write)
        {
        }
        ~DirectWriter()
        {
            room.setEnabled(false);
            ::close(watched);
        }
        int socket;
        int watched;
        QSocketNotifier room;
        bool broken = false;
    };
    std::unique_ptr<DirectWriter> m_writer;
    QTimer m_idle;
    qint64 m_streamQueued = 0; // bytes handed on for this connection, heads included
    qint64 m_written = 0; // bytes the connection has written, heads included
    qint64 m_sentBefore = 0; // body bytes of the series' earlier requests
    std::optional<ReadAhead> m_readAhead; // the start of what the next request may send
    bool m_readAheadDone = false;
    QElapsedTimer m_sentClock;
    QElapsedTimer m_receivedClock;
    bool m_finished = false;
};

void Exchange::cancel()
{
    cancelled = true;
    const std::lock_guard lock(mutex);
    if (auto *connection = static_cast<Connection *>(worker))
        QMetaObject::invokeMethod(
            connection, [connection] { connection->cancel(); }, Qt::QueuedConnection);
}

// The calling thread's end of the exchange: progress and the resumption are posted to
// it. When it goes (the caller was destroyed while waiting), nothing more is posted and
// the connection is told to end.
class Relay : public QObject {
public:
    explicit Relay(std::shared_ptr<Exchange> exchange)
        : m_exchange(std::move(exchange))
    {
        const std::lock_guard lock(m_exchange->mutex);
        m_exchange->relay = this;
    }
    ~Relay() override
    {
        {
            const std::lock_guard lock(m_exchange->mutex);
            m_exchange->relay = nullptr;
        }
        m_exchange->cancel();
    }

private:
    std::shared_ptr<Exchange> m_exchange;
};

struct ExchangeEnded {
    Exchange &exchange;

    bool await_ready() const
    {
        const std::lock_guard lock(exchange.mutex);
        return exchange.done;
    }
    bool await_suspend(std::coroutine_handle<> handle) const
    {
        const std::lock_guard lock(exchange.mutex);
        if (exchange.done)
            return false;
        exchange.waiting = handle;
        return true;
    }
    void await_resume() const noexcept { }
};

void startWorker(const std::shared_ptr<Exchange> &exchange, HttpRequest request)
{
    QMetaObject::invokeMethod(
        UploadThread::instance().context(),
        [exchange, request = std::move(request)]() mutable {
            auto *connection = new Connection(exchange, std::move(request));
            connection->start();
        },
        Qt::QueuedConnection);
}

// Sends `first` and the series `next` continues it with; the outcome is the exchange's.
QCoro::Task<std::shared_ptr<Exchange>> runExchange(
    QNetworkAccessManager &network, HttpRequest first, HttpSeries series, std::stop_token stop)
{
    if (stop.stop_requested())
        throw TransportError::cancelled();
    checkUploadConnectionRequest(first);

    auto exchange = std::make_shared<Exchange>();
    exchange->proxy = network.proxy();
    exchange->uploadProgress = std::move(first.uploadProgress);
    exchange->downloadProgress = std::move(first.downloadProgress);
    exchange->next = std::move(series.next);
    exchange->ahead = std::move(series.ahead);
    exchange->expectedBytes = series.expectedBytes;
    Relay relay(exchange);
    // The manager's own replies end when it is destroyed; so does this one.
    QObject::connect(&network, &QObject::destroyed, &relay, [exchange] { exchange->cancel(); });
    std::stop_callback onStop(stop, [exchange] { exchange->cancel(); });

    startWorker(exchange, std::move(first));
    ExchangeEnded ended { *exchange };
    co_await ended;

    if (exchange->cancelled)
        throw TransportError::cancelled();
    if (exchange->error)
        std::rethrow_exception(exchange->error);
    co_return exchange;
}

} // namespace

bool usesUploadConnection(const HttpRequest &request)
{
    const QString scheme = request.url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    switch (request.body.kind()) {
    case HttpBody::Kind::File:
    case HttpBody::Kind::Parts:
        return true;
    case HttpBody::Kind::Bytes:
        return request.body.data().size() >= kUploadConnectionBytes;
    case HttpBody::Kind::None:
        break;
    }
    return false;
}

void checkUploadConnectionRequest(const HttpRequest &request)
{
    if (request.carriesCredentials() && !isSecureOrLoopbackURL(request.url))
        throw TransportError::insecureAddress();
    if (!usesUploadConnection(request))
        throw TransportError::fromNetworkError(QNetworkReply::ProtocolUnknownError, false);
    // A name or value that could end its line would let the caller's text write
    // headers (or a second request) of its own.
    if (!isToken(request.method) || request.url.host().isEmpty())
        throw invalidRequest();
    for (const auto &[name, value] : request.headers) {
        if (!isToken(name) || !isFieldValue(value))
            throw invalidRequest();
    }
}

QCoro::Task<HttpResponse> sendOnUploadConnection(
    QNetworkAccessManager &network, HttpRequest request, std::stop_token stop)
{
    auto running = runExchange(network, std::move(request), {}, std::move(stop));
    const std::shared_ptr<Exchange> exchange = co_await std::move(running);
    co_return std::move(*exchange->response);
}

QCoro::Task<HttpSeriesEnd> sendSeriesOnUploadConnection(
    QNetworkAccessManager &network, HttpRequest first, HttpSeries series, std::stop_token stop)
{
    auto running = runExchange(network, std::move(first), std::move(series), std::move(stop));
    const std::shared_ptr<Exchange> exchange = co_await std::move(running);
    co_return HttpSeriesEnd { std::move(*exchange->lastRequest), std::move(*exchange->response) };
}

} // namespace ombrix::api::detail
