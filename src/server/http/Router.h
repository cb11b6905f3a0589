#pragma once

#include "server/http/Asio.h"
#include "server/http/Message.h"
#include "server/http/Reply.h"
#include "server/http/Request.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::server::http {

// JSON bodies of the hosted API: up to 8 MiB (the edit document's limit).
inline constexpr std::uint64_t kJsonBodyLimit = 8ull * 1024 * 1024;

enum class BodyMode {
    // The whole body is read before the handler runs, into Request::body, up to the
    // route's limit (413 above it).
    Buffered,
    // The handler reads the body itself with Request::readBody, chunk by chunk; the
    // limit still holds (413 when Content-Length is above it, or when more arrives).
    Streamed,
};

struct RouteOptions {
    BodyMode body = BodyMode::Buffered;
    std::uint64_t bodyLimit = kJsonBodyLimit;
    // The route answers 401 unless the request carries a Bearer token that the
    // router's authenticator accepts; the handler then finds the caller in
    // Request::userId.
    bool needsBearer = false;
    // Unset: the style of the longest prefix given to setErrorStyle, else Detail.
    std::optional<ErrorStyle> errors;
};

using Handler = std::function<asio::awaitable<Reply>(Request &)>;
// Checks a Bearer token; the caller's user id, or nothing for a token that is unknown,
// expired or revoked.
using Authenticator = std::function<asio::awaitable<std::optional<std::string>>(std::string_view token)>;

struct Route {
    Method method;
    std::string pattern;
    Handler handler;
    RouteOptions options;
    ErrorStyle errorStyle;

    struct Segment {
        enum class Kind { Literal, Parameter, Wildcard };
        Kind kind;
        std::string text; // the literal, or the parameter's name
    };
    std::vector<Segment> segments;
};

// Method + path pattern → handler. Patterns are "/"-separated segments: literals,
// "{name}" (one segment, not empty, "." or "..") and, as the last segment only,
// "{name...}" (one or more segments, none of them empty, "." or ".."; an object key). Request paths are
// split at "/" and each segment is percent-decoded on its own, so an id the client
// encoded whole ("a%2Fb") is one segment "a/b". Where several patterns match, the one
// whose first differing segment is more specific wins (literal, then parameter, then
// wildcard). HEAD is served by the GET route where no HEAD route exists.
//
// Each part of the service registers its routes from its own folder with one call
// (registerAuthRoutes(Router &, ServiceContext &), …) that the program makes at start;
// routes are fixed before the service listens.
class Router {
public:
    // Throws std::invalid_argument for a malformed pattern or one registered twice for
    // the same method.
    void add(Method method, std::string pattern, Handler handler, RouteOptions options = {});
    void get(std::string pattern, Handler handler, RouteOptions options = {})
    {
        add(Method::Get, std::move(pattern), std::move(handler), std::move(options));
    }
    void post(std::string pattern, Handler handler, RouteOptions options = {})
    {
        add(Method::Post, std::move(pattern), std::move(handler), std::move(options));
    }

    // The error style of routes under `prefix` (and of paths there that match no
    // route). Call before adding those routes.
    void setErrorStyle(std::string prefix, ErrorStyle style);
    ErrorStyle errorStyleFor(std::string_view path) const;

    void setAuthenticator(Authenticator authenticator) { m_authenticator = std::move(authenticator); }
    const Authenticator &authenticator() const { return m_authenticator; }

    struct Match {
        enum class Outcome { Found, NotFound, MethodNotAllowed, BadPath };
        Outcome outcome = Outcome::NotFound;
        const Route *route = nullptr;
        std::vector<std::pair<std::string, std::string>> parameters;
        // The methods the path has, for 405 and OPTIONS ("GET, HEAD, POST").
        std::string allowed;
    };
    // `path` is the encoded path of the target (no query).
    Match match(Method method, std::string_view path) const;

    const std::vector<Route> &routes() const { return m_routes; }

private:
    // What a path needs for each route to match it, in the routes' order and kept
    // together: a request passes over the routes it cannot match without reading their
    // patterns.
    struct Shape {
        std::size_t firstLiteralHash = 0;
        std::size_t segments = 0;
        bool literalFirst = false;
        bool wildcard = false;
    };
    std::vector<Route> m_routes;
    std::vector<Shape> m_shapes;
    std::vector<std::pair<std::string, ErrorStyle>> m_styles;
    Authenticator m_authenticator;
};

} // namespace ombrix::server::http
