#pragma once

#include "server/http/Asio.h"
#include "server/http/Message.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix::server::http {

// UTF-8 bytes of the wire (a parameter, a header, a sentence) as text.
QString qs(std::string_view text);

// Where a streamed request body comes from; the connection implements it.
class BodySource {
public:
    virtual ~BodySource() = default;
    // Reads the next bytes of the body into `into` (waiting at most the body timeout
    // for them); 0 at the end. Throws HttpError (413 past the route's limit) or
    // ConnectionLost.
    virtual asio::awaitable<std::size_t> readSome(std::span<char> into) = 0;
    virtual bool finished() const = 0;

    // A body of known length whose next bytes are the socket's own (a plain connection,
    // nothing of the body held in a buffer) can be moved by the system from the socket
    // into a pipe (splice) instead of being read: whether it can now.
    virtual bool canSplice() { return false; }
    // Whether it can once the bytes held in a buffer are read.
    virtual bool maySplice() { return false; }
    // Moves up to `most` of the next bytes of the body into the pipe `pipe` (its write
    // end), waiting at most the body timeout for the first; returns how many, 0 at the
    // body's end or when the pipe is full. Throws ConnectionLost.
    virtual asio::awaitable<std::size_t> spliceSome(int pipe, std::size_t most);
};

// One request as a handler sees it. The raw target is kept for the handler alone: it
// never reaches a log (paths carry share tokens, queries carry signatures).
struct Request {
    Method method = Method::Get;
    std::string target; // as sent: path and query, still encoded
    std::string path; // the encoded path part of the target
    std::string query; // the encoded query, without "?"
    Headers headers;
    std::string remoteAddress;
    // The route that matched and its parameters, decoded (a wildcard's segments joined
    // with "/").
    std::string pattern;
    std::vector<std::pair<std::string, std::string>> parameters;
    // The whole body, for routes with a buffered body.
    std::string body;
    std::optional<std::uint64_t> contentLength;
    // The signed-in caller, for routes that need a Bearer token (and for the access
    // log: a handler that learns who calls may set it).
    std::string userId;

    // A path parameter of the route ("team" of "/teams/{team}"); empty if none.
    std::string_view parameter(std::string_view name) const;
    // The same as text (UTF-8).
    QString parameterText(std::string_view name) const;
    // The decoded value of the first query item `key`; nothing when it is absent or
    // badly encoded.
    std::optional<std::string> queryValue(std::string_view key) const;
    // The token of "Authorization: Bearer <token>" when it is 1–8191 visible ASCII
    // characters.
    std::optional<std::string_view> bearerToken() const;

    // Streamed bodies: reads the next bytes (0 at the end). For a buffered body it
    // hands out `body`.
    asio::awaitable<std::size_t> readBody(std::span<char> into);
    bool bodyFinished() const;

    BodySource *bodySource = nullptr;
    std::size_t bufferedBodyRead = 0;

    // The same as the body source's, for a streamed body (a buffered one cannot).
    bool bodyCanSplice() { return bodySource && bodySource->canSplice(); }
    bool bodyMaySplice() { return bodySource && bodySource->maySplice(); }
};

} // namespace ombrix::server::http
