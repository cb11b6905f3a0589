/*
 * Keeps the service's routes and finds the one that serves a method and path. Router::add parses a
 * pattern into segments and stores the route with a small Shape at the same index; Router::match
 * decodes the path, uses the shapes to pass over routes that cannot fit, and scores the others
 * with matchRoute. Error styles are looked up while a route is added, so they must be set first. A
 * Match points into m_routes, so a route added later can leave it dangling.
 */
#include "server/http/Router.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace ombrix::server::http {

namespace {

// "/a//b/" gives "a", "", "b", "": empty segments are kept for the callers to refuse. Both "/" and
// a path without a leading slash give none, so callers check the slash themselves. The views point
// into `path`.
std::vector<std::string_view> splitPath(std::string_view path)
{
    std::vector<std::string_view> segments;
    if (path.empty() || path.front() != '/')
        return segments;
    path.remove_prefix(1);
    if (path.empty())
        return segments;
    while (true) {
        const std::size_t slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return segments;
}

bool isName(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Specificity of the segments that matched, compared lexicographically.
using Score = std::string; // '2' literal, '1' parameter, '0' wildcard

// Gives one score character per pattern segment, so comparing strings ranks routes from the left:
// for "/teams/new", the literal "/teams/new" scores "22", "/teams/{team}" "21" and
// "/teams/{rest...}" "20". `parameters` may be partly filled when the match fails, so it is passed
// only for a route known to match.
std::optional<Score> matchRoute(const Route &route, const std::vector<std::string> &segments,
    std::vector<std::pair<std::string, std::string>> *parameters)
{
    Score score;
    std::size_t i = 0;
    for (const Route::Segment &segment : route.segments) {
        switch (segment.kind) {
        case Route::Segment::Kind::Literal:
            if (i >= segments.size() || segments[i] != segment.text)
                return std::nullopt;
            score.push_back('2');
            ++i;
            break;
        // The segments are already decoded, so "%2e%2e" is refused like "..".
        case Route::Segment::Kind::Parameter:
            // "." and ".." name no resource; a proxy in front would have removed them.
            if (i >= segments.size() || segments[i].empty() || segments[i] == "." || segments[i] == "..")
                return std::nullopt;
            if (parameters)
                parameters->emplace_back(segment.text, segments[i]);
            score.push_back('1');
            ++i;
            break;
        case Route::Segment::Kind::Wildcard: {
            if (i >= segments.size())
                return std::nullopt;
            std::string joined;
            for (; i < segments.size(); ++i) {
                const std::string &s = segments[i];
                // A decoded "/" is refused here, though a single parameter allows it: once joined,
                // "a%2Fb" could not be told from "a/b".
                if (s.empty() || s == "." || s == ".." || s.find('/') != std::string::npos)
                    return std::nullopt;
                if (!joined.empty())
                    joined.push_back('/');
                joined += s;
            }
            if (parameters)
                parameters->emplace_back(segment.text, std::move(joined));
            score.push_back('0');
            break;
        }
        }
    }
    // Path segments left over mean that the path is longer than the pattern.
    if (i != segments.size())
        return std::nullopt;
    return score;
}

// Adds each method once. The substring test relies on no method's name being contained in
// another's.
void appendMethod(std::string &allowed, Method method)
{
    const std::string_view name = methodName(method);
    if (allowed.find(name) != std::string::npos)
        return;
    if (!allowed.empty())
        allowed += ", ";
    allowed += name;
}

} // namespace

void Router::add(Method method, std::string pattern, Handler handler, RouteOptions options)
{
    // With Other refused here, a request of that method can never end as Found.
    if (pattern.empty() || pattern.front() != '/' || method == Method::Other)
        throw std::invalid_argument("a route pattern starts with \"/\": " + pattern);
    // The style is fixed now; a later setErrorStyle does not change this route.
    Route route { method, pattern, std::move(handler), options, options.errors.value_or(errorStyleFor(pattern)), {} };
    const auto parts = splitPath(pattern);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        if (part.size() >= 2 && part.front() == '{' && part.back() == '}') {
            std::string_view name = part.substr(1, part.size() - 2);
            bool wildcard = false;
            // "{key...}" becomes the wildcard "key"; "{...}" is too short for that and fails
            // isName below.
            if (name.size() > 3 && name.substr(name.size() - 3) == "...") {
                name.remove_suffix(3);
                wildcard = true;
            }
            // A wildcard takes all the remaining segments, so nothing could match after it.
            if (!isName(name) || (wildcard && i + 1 != parts.size()))
                throw std::invalid_argument("malformed route pattern: " + pattern);
            route.segments.push_back(
                { wildcard ? Route::Segment::Kind::Wildcard : Route::Segment::Kind::Parameter, std::string(name) });
        } else {
            // An empty part means "//" or a trailing slash. "%" is refused because literals are
            // compared with decoded text, so patterns are written unencoded.
            if (part.empty() || part.find_first_of("{}%") != std::string_view::npos)
                throw std::invalid_argument("malformed route pattern: " + pattern);
            route.segments.push_back({ Route::Segment::Kind::Literal, std::string(part) });
        }
    }
    // Compares the pattern text alone: "/a/{x}" and "/a/{y}" can both be added, and the earlier
    // one wins the tie in match().
    for (const Route &other : m_routes) {
        if (other.method == method && other.pattern == pattern)
            throw std::invalid_argument("route registered twice: " + pattern);
    }
    Shape shape;
    shape.segments = route.segments.size();
    shape.wildcard = !route.segments.empty() && route.segments.back().kind == Route::Segment::Kind::Wildcard;
    shape.literalFirst = !route.segments.empty() && route.segments.front().kind == Route::Segment::Kind::Literal;
    // Hashed as a string_view, as in match(); both sides must hash alike or the route is never
    // found.
    if (shape.literalFirst)
        shape.firstLiteralHash = std::hash<std::string_view> {}(route.segments.front().text);
    // Both vectors grow together, since match() reads them with one index.
    m_routes.push_back(std::move(route));
    m_shapes.push_back(shape);
}

void Router::setErrorStyle(std::string prefix, ErrorStyle style)
{
    m_styles.emplace_back(std::move(prefix), style);
}

ErrorStyle Router::errorStyleFor(std::string_view path) const
{
    std::size_t longest = 0;
    ErrorStyle style = ErrorStyle::Detail;
    for (const auto &[prefix, s] : m_styles) {
        // Prefixes are plain text, not whole segments: "/auth" also covers "/authors". With ">=",
        // the later of two equal prefixes wins.
        if (path.substr(0, prefix.size()) == prefix && prefix.size() >= longest) {
            longest = prefix.size();
            style = s;
        }
    }
    return style;
}

Router::Match Router::match(Method method, std::string_view path) const
{
    Match result;
    std::vector<std::string> segments;
    for (std::string_view raw : splitPath(path)) {
        auto decoded = percentDecodeSegment(raw);
        if (!decoded) {
            result.outcome = Match::Outcome::BadPath;
            return result;
        }
        segments.push_back(std::move(*decoded));
    }
    // Separates a path without its leading slash from "/", as splitPath gives no segments for
    // either.
    if (path.empty() || path.front() != '/') {
        result.outcome = Match::Outcome::BadPath;
        return result;
    }

    const Route *best = nullptr;
    Score bestScore;
    const Route *bestGet = nullptr;
    Score bestGetScore;
    // The 0 for an empty path is never compared: a route with a first literal has at least one
    // segment and fails the length test before.
    const std::size_t firstHash = segments.empty() ? 0 : std::hash<std::string_view> {}(segments.front());
    for (std::size_t r = 0; r < m_routes.size(); ++r) {
        const Shape &shape = m_shapes[r];
        // A wildcard needs at least one segment, so a pattern of two segments takes paths of two
        // or more; others need the exact count.
        if (shape.wildcard ? segments.size() < shape.segments : segments.size() != shape.segments)
            continue;
        // Equal hashes only let the route through; matchRoute still compares the text.
        if (shape.literalFirst && shape.firstLiteralHash != firstHash)
            continue;
        const Route &route = m_routes[r];
        auto score = matchRoute(route, segments, nullptr);
        if (!score)
            continue;
        // Collected from each matching route whatever its method, so a 405 can list them.
        appendMethod(result.allowed, route.method);
        if (route.method == Method::Get)
            appendMethod(result.allowed, Method::Head);
        if (route.method == method && (!best || *score > bestScore)) {
            best = &route;
            bestScore = *score;
        }
        if (route.method == Method::Get && (!bestGet || *score > bestGetScore)) {
            bestGet = &route;
            bestGetScore = *score;
        }
    }
    // An explicit HEAD route wins even over a more specific GET route.
    if (!best && method == Method::Head)
        best = bestGet;
    // No route has this path: the outcome stays NotFound, and OPTIONS is not offered.
    if (result.allowed.empty())
        return result;
    appendMethod(result.allowed, Method::Options);
    // An OPTIONS request without a route of its own also ends here; the connection answers it with
    // 204 and the Allow list.
    if (!best) {
        result.outcome = Match::Outcome::MethodNotAllowed;
        return result;
    }
    // Runs again for the winner alone, so that losing routes leave no parameters behind.
    matchRoute(*best, segments, &result.parameters);
    result.outcome = Match::Outcome::Found;
    result.route = best;
    return result;
}

} // namespace ombrix::server::http
