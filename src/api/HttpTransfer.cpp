#include "api/HttpTransfer.h"

#include "api/HttpUploadConnection.h"
#include "api/TransportError.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <coroutine>
#include <memory>
#include <optional>

namespace ombrix::api {

HttpBody HttpBody::bytes(QByteArray data)
{
    HttpBody body;
    body.m_kind = Kind::Bytes;
    body.m_data = std::move(data);
    return body;
}

HttpBody HttpBody::file(QString path)
{
    HttpBody body;
    body.m_kind = Kind::File;
    body.m_path = std::move(path);
    return body;
}

HttpBody::Segment HttpBody::Segment::bytes(QByteArray data)
{
    Segment segment;
    segment.data = std::move(data);
    return segment;
}

HttpBody::Segment HttpBody::Segment::fileRange(QString path, qint64 offset, qint64 length)
{
    Segment segment;
    segment.path = std::move(path);
    segment.offset = offset;
    segment.length = length;
    return segment;
}

HttpBody HttpBody::parts(QList<Segment> segments)
{
    HttpBody body;
    body.m_kind = Kind::Parts;
    body.m_segments = std::move(segments);
    return body;
}

HttpBody HttpBody::fileRange(QString path, qint64 offset, qint64 length)
{
    return parts({ Segment::fileRange(std::move(path), offset, length) });
}

namespace {

bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QByteArray findHeader(const HttpHeaders &headers, const QByteArray &name)
{
    for (const auto &[key, value] : headers) {
        if (sameName(key, name))
            return value;
    }
    return {};
}

} // namespace

void HttpRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    removeHeader(name);
    headers.append({ name, value });
}

void HttpRequest::removeHeader(const QByteArray &name)
{
    headers.removeIf([&](const auto &header) { return sameName(header.first, name); });
}

QByteArray HttpRequest::header(const QByteArray &name) const
{
    return findHeader(headers, name);
}

bool HttpRequest::hasHeader(const QByteArray &name) const
{
    return std::any_of(
        headers.begin(), headers.end(), [&](const auto &header) { return sameName(header.first, name); });
}

bool HttpRequest::carriesCredentials() const
{
    return credentialed || hasHeader("Authorization") || hasHeader("Proxy-Authorization");
}

QByteArray HttpResponse::header(const QByteArray &name) const
{
    return findHeader(headers, name);
}

bool isLoopbackURL(const QUrl &url)
{
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isSecureOrLoopbackURL(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackURL(url));
}

namespace {

// What the reply's handlers share with the coroutine. The stop callback may run on
// another thread; it only sets `cancelled` and queues the abort to `relay`, which
// lives on the request's thread and reads `reply` there.
struct TransferState {
    std::atomic<bool> cancelled { false };
    QObject relay;
    QPointer<QNetworkReply> reply;
    bool tooLarge = false;
    bool writeFailed = false;
    bool headersIn = false; // a headers-only request has its answer
    QByteArray body;
    qint64 bodyBytes = 0;
    std::unique_ptr<QFile> saveFile;
};

// At most ten reports a second; the final one (done == total) always goes out.
class ProgressGate {
public:
    explicit ProgressGate(std::function<void(qint64, qint64)> report)
        : m_report(std::move(report))
    {
    }
    void offer(qint64 done, qint64 total)
    {
        // Qt closes a transfer with (0, 0); that says nothing new.
        if (!m_report || done == m_lastDone || (done == 0 && total <= 0))
            return;
        const bool final = total > 0 && done >= total;
        if (!final && m_clock.isValid() && m_clock.elapsed() < 100)
            return;
        m_clock.start();
        m_lastDone = done;
        m_report(done, total);
    }

private:
    std::function<void(qint64, qint64)> m_report;
    QElapsedTimer m_clock;
    qint64 m_lastDone = -1;
};

// Resumes the awaiting coroutine once the reply has finished, or has been destroyed
// with its manager. The resumption is queued, so the caller's continuation never runs
// inside one of the reply's own signals (where deleting the manager would pull the
// reply out from under its emitter).
struct ReplyEnded {
    QNetworkReply *reply;

    bool await_ready() const noexcept { return reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        struct Once {
            bool done = false;
            QMetaObject::Connection finished;
            QMetaObject::Connection destroyed;
        };
        auto once = std::make_shared<Once>();
        auto resume = [handle, once] {
            if (once->done)
                return;
            once->done = true;
            QObject::disconnect(once->finished);
            QObject::disconnect(once->destroyed);
            QTimer::singleShot(0, [handle] { handle.resume(); });
        };
        once->finished = QObject::connect(reply, &QNetworkReply::finished, resume);
        once->destroyed = QObject::connect(reply, &QObject::destroyed, resume);
    }
    void await_resume() const noexcept { }
};

// Qt reports 4xx and 5xx replies as errors too (400 as an invalid protocol operation,
// 407 as a proxy error, most others in its content and server groups); those are
// still HTTP replies. A failure of the connection itself is not, even when a status
// line arrived before the transfer broke.
bool brokeTheTransfer(QNetworkReply::NetworkError error)
{
    const int code = int(error);
    if (code >= 1 && code <= 99) // the network layer: refused, closed, timed out, TLS, redirects
        return true;
    switch (error) {
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolFailure:
        return true;
    default:
        return false;
    }
}

bool sendsEmptyBody(const QByteArray &method)
{
    return method == "POST" || method == "PUT" || method == "PATCH";
}

constexpr int kMaxRedirects = 50; // as many as the network access manager follows

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const QString scheme = a.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort) == b.port(defaultPort);
}

// The request a redirect reply of a request sent on its own connection leads to, by
// the rules the network access manager applies to its own: nothing when the reply is
// no redirect to follow; TransportError when the redirect goes where the request may
// not.
std::optional<HttpRequest> redirectOf(const HttpRequest &request, const HttpResponse &response)
{
    const int status = response.status;
    if (request.redirects == HttpRedirects::None
        || !(status == 301 || status == 302 || status == 303 || status == 307 || status == 308))
        return std::nullopt;
    const QByteArray location = response.header("Location");
    if (location.isEmpty())
        return std::nullopt;
    const QUrl target = request.url.resolved(QUrl::fromEncoded(location));
    if (!target.isValid())
        return std::nullopt;
    const QString scheme = target.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw TransportError::fromNetworkError(QNetworkReply::InsecureRedirectError, false);
    const bool fromSecure = request.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const bool withinOrigin = request.redirects == HttpRedirects::SameOrigin || request.carriesCredentials();
    if ((withinOrigin && !sameOrigin(request.url, target)) || (fromSecure && scheme == QLatin1String("http")))
        throw TransportError::fromNetworkError(QNetworkReply::InsecureRedirectError, false);

    HttpRequest next = request;
    next.url = target;
    // 303, and 301/302 after a POST, are followed by a GET without the body (as browsers do).
    if ((status == 303 && request.method != "HEAD") || ((status == 301 || status == 302) && request.method == "POST")) {
        next.method = "GET";
        next.body = HttpBody();
        next.removeHeader("Content-Type");
    }
    return next;
}

// The progress of a request on the helper's own connection, held to the rules of the
// manager's requests.
void gateProgress(HttpRequest &request)
{
    if (request.uploadProgress) {
        auto gate = std::make_shared<ProgressGate>(std::move(request.uploadProgress));
        request.uploadProgress = [gate](qint64 done, qint64 total) { gate->offer(done, total); };
    }
    if (request.downloadProgress) {
        auto gate = std::make_shared<ProgressGate>(std::move(request.downloadProgress));
        request.downloadProgress = [gate](qint64 done, qint64 total) { gate->offer(done, total); };
    }
}

// Follows the redirects of `response`, the reply to `request` sent on the helper's own
// connection, as the manager follows its own.
QCoro::Task<HttpResponse> followUploadRedirects(
    QNetworkAccessManager &network, HttpRequest request, HttpResponse response, std::stop_token stop)
{
    for (int redirects = 0;; ++redirects) {
        std::optional<HttpRequest> next = redirectOf(request, response);
        if (!next)
            co_return response;
        if (redirects >= kMaxRedirects)
            throw TransportError::fromNetworkError(QNetworkReply::TooManyRedirectsError, false);
        if (!detail::usesUploadConnection(*next)) { // a GET now: the manager's own path
            auto following = sendHttp(network, std::move(*next), stop);
            HttpResponse followed = co_await std::move(following);
            co_return followed;
        }
        request = std::move(*next);
        auto sending = detail::sendOnUploadConnection(network, request, stop);
        response = co_await std::move(sending);
    }
}

} // namespace

QCoro::Task<HttpSeriesEnd> sendHttpSeries(
    QNetworkAccessManager &network, HttpRequest first, HttpSeries series, std::stop_token stop)
{
    // The exchange checks the stop and every request of the series, the first among them,
    // before anything is sent.
    gateProgress(first);
    auto sending = detail::sendSeriesOnUploadConnection(network, std::move(first), std::move(series), stop);
    HttpSeriesEnd end = co_await std::move(sending);
    auto following = followUploadRedirects(network, end.request, std::move(end.response), stop);
    end.response = co_await std::move(following);
    co_return end;
}

QCoro::Task<HttpResponse> sendHttp(QNetworkAccessManager &network, HttpRequest request, std::stop_token stop)
{
    if (stop.stop_requested())
        throw TransportError::cancelled();
    const bool credentialed = request.carriesCredentials();
    if (credentialed && !isSecureOrLoopbackURL(request.url))
        throw TransportError::insecureAddress();

    if (detail::usesUploadConnection(request)) {
        // Large bodies go on a connection of their own, written in large pieces from a
        // worker thread; the progress rules stay the same.
        gateProgress(request);
        auto sending = detail::sendOnUploadConnection(network, request, stop);
        HttpResponse response = co_await std::move(sending);
        auto following = followUploadRedirects(network, std::move(request), std::move(response), stop);
        co_return co_await std::move(following);
    }

    // Parts bodies are written only on a connection of the helper's own (http, https).
    if (request.body.kind() == HttpBody::Kind::Parts)
        throw TransportError::fromNetworkError(QNetworkReply::ProtocolUnknownError, false);

    QNetworkRequest networkRequest(request.url);
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    networkRequest.setTransferTimeout(int(std::clamp<qint64>(request.transferTimeout.count(), 1, INT_MAX)));
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QNetworkRequest::RedirectPolicy policy = QNetworkRequest::NoLessSafeRedirectPolicy;
    if (request.redirects == HttpRedirects::None)
        policy = QNetworkRequest::ManualRedirectPolicy;
    else if (request.redirects == HttpRedirects::SameOrigin || credentialed)
        policy = QNetworkRequest::SameOriginRedirectPolicy;
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, policy);

    auto state = std::make_shared<TransferState>();
    if (!request.saveBodyTo.isEmpty()) {
        state->saveFile = std::make_unique<QFile>(request.saveBodyTo);
        if (!state->saveFile->open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw TransportError::unwritableDownload();
    }

    std::unique_ptr<QFile> upload;
    if (request.body.kind() == HttpBody::Kind::File) {
        upload = std::make_unique<QFile>(request.body.filePath());
        if (!upload->open(QIODevice::ReadOnly))
            throw TransportError::unreadableBody();
        networkRequest.setHeader(QNetworkRequest::ContentLengthHeader, upload->size());
        networkRequest.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    }

    QNetworkReply *sent = nullptr;
    switch (request.body.kind()) {
    case HttpBody::Kind::None:
        // HEAD goes as Qt's own head operation: as a custom verb, Qt would wait for the
        // body its Content-Length announces, which a HEAD reply never carries.
        if (request.method == "HEAD")
            sent = network.head(networkRequest);
        else
            sent = sendsEmptyBody(request.method)
                ? network.sendCustomRequest(networkRequest, request.method, QByteArray())
                : network.sendCustomRequest(networkRequest, request.method);
        break;
    case HttpBody::Kind::Bytes:
        sent = network.sendCustomRequest(networkRequest, request.method, request.body.data());
        break;
    case HttpBody::Kind::File:
        sent = network.sendCustomRequest(networkRequest, request.method, upload.get());
        upload.release()->setParent(sent); // read by the reply until it goes
        break;
    case HttpBody::Kind::Parts:
        break; // refused above
    }
    // Deleted from the event loop: the reply may still be inside one of its signals.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(sent, [](QNetworkReply *r) {
        if (r)
            r->deleteLater();
    });
    state->reply = sent;
    // A body that goes to a file is read from the connection no faster than it is written:
    // without a bound the reply would hold whatever the network delivers ahead of the disk.
    if (state->saveFile)
        sent->setReadBufferSize(kSaveBodyReadBufferBytes);

    const qint64 maxBytes = request.maxReplyBytes;
    if (request.headersOnly) {
        const bool followsRedirects = policy != QNetworkRequest::ManualRedirectPolicy;
        QObject::connect(sent, &QNetworkReply::metaDataChanged, sent, [sent, state, followsRedirects] {
            const QVariant status = sent->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid() || state->headersIn)
                return;
            if (followsRedirects && status.toInt() >= 300 && status.toInt() <= 399)
                return;
            state->headersIn = true;
            sent->abort();
        });
    }
    QObject::connect(sent, &QNetworkReply::readyRead, sent, [sent, state, maxBytes] {
        if (state->headersIn)
            return;
        const QByteArray chunk = sent->readAll();
        state->bodyBytes += chunk.size();
        if (state->saveFile) {
            if (state->saveFile->write(chunk) != chunk.size()) {
                state->writeFailed = true;
                sent->abort();
            }
            return;
        }
        state->body += chunk;
        if (state->body.size() > maxBytes) {
            state->tooLarge = true;
            state->body.clear();
            sent->abort();
        }
    });
    if (request.uploadProgress) {
        auto gate = std::make_shared<ProgressGate>(std::move(request.uploadProgress));
        QObject::connect(sent, &QNetworkReply::uploadProgress, sent,
            [gate](qint64 done, qint64 total) { gate->offer(done, total); });
    }
    if (request.downloadProgress) {
        auto gate = std::make_shared<ProgressGate>(std::move(request.downloadProgress));
        QObject::connect(sent, &QNetworkReply::downloadProgress, sent,
            [gate](qint64 done, qint64 total) { gate->offer(done, total); });
    }

    std::optional<std::stop_callback<std::function<void()>>> onStop;
    if (stop.stop_possible()) {
        // The callback holds the state; the queued abort only a weak reference, so
        // the relay never owns itself.
        onStop.emplace(stop, std::function<void()>([state] {
            state->cancelled = true;
            std::weak_ptr<TransferState> weak = state;
            QMetaObject::invokeMethod(
                &state->relay,
                [weak] {
                    const std::shared_ptr<TransferState> alive = weak.lock();
                    if (alive && alive->reply)
                        alive->reply->abort();
                },
                Qt::QueuedConnection);
        }));
    }

    co_await ReplyEnded { sent };
    onStop.reset();

    if (!state->reply) { // the manager went away with its replies
        reply.release();
        throw TransportError::cancelled();
    }
    if (!state->tooLarge && !state->writeFailed && !state->headersIn) {
        // Whatever arrived after the last readyRead (an aborted reply is closed).
        const QByteArray rest = reply->isOpen() ? reply->readAll() : QByteArray();
        state->bodyBytes += rest.size();
        if (state->saveFile) {
            if (state->saveFile->write(rest) != rest.size())
                state->writeFailed = true;
        } else {
            state->body += rest;
            state->tooLarge = state->body.size() > maxBytes;
        }
    }
    if (state->saveFile && !state->saveFile->flush())
        state->writeFailed = true;
    state->saveFile.reset();
    if (state->cancelled)
        throw TransportError::cancelled();
    if (state->tooLarge)
        throw TransportError::replyTooLarge();
    if (state->writeFailed)
        throw TransportError::unwritableDownload();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    const bool answered = status.isValid() && (state->headersIn || !brokeTheTransfer(error));
    if (!answered && error != QNetworkReply::NoError)
        throw TransportError::fromNetworkError(error, false);

    HttpResponse response;
    response.status = answered ? status.toInt() : 0;
    for (const auto &[name, value] : reply->rawHeaderPairs())
        response.headers.append({ name, value });
    response.body = std::move(state->body);
    response.bodyBytes = state->bodyBytes;
    response.url = reply->url();
    co_return response;
}

} // namespace ombrix::api
