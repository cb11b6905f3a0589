/*
 * Connects the HTTP router to AuthService. Each route copies its request into an AuthCall, runs
 * one service method on the blocking pool so that hashing and database work do not hold up the
 * coroutine's thread, and turns the AuthReply into an HTTP reply. The same service also backs the
 * router's authenticator, which maps a bearer token to a user id. In both paths a store error of
 * kind Unavailable goes through databaseUnavailable, and other errors pass on unchanged.
 */
#include "server/auth/AuthRoutes.h"

#include "server/auth/AuthService.h"
#include "server/auth/ServiceClock.h"
#include "server/http/AccessLog.h"
#include "server/http/HttpError.h"
#include "server/ServiceFaults.h"
#include "server/store/Database.h"

#include <QJsonObject>

#include <stdexcept>

namespace ombrix::server::auth {

namespace {

// Small JSON bodies only: an e-mail and a password, or a refresh token.
constexpr std::uint64_t kAuthBodyLimit = 64 * 1024;

// Keeps a missing header (nullopt) apart from one sent empty, and copies the bytes so the result
// does not depend on the request.
std::optional<QByteArray> header(const http::Request &request, std::string_view name)
{
    const auto value = request.headers.get(name);
    if (!value)
        return std::nullopt;
    return QByteArray(value->data(), qsizetype(value->size()));
}

AuthCall callOf(const http::Request &request)
{
    AuthCall call;
    call.apiKey = header(request, "apikey");
    call.authorization = header(request, "Authorization");
    call.body = QByteArray::fromStdString(request.body);
    // A missing grant_type becomes an empty string, which AuthService::token refuses as
    // unsupported.
    call.grantType = QString::fromStdString(request.queryValue("grant_type").value_or(std::string()));
    call.clientAddress = QString::fromStdString(request.remoteAddress);
    return call;
}

http::Reply replyOf(const AuthReply &reply)
{
    // A reply without a body, such as the 204 of logout, is sent empty rather than as JSON.
    http::Reply out = reply.body ? http::Reply::json(reply.status, *reply.body) : http::Reply::empty(reply.status);
    for (const auto &[name, value] : reply.headers)
        out.headers.set(name.toStdString(), value.toStdString());
    return out;
}

using Operation = AuthReply (AuthService::*)(const AuthCall &);

// `operation` picks the AuthService method, so the four routes share this code. The handler shares
// ownership of the service but only refers to `pool`, which must outlive the routes.
http::Handler handlerFor(std::shared_ptr<AuthService> service, http::BlockingPool &pool, Operation operation)
{
    return [service, &pool, operation](http::Request &request) -> asio::awaitable<http::Reply> {
        // The work captures plain pointers only (see BlockingPool on GCC 12 and co_await):
        // the call lives in this frame, the service in the route.
        const AuthCall call = callOf(request);
        const AuthCall *calling = &call;
        AuthService *auth = service.get();
        asio::awaitable<AuthReply> running
            = pool.run([auth, operation, calling] { return (auth->*operation)(*calling); });
        AuthReply reply;
        try {
            reply = co_await std::move(running);
        } catch (const store::StoreError &error) {
            if (error.kind() == store::StoreErrorKind::Unavailable)
                databaseUnavailable(error);
            throw;
        }
        request.userId = reply.userId.toStdString();
        co_return replyOf(reply);
    };
}

} // namespace

std::shared_ptr<AuthService> registerAuthRoutes(http::Router &router, ServiceContext &context)
{
    // Checked first, because the clock and the service below both dereference the database.
    if (!context.database)
        throw std::logic_error("the auth routes need the database");
    AuthSettings settings;
    settings.anonKey = context.config.anonKey;
    settings.confirmationByAdmin = context.config.signupConfirmation == config::SignupConfirmation::Admin;
    // Expiries run on a clock that steps of the system clock do not move, from no
    // earlier than the latest time the database knows of (a clock set back before a
    // restart); it lives as long as the routes.
    auto clock = std::make_shared<ServiceClock>(*context.database);
    // The lambda captures the clock pointer by value, so the service's copy of it keeps the
    // ServiceClock alive.
    auto service = std::make_shared<AuthService>(*context.database, crypto::SecretKey::fromBytes(context.secretKey),
        settings, crypto::PasswordCost::standard(), [clock] { return clock->now(); });

    router.setErrorStyle("/auth/v1", http::ErrorStyle::Auth);
    http::RouteOptions options;
    options.bodyLimit = kAuthBodyLimit;
    http::BlockingPool &pool = context.blocking;
    router.post("/auth/v1/signup", handlerFor(service, pool, &AuthService::signUp), options);
    router.post("/auth/v1/token", handlerFor(service, pool, &AuthService::token), options);
    router.get("/auth/v1/user", handlerFor(service, pool, &AuthService::user), options);
    router.post("/auth/v1/logout", handlerFor(service, pool, &AuthService::logout), options);

    // signedInUser parses a whole Authorization value, so the scheme is put back in front of the
    // bare token, which then meets the same length and character checks as on /auth/v1/user. The
    // token is copied before the first suspension, since a string_view does not keep its text
    // alive.
    router.setAuthenticator([service, &pool](std::string_view token) -> asio::awaitable<std::optional<std::string>> {
        // Plain pointers in the work, as above.
        const std::optional<QByteArray> header = "Bearer " + QByteArray(token.data(), qsizetype(token.size()));
        const std::optional<QByteArray> *bearer = &header;
        AuthService *auth = service.get();
        asio::awaitable<std::optional<SignedInUser>> running
            = pool.run([auth, bearer] { return auth->signedInUser(*bearer); });
        std::optional<SignedInUser> user;
        try {
            user = co_await std::move(running);
        } catch (const store::StoreError &error) {
            if (error.kind() == store::StoreErrorKind::Unavailable)
                databaseUnavailable(error);
            throw;
        }
        if (!user)
            co_return std::nullopt;
        co_return user->userId.toStdString();
    });
    return service;
}

} // namespace ombrix::server::auth
