/*
 * Binds the HTTP routes for teams, invitations and a user's connections to one `TeamService`. Each
 * handler copies what it needs from the request, runs the service method through `storeCall` with
 * the blocking pool, and turns the resulting records into JSON. All the routes require a bearer
 * token, and the caller's id goes first into each service call, so decisions about membership and
 * role are left to the service.
 */
#include "server/teams/TeamRoutes.h"

#include "foundation/Json.h"
#include "server/http/JsonBody.h"
#include "server/http/Router.h"
#include "server/ServiceContext.h"
#include "server/StoreCalls.h"
#include "server/teams/TeamService.h"

#include <QJsonArray>

#include <stdexcept>

namespace ombrix::server::teams {

namespace {

using http::Reply;
using http::Request;

// The acting user comes from the request's `userId` alone, never from the path, query or body.
QString caller(const Request &request)
{
    return QString::fromStdString(request.userId);
}

// Works for any record type with a `toJson`. No records give an empty array, not an error.
template <typename Record> Reply listReply(const QList<Record> &records)
{
    QJsonArray array;
    for (const Record &record : records)
        array.append(record.toJson());
    return Reply::json(array);
}

// A paging number of the query; `fallback` when absent, 400 when it is not a number.
qint64 pageNumber(const Request &request, std::string_view key, qint64 fallback)
{
    const std::optional<std::string> text = request.queryValue(key);
    if (!text)
        return fallback;
    bool ok = false;
    // The whole text must be a number that fits 64 bits, so "", "ten" and "1.5" are answered with
    // 400. A negative such as "-5" parses and is passed on: ranges are not checked here.
    const qint64 number = QString::fromStdString(*text).toLongLong(&ok);
    if (!ok)
        throw http::HttpError(400, "The library's limit and offset are whole numbers.");
    return number;
}

} // namespace

// Call this once the context has its database and configuration. The context must outlive the
// routes and the service, which keep pointers into it.
std::shared_ptr<TeamService> registerTeamRoutes(
    http::Router &router, ServiceContext &context, std::function<QString(const QString &key)> videoUrl)
{
    // Stops a wrong set-up at registration, before the pointer is dereferenced below.
    if (!context.database)
        throw std::logic_error("the team routes need the database");
    ServiceContext *shared = &context;
    TeamSettings settings;
    // Widening to qint64 comes first because the product soon outgrows an int: 7 days are
    // 604,800,000 ms, but 25 days are 2,160,000,000, above the 32-bit limit of 2,147,483,647.
    settings.invitationLifetimeMs = qint64(context.config.invitationDays) * 24 * 3600 * 1000;
    // The web origin is passed as a function, so the service reads its current value at each use;
    // a change made after registration is seen.
    auto service = std::make_shared<TeamService>(
        *context.database, crypto::SecretKey::fromBytes(context.secretKey), [shared] { return shared->webOrigin; },
        std::move(videoUrl), settings);
    // Handlers capture both `service`, which keeps the object alive as long as they exist, and
    // this plain pointer, through which they call it.
    TeamService *teams = service.get();
    http::BlockingPool *pool = &context.blocking;
    http::RouteOptions signedIn;
    signedIn.needsBearer = true;

    // Here and below, the inner lambda takes the handler's locals by reference. That holds because
    // the handler awaits the call at once, and its locals live in the suspended coroutine until it
    // resumes. The outer captures live in the handler object, not in the coroutine, so that object
    // must outlive each running call.
    router.get(
        "/teams",
        [service, teams, pool](Request &request) -> asio::awaitable<Reply> {
            const QString user = caller(request);
            co_return listReply(co_await storeCall(*pool, [&] { return teams->teams(user); }));
        },
        signedIn);
    router.get(
        "/teams/{team}/usage",
        [service, teams, pool](Request &request) -> asio::awaitable<Reply> {
            const QString user = caller(request);
            const QString team = request.parameterText("team");
            const records::KovaTeamUsage usage = co_await storeCall(*pool, [&] { return teams->usage(user, team); });
            co_return Reply::json(usage.toJson());
        },
        signedIn);
    router.get(
        "/teams/{team}/members",
        [service, teams, pool](Request &request) -> asio::awaitable<Reply> {
            const QString user = caller(request);
            const QString team = request.parameterText("team");
            co_return listReply(co_await storeCall(*pool, [&] { return teams->members(user, team); }));
        },
        signedIn);
    router.get(
        "/teams/{team}/library",
        [service, teams, pool](Request &request) -> asio::awaitable<Reply> {
            const QString user = caller(request);
            const QString team = request.parameterText("team");
            // Without a limit, the client gets the largest page. A larger number sent by the
            // client is not cut down here but goes to the service as it is.
            const qint64 limit = pageNumber(request, "limit", TeamService::kMaxLibraryPage);
            const qint64 offset = pageNumber(request, "offset", 0);
            co_return listReply(co_await storeCall(*pool, [&] { return teams->library(user, team, limit, offset); }));
        },
        signedIn);
    router.get(
        "/teams/{team}/invitations",
        [service, teams, pool](Request &request) -> asio::awaitable<Reply> {
            const QString user = caller(request);
            const QString team = request.parameterText("team");
            co_return listReply(co_await storeCall(*pool, [&] { return teams->invitations(user, team); }));
        },
        signedIn);
    router.post(
        "/teams/{team}/invitations",
        [service, teams, pool](Request &request) -> asio::awaitable<Reply> {
            const QString user = caller(request);
            const QString team = request.parameterText("team");
            // The body is parsed before any store work starts, so a body that cannot be read costs
            // no database call.
            const auto body = http::readJsonRecord<records::InvitationRequest>(request);
            const records::KovaInvitation invitation
                = co_await storeCall(*pool, [&] { return teams->invite(user, team, body); });
            co_return Reply::json(201, invitation.toJson());
        },
        signedIn);
    router.add(
        http::Method::Delete, "/teams/{team}/invitations/{invitation}",
        [service, teams, pool](Request &request) -> asio::awaitable<Reply> {
            const QString user = caller(request);
            const QString team = request.parameterText("team");
            const QString invitation = request.parameterText("invitation");
            // `revoke` returns nothing, so reaching the next line is the sign of success; a
            // failure leaves as an exception.
            co_await storeCall(*pool, [&] { teams->revoke(user, team, invitation); });
            co_return Reply::empty();
        },
        signedIn);
    router.post(
        "/invitations/accept",
        [service, teams, pool](Request &request) -> asio::awaitable<Reply> {
            const QString user = caller(request);
            const auto body = http::readJsonRecord<records::InvitationAcceptance>(request);
            // The path names no team: the token alone tells the service which one, and the reply
            // is the team joined.
            const records::KovaTeam team = co_await storeCall(*pool, [&] { return teams->accept(user, body.token); });
            co_return Reply::json(team.toJson());
        },
        signedIn);
    router.get(
        "/me/connections",
        [service, teams, pool](Request &request) -> asio::awaitable<Reply> {
            // Connections belong to the user and not to a team, so the caller's id is the only
            // key.
            const QString user = caller(request);
            co_return listReply(co_await storeCall(*pool, [&] { return teams->connections(user); }));
        },
        signedIn);
    router.add(
        http::Method::Delete, "/me/connections/{provider}",
        [service, teams, pool](Request &request) -> asio::awaitable<Reply> {
            const QString user = caller(request);
            const QString provider = request.parameterText("provider");
            co_await storeCall(*pool, [&] { teams->removeConnection(user, provider); });
            co_return Reply::empty();
        },
        signedIn);
    // The caller shares ownership with the handlers, and so can use the same service elsewhere.
    return service;
}

} // namespace ombrix::server::teams
