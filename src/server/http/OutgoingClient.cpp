/*
 * Sends one HTTP request to an outside service over a connection of its own and returns the whole
 * reply. parseTarget decides which addresses may be called; send then resolves, connects, does the
 * TLS handshake where needed, writes and reads, all under the request's single deadline. Failures
 * of these steps leave send as an OutgoingError, which outsideCallFailure turns into the HttpError
 * for the client. A reply with an error or redirect status is no failure: it is returned as it
 * came, and redirects are not followed.
 */
#include "server/http/OutgoingClient.h"

#include "server/http/AccessLog.h"
#include "server/http/HttpError.h"

#include <QUrl>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>

namespace ombrix::server::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

struct Target {
    bool tls = false;
    std::string host; // without brackets
    std::string port;
    std::string hostHeader; // "host" or "host:port", brackets around IPv6
    std::string pathAndQuery;
};

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    error_code ec;
    const auto address = asio::ip::make_address(host.toStdString(), ec);
    return !ec && address.is_loopback();
}

// Accepts https to any host but plain http only to this machine. User info and fragments are
// refused, and strict parsing rejects a malformed address instead of repairing it.
std::optional<Target> parseTarget(std::string_view url)
{
    const QUrl parsed(QString::fromUtf8(url.data(), qsizetype(url.size())), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty() || !parsed.userInfo().isEmpty() || parsed.hasFragment())
        return std::nullopt;
    Target target;
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("https"))
        target.tls = true;
    else if (scheme != QLatin1String("http") || !isLoopbackHost(parsed.host()))
        return std::nullopt;
    target.host = parsed.host().toStdString();
    const int port = parsed.port(target.tls ? 443 : 80);
    target.port = std::to_string(port);
    const bool ipv6 = target.host.find(':') != std::string::npos;
    // A default port is left out of the header: host ::1 gives "[::1]" on port 80 with http, and
    // "[::1]:8080" on port 8080.
    target.hostHeader = ipv6 ? "[" + target.host + "]" : target.host;
    if (port != (target.tls ? 443 : 80))
        target.hostHeader += ":" + target.port;
    // Kept percent-encoded, since this text goes into the request line as it is; an empty path has
    // to be sent as "/".
    QByteArray path = parsed.path(QUrl::FullyEncoded).toUtf8();
    if (path.isEmpty())
        path = "/";
    if (parsed.hasQuery())
        path += "?" + parsed.query(QUrl::FullyEncoded).toUtf8();
    target.pathAndQuery = path.toStdString();
    return target;
}

// Runs when the deadline passes: ends whatever the exchange waits for. Shared with the
// timer's handler, which may run after the exchange has finished.
struct Watch {
    explicit Watch(const asio::any_io_executor &executor)
        : resolver(executor)
    {
    }
    tcp::resolver resolver;
    // Null until a connection is begun; the stream itself lives in send's frame, not here.
    beast::tcp_stream *stream = nullptr;
    bool expired = false;
    bool finished = false;
};

// Reads the reply's header, then its body piece by piece: Beast 1.74's whole-message
// read parses eagerly, and its eager parse skips the body limit.
template <typename Stream>
asio::awaitable<void> readReply(Stream &stream, beast::flat_buffer &buffer,
    bhttp::response_parser<bhttp::string_body> &parser, std::size_t limit, error_code &ec)
{
    co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
        co_return;
    // With a limit of 1000, a declared length of 1001 is refused before the body is read. A
    // chunked reply declares none, so the loop below checks what has gathered after each piece.
    if (const auto length = parser.content_length(); length && *length > limit) {
        ec = bhttp::error::body_limit;
        co_return;
    }
    while (!parser.is_done()) {
        co_await bhttp::async_read_some(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return;
        if (parser.get().body().size() > limit) {
            ec = bhttp::error::body_limit;
            co_return;
        }
    }
}

OutgoingError timedOut(const Target &target)
{
    return OutgoingError(OutgoingError::Kind::TimedOut, target.host + " did not answer in time");
}

} // namespace

struct OutgoingClient::Impl {
    asio::ssl::context tls { asio::ssl::context::tls_client };
};

OutgoingClient::OutgoingClient(const std::string &extraAuthorities)
    : d(std::make_unique<Impl>())
{
    // With these versions shut out, TLS 1.2 is the oldest that can be agreed on.
    d->tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2
        | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    d->tls.set_default_verify_paths();
    if (!extraAuthorities.empty()) {
        error_code ec;
        // Adds to the system's authorities loaded above, rather than replacing them. A file that
        // cannot be read stops the construction.
        d->tls.load_verify_file(extraAuthorities, ec);
        if (ec)
            throw std::runtime_error("the certificate authorities in " + extraAuthorities + " cannot be read");
    }
    d->tls.set_verify_mode(asio::ssl::verify_peer);
}

OutgoingClient::~OutgoingClient() = default;

// The log gets the full error text, with host and library message; the client's sentence names
// only the service. A timeout becomes 504, everything else 502. The error is returned, so the
// caller has to throw it.
HttpError outsideCallFailure(const OutgoingError &error, std::string_view service)
{
    qCWarning(lcServer).noquote() << QString::fromUtf8(service.data(), qsizetype(service.size()))
                                  << "failed:" << QString::fromStdString(error.what());
    const std::string who(service);
    switch (error.kind()) {
    case OutgoingError::Kind::TimedOut:
        return HttpError(504, who + " did not answer in time; try again.");
    case OutgoingError::Kind::TooLarge:
        return HttpError(502, who + " sent a reply too large to take.");
    case OutgoingError::Kind::RefusedAddress:
        return HttpError(502, who + " is set up with an address this service does not call.");
    default:
        return HttpError(502, who + " cannot be reached right now; try again.");
    }
}

bool OutgoingClient::isAllowedUrl(std::string_view url)
{
    // The same parser as in send, so a URL accepted here is not refused there for its address.
    return parseTarget(url).has_value();
}

// GCC 12 warns that this coroutine's frame (which holds the request taken by value) is
// freed by a delete that does not match its allocation: a false alarm of Asio's frame
// allocator.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<OutgoingReply> OutgoingClient::send(OutgoingRequest request)
{
    const std::optional<Target> parsed = parseTarget(request.url);
    if (!parsed)
        throw OutgoingError(
            OutgoingError::Kind::RefusedAddress, "an outside address must be https, or http to this machine");
    const Target target = *parsed;
    if (std::chrono::steady_clock::now() >= request.deadline)
        throw timedOut(target);

    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto watch = std::make_shared<Watch>(executor);
    asio::steady_timer timer(executor);
    timer.expires_at(request.deadline);
    // The handler shares ownership of the watch because it may run after send's frame is gone.
    // `ec` is set when the timer was cancelled; `finished` covers a timer that had already fired,
    // with its handler still queued. Cancelling and closing make the pending operation complete
    // with an error, which wakes send.
    timer.async_wait([watch](const error_code &ec) {
        if (ec || watch->finished)
            return;
        watch->expired = true;
        watch->resolver.cancel();
        if (watch->stream)
            watch->stream->socket().close();
    });
    // Its destructor runs on every way out, by return or throw. It is declared after the watch and
    // the timer, so both still exist then. The stream is destroyed before it, while watch.stream
    // still points there: no co_await may come between the two.
    struct Finish {
        Watch &watch;
        asio::steady_timer &timer;
        ~Finish()
        {
            watch.finished = true;
            watch.stream = nullptr;
            timer.cancel();
        }
    } finish { *watch, timer };

    error_code ec;
    const auto endpoints = co_await watch->resolver.async_resolve(
        target.host, target.port, asio::redirect_error(asio::use_awaitable, ec));
    // Checked before `ec`: a resolver cancelled by the timer also reports an error, which would
    // otherwise read as an unknown host.
    if (watch->expired)
        throw timedOut(target);
    if (ec)
        throw OutgoingError(OutgoingError::Kind::Unreachable, target.host + " cannot be found");

    bhttp::request<bhttp::string_body> message;
    message.method_string(request.method);
    message.target(target.pathAndQuery);
    message.version(11);
    message.set(bhttp::field::host, target.hostHeader);
    message.set(bhttp::field::user_agent, "ombrix-server/" OMBRIX_VERSION);
    // Each call opens its own connection and closes it after the reply.
    message.set(bhttp::field::connection, "close");
    for (const auto &field : request.headers.fields()) {
        // These four are set by send itself, and a caller's copy would contradict them. Others go
        // in with insert, which keeps repeated names as separate fields.
        if (equalsIgnoringCase(field.name, "Host") || equalsIgnoringCase(field.name, "Content-Length")
            || equalsIgnoringCase(field.name, "Connection") || equalsIgnoringCase(field.name, "User-Agent"))
            continue;
        message.insert(field.name, field.value);
    }
    message.body() = std::move(request.body);
    // Derives the length header from the body, so it has to follow the move above.
    message.prepare_payload();
    if (request.method == "GET" && message.body().empty())
        message.erase(bhttp::field::content_length);

    bhttp::response_parser<bhttp::string_body> parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(request.maxReplyBytes);
    beast::flat_buffer buffer;

    // Reads `ec` at the time of the call. The timeout test comes first because a socket closed by
    // the timer reports an ordinary aborted operation. `step` completes the sentence, as in
    // "sending failed".
    const auto failed = [&](const char *step) -> OutgoingError {
        if (watch->expired || ec == beast::error::timeout)
            return timedOut(target);
        if (ec == bhttp::error::body_limit || ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow)
            return OutgoingError(OutgoingError::Kind::TooLarge, target.host + " sent a reply that is too large");
        if (ec.category() == asio::error::get_ssl_category()
            || ec.category() == asio::ssl::error::get_stream_category())
            return OutgoingError(
                OutgoingError::Kind::Tls, target.host + ": the secure connection failed (" + ec.message() + ")");
        return OutgoingError(OutgoingError::Kind::Broken, target.host + ": " + step + " failed (" + ec.message() + ")");
    };

    if (target.tls) {
        beast::ssl_stream<beast::tcp_stream> stream(executor, d->tls);
        beast::tcp_stream &lowest = beast::get_lowest_layer(stream);
        watch->stream = &lowest;
        // The same absolute deadline is set before each step, so the steps share one allowance: a
        // slow connect leaves less time for the rest.
        lowest.expires_at(request.deadline);
        co_await lowest.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            // A failed connect is reported as Unreachable, apart from the errors that `failed`
            // sorts once a connection exists.
            if (watch->expired || ec == beast::error::timeout)
                throw timedOut(target);
            throw OutgoingError(OutgoingError::Kind::Unreachable, target.host + " refused the connection");
        }
        error_code notAnAddress;
        asio::ip::make_address(target.host, notAnAddress);
        // Server name indication for names (not addresses), and the name checked on
        // the certificate either way.
        if (notAnAddress && !SSL_set_tlsext_host_name(stream.native_handle(), target.host.c_str()))
            throw OutgoingError(OutgoingError::Kind::Tls, target.host + ": the secure connection cannot be set up");
        // Must be in place before the handshake, which is when the certificate is checked.
        stream.set_verify_callback(asio::ssl::host_name_verification(target.host));
        lowest.expires_at(request.deadline);
        co_await stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            throw failed("the handshake");
        lowest.expires_at(request.deadline);
        co_await bhttp::async_write(stream, message, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            throw failed("sending");
        lowest.expires_at(request.deadline);
        co_await readReply(stream, buffer, parser, request.maxReplyBytes, ec);
        if (ec)
            throw failed("reading the reply");
        // The peer's close_notify is not awaited: the reply is whole.
        lowest.socket().close(ec);
    } else {
        // Reached only for http to a loopback host, as parseTarget lets no other http address
        // through. The steps are those above without the handshake.
        beast::tcp_stream stream(executor);
        watch->stream = &stream;
        stream.expires_at(request.deadline);
        co_await stream.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (watch->expired || ec == beast::error::timeout)
                throw timedOut(target);
            throw OutgoingError(OutgoingError::Kind::Unreachable, target.host + " refused the connection");
        }
        stream.expires_at(request.deadline);
        co_await bhttp::async_write(stream, message, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            throw failed("sending");
        stream.expires_at(request.deadline);
        co_await readReply(stream, buffer, parser, request.maxReplyBytes, ec);
        if (ec)
            throw failed("reading the reply");
        // The result is not looked at: the reply is complete, so a failed close changes nothing.
        stream.socket().close(ec);
    }

    auto response = parser.release();
    OutgoingReply reply;
    reply.status = static_cast<int>(response.result_int());
    // Uses add, not set, so that fields sent more than once, such as Set-Cookie, all survive.
    for (const auto &field : response)
        reply.headers.add(std::string(field.name_string()), std::string(field.value()));
    reply.body = std::move(response.body());
    co_return reply;
}
#pragma GCC diagnostic pop

} // namespace ombrix::server::http
