#pragma once

#include "server/http/Asio.h"
#include "server/http/Message.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

// The service's own calls to outside services (X, a script-writing model, a speech
// provider): HTTP/1.1 over Asio on the calling coroutine's executor, so an I/O thread
// never waits for one. Every call promises:
// - it goes only to https (the certificate verified against the system's authorities
//   and the ones the administrator adds, and the host name checked), or to plain http
//   on a loopback address; any other address is refused before a byte is sent;
// - it ends by its deadline, however the other side stalls (resolving, connecting,
//   the TLS handshake, sending and reading all count against it);
// - a reply larger than its bound ends the call, so a misbehaving peer cannot fill
//   the service's memory;
// - redirects are not followed (the reply is returned as it is);
// - nothing of it is logged here; an error names the host alone, never the path, the
//   query or a header, which may carry keys.
namespace ombrix::server::http {

struct OutgoingRequest {
    std::string method = "GET";
    // Absolute: https://host[:port]/path?query, or http:// to 127.0.0.1, ::1 or localhost.
    std::string url;
    // Host, Content-Length, Connection and User-Agent are the client's own.
    Headers headers;
    std::string body;
    // The whole exchange ends by then.
    std::chrono::steady_clock::time_point deadline;
    // The most bytes of a reply body taken.
    std::size_t maxReplyBytes = 1024 * 1024;
};

struct OutgoingReply {
    int status = 0;
    Headers headers;
    std::string body;
    bool isSuccess() const { return status >= 200 && status < 300; }
};

// A call that got no whole reply.
class OutgoingError : public std::runtime_error {
public:
    enum class Kind {
        RefusedAddress, // not https, nor http to loopback, or not a URL
        Unreachable, // the name did not resolve, or no connection
        TimedOut, // the deadline passed
        Tls, // the handshake failed or the certificate was not trusted
        TooLarge, // the reply passed its bound
        Broken, // the peer closed early or sent something that is not HTTP
    };
    OutgoingError(Kind kind, const std::string &what)
        : std::runtime_error(what)
        , m_kind(kind)
    {
    }
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

class HttpError;

// The error reply for an outside call that failed, named by `service` ("X", "The
// speech service"): 504 when it did not answer in time, 502 otherwise. The cause
// (which names the host alone) goes to the log.
HttpError outsideCallFailure(const OutgoingError &error, std::string_view service);

class OutgoingClient {
public:
    // `extraAuthorities`: a PEM file of certificate authorities trusted beside the
    // system's (an administrator's own, or a test's); empty for none. Throws
    // std::runtime_error when that file cannot be read.
    explicit OutgoingClient(const std::string &extraAuthorities = {});
    ~OutgoingClient();
    OutgoingClient(const OutgoingClient &) = delete;
    OutgoingClient &operator=(const OutgoingClient &) = delete;

    // Sends `request` and reads its reply. Throws OutgoingError.
    asio::awaitable<OutgoingReply> send(OutgoingRequest request);

    // Whether the client sends to `url` at all.
    static bool isAllowedUrl(std::string_view url);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace ombrix::server::http
