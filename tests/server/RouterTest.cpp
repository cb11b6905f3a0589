// Route matching, percent-decoding and the request helpers, without a network.
#include "server/http/Router.h"
#include "server/http/HttpError.h"
#include "server/http/JsonBody.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace ombrix::server;
using namespace ombrix::server::http;

namespace {

// The name is dropped and the handlers all behave alike, so it only labels the table for the
// reader. The tests tell routes apart by their pattern and never run a handler.
Handler named(std::string)
{
    return [](Request &) -> asio::awaitable<Reply> { co_return Reply::empty(); };
}

// Overlapping patterns are added with the general one first: "{kind}" before "owner", and
// "{key...}" before "public/{key...}". A router that simply took the first match would therefore
// fail the cases that expect the literal to win.
Router sampleRouter()
{
    Router router;
    router.get("/health", named("health"));
    router.get("/teams", named("teams"));
    router.get("/teams/{team}/members", named("members"));
    router.add(Method::Delete, "/teams/{team}/invitations/{invitation}", named("revoke"));
    router.get("/videos/{video}/edit", named("edit"));
    router.post("/videos/{video}/edit", named("set edit"));
    router.post("/videos/hosted-share/direct-upload", named("start"));
    router.post("/videos/hosted-share/direct-upload/{upload}/complete", named("complete"));
    router.post("/shares/{token}/revision/{kind}", named("any revision"));
    router.post("/shares/{token}/revision/owner", named("owner revision"));
    router.get("/objects/{bucket}/{key...}", named("object"));
    router.get("/objects/{bucket}/public/{key...}", named("public object"));
    router.get("/{lang}/about", named("about"));
    return router;
}

} // namespace

// Each case is matched against one const router, so no match can depend on an earlier one. The
// table fixes three things at once: which route wins, how its segments decode, and which failure
// is reported when none fits. Splitting has to come before decoding: "/teams/a%2Fb%20c/members" is
// three segments, the middle one becoming "a/b c", whereas decoding first would make four and miss
// the route.
TEST(ServerRouter, MatchesPatternsWithDecodedSegments)
{
    const Router router = sampleRouter();
    using Outcome = Router::Match::Outcome;
    const struct {
        Method method;
        const char *path;
        Outcome outcome;
        const char *pattern; // of the route found
        // Compared as a sequence, so the parameters must come in the order of the pattern: "team"
        // before "invitation".
        std::vector<std::pair<std::string, std::string>> parameters;
        // Read only for MethodNotAllowed, so the other cases leave it out. The list covers every
        // method registered for the path, plus HEAD wherever GET exists and OPTIONS:
        // "/videos/{video}/edit" has GET and POST and gives "GET, HEAD, POST, OPTIONS".
        const char *allowed = "";
    } cases[] = {
        { Method::Get, "/health", Outcome::Found, "/health", {} },
        { Method::Head, "/health", Outcome::Found, "/health", {} },
        { Method::Get, "/teams/t1/members", Outcome::Found, "/teams/{team}/members", { { "team", "t1" } } },
        // An id the client encoded whole stays one segment, slash and all.
        { Method::Get, "/teams/a%2Fb%20c/members", Outcome::Found, "/teams/{team}/members", { { "team", "a/b c" } } },
        { Method::Get, "/teams/%E2%9C%93/members", Outcome::Found, "/teams/{team}/members",
            { { "team", "\xE2\x9C\x93" } } },
        { Method::Get, "/teams/a+b/members", Outcome::Found, "/teams/{team}/members", { { "team", "a+b" } } },
        { Method::Delete, "/teams/t/invitations/i%2D1", Outcome::Found, "/teams/{team}/invitations/{invitation}",
            { { "team", "t" }, { "invitation", "i-1" } } },
        // A literal beats a parameter in the same place.
        { Method::Post, "/videos/hosted-share/direct-upload", Outcome::Found, "/videos/hosted-share/direct-upload",
            {} },
        { Method::Post, "/shares/tok/revision/owner", Outcome::Found, "/shares/{token}/revision/owner",
            { { "token", "tok" } } },
        { Method::Post, "/shares/tok/revision/other", Outcome::Found, "/shares/{token}/revision/{kind}",
            { { "token", "tok" }, { "kind", "other" } } },
        { Method::Get, "/objects/b/a/b/c.mp4", Outcome::Found, "/objects/{bucket}/{key...}",
            { { "bucket", "b" }, { "key", "a/b/c.mp4" } } },
        { Method::Get, "/objects/b/public/x", Outcome::Found, "/objects/{bucket}/public/{key...}",
            { { "bucket", "b" }, { "key", "x" } } },
        // A wildcard of one segment; a parameter first.
        { Method::Get, "/objects/b/c.mp4", Outcome::Found, "/objects/{bucket}/{key...}",
            { { "bucket", "b" }, { "key", "c.mp4" } } },
        { Method::Get, "/fr/about", Outcome::Found, "/{lang}/about", { { "lang", "fr" } } },
        { Method::Get, "/teams/about", Outcome::Found, "/{lang}/about", { { "lang", "teams" } } },
        // A wildcard takes no empty, "." or ".." segment, and no encoded slash.
        { Method::Get, "/objects/b/a/../c", Outcome::NotFound, "", {} },
        { Method::Get, "/objects/b/a/%2E%2E/c", Outcome::NotFound, "", {} },
        { Method::Get, "/objects/b/a//c", Outcome::NotFound, "", {} },
        { Method::Get, "/objects/b/a%2Fc", Outcome::NotFound, "", {} },
        { Method::Get, "/objects/b", Outcome::NotFound, "", {} },
        // Parameters are never empty, "." or "..", encoded or not; trailing slashes are
        // other paths.
        { Method::Get, "/teams//members", Outcome::NotFound, "", {} },
        { Method::Get, "/teams/./members", Outcome::NotFound, "", {} },
        { Method::Get, "/teams/../members", Outcome::NotFound, "", {} },
        { Method::Post, "/shares/%2E%2E/revision/owner", Outcome::NotFound, "", {} },
        { Method::Get, "/objects/./x", Outcome::NotFound, "", {} },
        { Method::Get, "/teams/.../members", Outcome::Found, "/teams/{team}/members", { { "team", "..." } } },
        { Method::Get, "/health/", Outcome::NotFound, "", {} },
        { Method::Get, "/Health", Outcome::NotFound, "", {} },
        { Method::Get, "/nowhere", Outcome::NotFound, "", {} },
        { Method::Post, "/health", Outcome::MethodNotAllowed, "", {}, "GET, HEAD, OPTIONS" },
        { Method::Delete, "/videos/v/edit", Outcome::MethodNotAllowed, "", {}, "GET, HEAD, POST, OPTIONS" },
        { Method::Options, "/videos/v/edit", Outcome::MethodNotAllowed, "", {}, "GET, HEAD, POST, OPTIONS" },
        // Malformed escapes, a NUL byte, or a path that is not absolute.
        { Method::Get, "/teams/%zz/members", Outcome::BadPath, "", {} },
        { Method::Get, "/teams/%4/members", Outcome::BadPath, "", {} },
        { Method::Get, "/teams/abc%/members", Outcome::BadPath, "", {} },
        { Method::Get, "/teams/a%00b/members", Outcome::BadPath, "", {} },
        { Method::Get, "teams", Outcome::BadPath, "", {} },
    };
    for (const auto &c : cases) {
        // Names the method and path in a failure message, since the cases share the same
        // assertions.
        SCOPED_TRACE(std::string(methodName(c.method)) + " " + c.path);
        const auto match = router.match(c.method, c.path);
        EXPECT_EQ(match.outcome, c.outcome);
        if (c.outcome == Outcome::Found) {
            // An ASSERT, because the next lines dereference the route; a null one ends the test
            // here instead of crashing it.
            ASSERT_NE(match.route, nullptr);
            EXPECT_EQ(match.route->pattern, c.pattern);
            EXPECT_EQ(match.parameters, c.parameters);
        }
        if (c.outcome == Outcome::MethodNotAllowed) {
            EXPECT_EQ(match.allowed, c.allowed);
        }
    }
}

TEST(ServerRouter, RefusesMalformedAndDuplicatePatterns)
{
    // Each pattern breaks one rule: empty, no leading slash, an unclosed brace, a parameter
    // without a name, a wildcard before the last segment, a '-' in a name, an empty segment, and a
    // percent escape in a literal.
    for (const char *pattern : { "", "health", "/a/{b", "/a/{}/c", "/a/{b...}/c", "/a/{b-c}", "/a//b", "/a/%20" }) {
        SCOPED_TRACE(pattern);
        // A new router for each pattern, so that a throw can come only from the pattern itself and
        // not from a clash with an earlier one.
        Router router;
        EXPECT_THROW(router.get(pattern, named("x")), std::invalid_argument);
    }
    // A duplicate is the same pattern under the same method. The second GET throws, while a POST
    // on that pattern is accepted beside it.
    Router router;
    router.get("/a/{b}", named("x"));
    EXPECT_THROW(router.get("/a/{b}", named("y")), std::invalid_argument);
    EXPECT_NO_THROW(router.post("/a/{b}", named("z")));
}

// A route takes its style from the prefix set for its path, or Detail when no prefix covers it. A
// style given with the route itself wins over the prefix, which is why "/auth/v1/other" reports
// Detail although it lies under "/auth/v1".
TEST(ServerRouter, ErrorStyleFollowsTheLongestPrefix)
{
    Router router;
    router.setErrorStyle("/auth/v1", ErrorStyle::Auth);
    router.get("/auth/v1/user", named("user"));
    router.get("/teams", named("teams"));
    router.get("/auth/v1/other", named("other"), { .errors = ErrorStyle::Detail });
    EXPECT_EQ(router.match(Method::Get, "/auth/v1/user").route->errorStyle, ErrorStyle::Auth);
    EXPECT_EQ(router.match(Method::Get, "/teams").route->errorStyle, ErrorStyle::Detail);
    EXPECT_EQ(router.match(Method::Get, "/auth/v1/other").route->errorStyle, ErrorStyle::Detail);
    // Paths that match no route still need a style for their error reply, so the prefix is asked
    // directly: "/auth/v1/nothing" gives Auth without being registered.
    EXPECT_EQ(router.errorStyleFor("/auth/v1/nothing"), ErrorStyle::Auth);
    EXPECT_EQ(router.errorStyleFor("/nothing"), ErrorStyle::Detail);
}

TEST(ServerRequest, ReadsQueryItemsAndBearerTokens)
{
    // The query is set in its raw, encoded form and decoded on reading. Here '+' means a space, so
    // "a+b" reads as "a b", unlike in a path, where it stays a plus.
    Request request;
    request.query
        = "grant_type=refresh_token&redirect_to=http%3A%2F%2F127.0.0.1%2Fauth%2Fconfirmed&q=a+b&empty&bad=%zz";
    EXPECT_EQ(request.queryValue("grant_type"), "refresh_token");
    EXPECT_EQ(request.queryValue("redirect_to"), "http://127.0.0.1/auth/confirmed");
    EXPECT_EQ(request.queryValue("q"), "a b");
    // A name without '=' is present with an empty value, which callers can tell from the nullopt
    // of a missing name. A malformed escape, as in "bad=%zz", reads as nullopt too.
    EXPECT_EQ(request.queryValue("empty"), "");
    EXPECT_EQ(request.queryValue("bad"), std::nullopt);
    EXPECT_EQ(request.queryValue("missing"), std::nullopt);

    // The scheme matches in any case and spaces around the token are dropped, but a space inside
    // it, a byte outside ASCII or an empty token gives no token at all. Another scheme counts the
    // same as no header.
    const struct {
        const char *header; // nullptr: none
        std::optional<std::string> token;
    } cases[] = {
        { "Bearer abc.def", "abc.def" },
        { "bearer abc", "abc" },
        { "Bearer   abc  ", "abc" },
        { "Bearer ", std::nullopt },
        { "Basic abc", std::nullopt },
        { "Bearer a b", std::nullopt },
        { "Bearer caf\xC3\xA9", std::nullopt },
        { nullptr, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header ? c.header : "(none)");
        Request r;
        if (c.header)
            r.headers.add("authorization", c.header);
        const auto token = r.bearerToken();
        // The token is copied into a std::string so that both sides of the comparison have the
        // same optional type.
        EXPECT_EQ(token ? std::optional<std::string>(std::string(*token)) : std::nullopt, c.token);
    }
    // Both sides of the length limit: a token of 8191 bytes is accepted and one of 8192 is
    // refused. The "Bearer " in front does not count towards these figures.
    Request longest;
    longest.headers.add("Authorization", "Bearer " + std::string(8191, 'x'));
    EXPECT_TRUE(longest.bearerToken());
    longest.headers.set("Authorization", "Bearer " + std::string(8192, 'x'));
    EXPECT_FALSE(longest.bearerToken());
}

// Syntax is judged before shape: "{} trailing" begins with a valid object yet fails as invalid
// JSON, while "[1,2]" parses and fails only for not being an object. An empty body has a fault of
// its own, and an empty object is accepted.
TEST(ServerRequest, JsonBodiesAreObjectsOrA400NamingTheFault)
{
    const struct {
        const char *body;
        const char *fault; // nullptr: accepted
    } cases[] = {
        { "{\"email\":\"a@b.c\"}", nullptr },
        { "{}", nullptr },
        { "", "empty" },
        { "{\"email\":", "not valid JSON" },
        { "[1,2]", "must be a JSON object" },
        { "\"text\"", "must be a JSON object" },
        { "{} trailing", "not valid JSON" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        Request request;
        request.body = c.body;
        if (!c.fault) {
            EXPECT_NO_THROW(readJsonObject(request));
            continue;
        }
        try {
            readJsonObject(request);
            // Reached only when nothing was thrown; without it, a bad body that was accepted would
            // pass unnoticed. An exception of another type is not caught here and fails the test
            // through the framework.
            ADD_FAILURE() << "accepted";
        } catch (const HttpError &e) {
            EXPECT_EQ(e.status(), 400);
            // Looks for the fault anywhere in the sentence, so the wording around it may change
            // without breaking the test.
            EXPECT_NE(e.sentence().find(c.fault), std::string::npos) << e.sentence();
        }
    }
}
