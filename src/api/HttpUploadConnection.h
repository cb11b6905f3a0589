#pragma once

#include "api/HttpTransfer.h"

#include <QCoroTask>

#include <functional>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;

// Part of the HTTP helper (sendHttp), not a helper of its own: the path its large
// request bodies take. The network access manager hands an upload's bytes to its HTTP
// thread a few dozen kilobytes per queued round trip, which holds a gigabyte upload
// to a fraction of what the connection carries. A file body, and a body in memory of
// at least kUploadConnectionBytes, instead goes on a connection of its own: the
// uploads' thread holds the socket (TLS verified against the same certificate
// authorities as the manager's requests), writes one HTTP/1.1 request with
// Content-Length in large pieces straight from the files, and reads the reply there
// (status, headers, a body framed by Content-Length, chunked or by the close). A
// connection the reply leaves open is kept a few seconds for the next request to the
// same server (the chunks of a resumable upload); a pipelined series writes its next
// request behind the body of the one before and reads the replies in order.
namespace ombrix::api::detail {

inline constexpr qint64 kUploadConnectionBytes = 1024 * 1024;

// Whether sendHttp sends `request` on a connection of its own.
bool usesUploadConnection(const HttpRequest &request);

// One exchange on a connection of its own; redirects are returned, not followed.
// The progress callbacks of `request` are called on the calling thread (sendHttp has
// throttled them already). `network` only ends the exchange (cancelled) when it is
// destroyed first, as its own replies would. Throws TransportError.
QCoro::Task<HttpResponse> sendOnUploadConnection(
    QNetworkAccessManager &network, HttpRequest request, std::stop_token stop);

// The same for a series (sendHttpSeries): `next` (and `ahead`) run on the uploads'
// thread, and the requests they return are checked as sendHttp checks its request and
// sent from there. Returns the last request and its reply. The first request's upload
// progress counts the body bytes of the whole series, `expectedBytes` its total.
QCoro::Task<HttpSeriesEnd> sendSeriesOnUploadConnection(
    QNetworkAccessManager &network, HttpRequest first, HttpSeries series, std::stop_token stop);

// Throws what sendHttp throws for a request it may not send on such a connection: a
// method, header name or value that could end its line, no host (TransportError
// other), credentials to a plain-http outside host (insecure address), or a body the
// connection does not carry (other).
void checkUploadConnectionRequest(const HttpRequest &request);

} // namespace ombrix::api::detail
