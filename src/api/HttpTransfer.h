#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>

class QNetworkAccessManager;

// The one HTTP helper of the application: every hosted, share, sign-in and speech
// request goes through sendHttp(). It promises:
// - a reply that carries an HTTP status (4xx and 5xx included) is returned as an
//   HttpResponse for the caller to check; only a request that ends without one throws,
//   always a TransportError (timed out, unreachable, TLS, cancelled, other);
// - TLS is verified (certificate errors are never ignored);
// - a credentialed request (an "Authorization" header, or `credentialed` set) goes
//   only to https or a loopback address, else it is not sent (TransportError other),
//   and follows redirects only within its origin;
// - `transferTimeout` is an inactivity time-out: the transfer ends as timed out when
//   no byte moves for that long, however long the whole transfer takes;
// - a stop requested on the stop token aborts the reply and ends the call as
//   cancelled (also when asked from another thread, and before anything is sent);
// - progress callbacks run on the calling thread at most ten times a second, and the
//   last step (all bytes sent) is always reported;
// - no cookie is stored or sent and nothing is cached on disk;
// - a file or parts body, or a body in memory of a megabyte or more, is written from a
//   worker thread on a connection outside the network access manager (HTTP/1.1; one
//   the server leaves open is kept a few seconds for the next request to it), in large
//   pieces straight from the files, so a large upload moves as fast as the connection
//   does. Parts bodies go only to http and https addresses.
// Called and resumed on the thread that owns the network access manager.
namespace ombrix::api {

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// What a request sends: nothing, bytes held in memory, a file streamed from disk, or a
// sequence of parts (bytes and ranges of files) sent one after another as one body.
// File bodies are announced with their Content-Length and never buffered whole.
class HttpBody {
public:
    enum class Kind { None, Bytes, File, Parts };

    // One piece of a Parts body: bytes held in memory, or `length` bytes of a file from
    // `offset` (length -1: to the end of the file as it is when the request starts).
    struct Segment {
        QByteArray data;
        QString path; // set: a range of this file
        qint64 offset = 0;
        qint64 length = -1;

        static Segment bytes(QByteArray data);
        static Segment fileRange(QString path, qint64 offset = 0, qint64 length = -1);
        bool isFile() const { return !path.isEmpty(); }
    };

    HttpBody() = default;
    static HttpBody bytes(QByteArray data);
    static HttpBody file(QString path);
    // The parts in order. A file that holds less than its range when the request starts
    // fails the request before anything is sent (TransportError, unreadable body); one
    // that shrinks while it is read fails it then.
    static HttpBody parts(QList<Segment> segments);
    // `length` bytes of a file from `offset`, read off the calling thread as they go.
    static HttpBody fileRange(QString path, qint64 offset, qint64 length);

    Kind kind() const { return m_kind; }
    const QByteArray &data() const { return m_data; }
    const QString &filePath() const { return m_path; }
    const QList<Segment> &segments() const { return m_segments; }

private:
    Kind m_kind = Kind::None;
    QByteArray m_data;
    QString m_path;
    QList<Segment> m_segments;
};

// Which redirects a request follows.
enum class HttpRedirects {
    Safe, // any, except from https to http (a credentialed request is held to SameOrigin)
    SameOrigin, // only to the same scheme, host and port
    None, // none: a 3xx reply is returned as it is
};

inline constexpr std::chrono::milliseconds kDefaultTransferTimeout { 60000 };
inline constexpr qint64 kDefaultMaxReplyBytes = 64ll * 1024 * 1024;
// How much of a body saved to a file (HttpRequest::saveBodyTo) is held in memory at most.
inline constexpr qint64 kSaveBodyReadBufferBytes = 4ll * 1024 * 1024;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    HttpBody body;
    std::chrono::milliseconds transferTimeout = kDefaultTransferTimeout;
    // Credentials other than "Authorization" (an "apikey", a signature header) set this.
    bool credentialed = false;
    HttpRedirects redirects = HttpRedirects::Safe;
    // A reply body beyond this ends the call with TransportError (other).
    qint64 maxReplyBytes = kDefaultMaxReplyBytes;
    // When set, the reply body is written to this file (created or truncated) instead
    // of memory, at most kSaveBodyReadBufferBytes of it held at a time, and
    // maxReplyBytes does not apply. The caller picks a partial name and
    // renames it when it accepts the reply.
    QString saveBodyTo;
    // When set, the reply ends as soon as its status line and headers are in: the body
    // is neither read nor waited for, and the response comes back with none. Redirects
    // that the request follows are not answers and are followed first.
    bool headersOnly = false;
    std::function<void(qint64 sent, qint64 total)> uploadProgress;
    std::function<void(qint64 received, qint64 total)> downloadProgress; // total -1: unknown

    // Sets a header, replacing any of the same name (names compare case-insensitively).
    void setHeader(const QByteArray &name, const QByteArray &value);
    void removeHeader(const QByteArray &name);
    // The first value of the header, empty when it is not set.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    // Credentialed by flag or by an "Authorization" header.
    bool carriesCredentials() const;
};

struct HttpResponse {
    // The HTTP status; 0 when the reply was not an HTTP reply (a file: or data: URL).
    int status = 0;
    HttpHeaders headers; // as received, in order
    QByteArray body; // empty when the body went to HttpRequest::saveBodyTo
    qint64 bodyBytes = 0; // bytes received, in memory or on disk
    QUrl url; // after the redirects followed

    bool isHttp() const { return status != 0; }
    bool isSuccess() const { return status >= 200 && status <= 299; }
    QByteArray header(const QByteArray &name) const;
};

// Sends `request` through `network` and returns the reply; throws TransportError.
QCoro::Task<HttpResponse> sendHttp(QNetworkAccessManager &network, HttpRequest request, std::stop_token stop = {});

// Requests sent one after another, each as soon as the reply before it is in, without
// a turn of the calling thread between them (the chunks of a resumable upload).
struct HttpSeries {
    // Called on the uploads' worker thread with each reply and the request it answers;
    // returns the request to send next, or nothing to end the series with that reply.
    // It must not touch objects of the calling thread; an exception it throws ends the
    // series with that exception.
    std::function<std::optional<HttpRequest>(const HttpRequest &sent, const HttpResponse &reply)> next;
    // When set, the series is pipelined: called on the same thread once the body of
    // `sent` is all on its way and before its reply is in, for the request to write
    // right behind it on the same connection: the one `next` would return for a reply
    // that takes `sent` as planned, or nothing to wait for that reply. Replies are read
    // in order and each is still handed to `next`: when it returns a request, the one
    // written ahead stands for it (and must be its equal); when it returns nothing, the
    // series ends with that reply, and the request written ahead is dropped with its
    // connection, its reply never read. A reply that closes the connection sends the
    // request written ahead again on a fresh one.
    std::function<std::optional<HttpRequest>(const HttpRequest &sent)> ahead;
    // The body bytes the whole series is to send: the total its progress reports.
    qint64 expectedBytes = -1;
};
struct HttpSeriesEnd {
    HttpRequest request; // the last request sent
    HttpResponse response; // its reply, after the redirects it follows
};

// Sends `first`, then every request `series.next` returns, on the helper's own
// connection (a kept one serves them all), and returns the last request with its reply.
// Every request must be one that goes on that connection (a file or parts body, or a
// body in memory of a megabyte or more, to http or https), else TransportError (other)
// before it is sent; each is checked as sendHttp checks a request. The reply `next`
// ends the series with follows its redirects as sendHttp would; the others are handed
// to `next` as they come. Progress: `first.uploadProgress` is told the body bytes of
// the series sent so far (a request whose reply was handed on counts whole) out of
// `expectedBytes`, by sendHttp's rules. A failure or a stop ends the series as it ends
// one request; `next` is not called once a stop is requested.
QCoro::Task<HttpSeriesEnd> sendHttpSeries(
    QNetworkAccessManager &network, HttpRequest first, HttpSeries series, std::stop_token stop = {});

// "localhost" or an address of 127.0.0.0/8 or ::1.
bool isLoopbackURL(const QUrl &url);
// https, or http to a loopback address: where credentials may go.
bool isSecureOrLoopbackURL(const QUrl &url);

} // namespace ombrix::api
