/*
 * Serves the routes that connect a user's X account and post text or a share's video to it.
 * Connecting takes two requests: startAuthorisation hands out X's page with the flow sealed in its
 * state, and finishAuthorisation, reached by the browser, exchanges the code and stores the sealed
 * tokens. Posting goes through linkedAccount, which opens those tokens and renews them when they
 * are about to end, then uploadVideo if there is a video, then postTweet. The handlers are
 * coroutines: database and file work runs on context.blocking, and one deadline spans the calls to
 * X within a request.
 */
#include "server/x/XRoutes.h"

#include "api/records/TeamRecords.h"
#include "api/records/XRecords.h"
#include "server/crypto/Crypto.h"
#include "server/http/AccessLog.h"
#include "server/http/HttpError.h"
#include "server/http/JsonBody.h"
#include "server/http/OutgoingClient.h"
#include "server/http/Router.h"
#include "server/ServiceContext.h"
#include "server/storage/Storage.h"
#include "server/store/Connections.h"
#include "server/store/Shares.h"
#include "server/x/XAuthorisation.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

// GCC 12 warns that the frames of these coroutines (which hold values taken by value)
// are freed by a delete that does not match their allocation: a false alarm of Asio's
// frame allocator.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace ombrix::server::x {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kNotSetUp = "Posting to X is not set up on this service.";
// The name under which connections are stored and looked up, and which the app link carries. With
// another value, rows already saved would no longer be found.
constexpr auto kProvider = "twitter";
// Serves both as the route registered below and as the end of the redirect_uri sent to X, so the
// two cannot drift apart.
constexpr auto kCallbackPath = "/oauth/twitter/callback";
// X's replies to these calls are small JSON documents.
constexpr std::size_t kReplyLimit = 256 * 1024;
// The video goes in pieces of this size (X takes up to 5 MB a piece), and X takes
// videos of up to 512 MB.
constexpr std::uint64_t kChunkBytes = 4 * 1024 * 1024;
// This is 536,870,912 bytes, so in pieces of kChunkBytes a video makes at most 128 segments,
// numbered 0 to 127.
constexpr std::uint64_t kLargestVideo = 512ull * 1024 * 1024;
// An access token this close to its end is renewed before it is used.
constexpr qint64 kRenewMarginMs = 60 * 1000;
constexpr auto kConnectAgain = "X no longer accepts this account's sign-in: connect X again in Connections.";

// Wall-clock time, for expiries that are stored or sealed and compared in a later request.
// Deadlines within a request use the steady Clock, which a change of the system time does not
// move.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

std::string compactBody(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::optional<QJsonObject> objectOf(const std::string &body)
{
    return http::jsonObjectOf(QByteArray::fromStdString(body));
}

// Slashes at the end of the configured root are dropped, so a root written with or without one
// gives the same address; `path` brings its own leading slash.
QString joined(QString root, const char *path)
{
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root + QLatin1String(path);
}

// Used for the authorisation page and again for the code exchange: OAuth requires the redirect_uri
// to be identical in both.
QString callbackUrl(const ServiceContext &context)
{
    return context.webOrigin + QLatin1String(kCallbackPath);
}

void requireSetUp(const ServiceContext &context)
{
    if (!context.config.xSetUp())
        throw http::HttpError(503, kNotSetUp);
}

// One call to X, its failure to reach X worded for the app.
asio::awaitable<http::OutgoingReply> callX(ServiceContext &context, http::OutgoingRequest request)
{
    try {
        // Nothing is sent until the awaitable is awaited. An error status from X is not an
        // exception here but an ordinary reply, so callers have to check isSuccess() themselves.
        asio::awaitable<http::OutgoingReply> sending = context.outside->send(std::move(request));
        co_return co_await std::move(sending);
    } catch (const http::OutgoingError &error) {
        throw http::outsideCallFailure(error, "X");
    }
}

// The deadline is a point in time, not a duration, so several requests built with the same one
// share the time that is left.
http::OutgoingRequest xRequest(const char *method, const QString &url, Clock::time_point deadline)
{
    http::OutgoingRequest request;
    request.method = method;
    request.url = url.toStdString();
    request.deadline = deadline;
    request.maxReplyBytes = kReplyLimit;
    request.headers.set("Accept", "application/json");
    return request;
}

// A call to the token endpoint: the form of a grant, with the client's own
// credentials as X asks of a confidential client (HTTP Basic), or its id alone.
http::OutgoingRequest tokenRequest(
    const ServiceContext &context, QList<std::pair<QString, QString>> grant, Clock::time_point deadline)
{
    const config::ServerConfig &config = context.config;
    http::OutgoingRequest request = xRequest("POST", config.xTokenUrl, deadline);
    request.headers.set("Content-Type", "application/x-www-form-urlencoded");
    // The id goes into the form in both cases; the secret, when there is one, travels in the
    // header alone.
    grant.append({ QStringLiteral("client_id"), config.xClientId });
    if (!config.xClientSecret.isEmpty()) {
        // Both halves are percent-encoded before they are joined, so the first ':' is surely the
        // separator: the id "a:b" with the secret "c" gives "a%3Ab:c" before base64.
        const QByteArray pair
            = QUrl::toPercentEncoding(config.xClientId) + ':' + QUrl::toPercentEncoding(config.xClientSecret);
        request.headers.set("Authorization", "Basic " + pair.toBase64().toStdString());
    }
    request.body = formBody(grant).toStdString();
    return request;
}

void bearer(http::OutgoingRequest &request, const XTokens &tokens)
{
    request.headers.set("Authorization", "Bearer " + tokens.accessToken.toStdString());
}

// Who the tokens belong to at X: the id and the user name.
asio::awaitable<std::pair<QString, QString>> whoIs(ServiceContext &context, XTokens tokens, Clock::time_point deadline)
{
    http::OutgoingRequest request = xRequest("GET", joined(context.config.xApiUrl, "/users/me"), deadline);
    bearer(request, tokens);
    asio::awaitable<http::OutgoingReply> asking = callX(context, std::move(request));
    const http::OutgoingReply reply = co_await std::move(asking);
    const std::optional<QJsonObject> body = objectOf(reply.body);
    // A body that is no JSON object, or has no "data", becomes an empty object and so an empty id,
    // which the check below refuses together with an error status.
    const QJsonObject data = body ? body->value(QStringLiteral("data")).toObject() : QJsonObject();
    const QString id = data.value(QStringLiteral("id")).toString();
    if (!reply.isSuccess() || id.isEmpty()) {
        qCWarning(lcServer) << "X answered who a new connection is with status" << reply.status;
        // Not an HttpError, because finishAuthorisation catches it and sends the browser back to
        // the app with the status "error".
        throw std::runtime_error("X did not say who the account is");
    }
    co_return std::make_pair(id, data.value(QStringLiteral("username")).toString());
}

// --- the authorisation ---------------------------------------------------------------

asio::awaitable<http::Reply> startAuthorisation(
    ServiceContext &context, const crypto::SecretKey &key, http::Request &request)
{
    requireSetUp(context);
    // The flow is not stored anywhere: its user, code verifier and expiry leave sealed inside the
    // state and return with the browser. X sees the verifier's hash now and the verifier itself at
    // the exchange.
    const PendingFlow flow = startFlow(QString::fromStdString(request.userId), nowMs());
    const QString state = sealState(key, flow);
    const records::KovaOAuthStart start { authorisationPage(context.config.xAuthorizeUrl, context.config.xClientId,
                                              callbackUrl(context), state, codeChallenge(flow.codeVerifier)),
        QString::fromLatin1(kProvider), kFlowLifetimeSeconds };
    co_return http::Reply::json(start.toJson());
}

// A page for the browser when there is no app link to send it to.
http::Reply browserPage(int status, const char *sentence)
{
    std::string page = "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Ombrix</title></head>"
                       "<body><p>";
    // Inserted into the HTML as it is, so callers must pass fixed text without markup characters.
    page += sentence;
    page += "</p></body></html>";
    http::Reply reply = http::Reply::text(status, page, "text/html; charset=utf-8");
    reply.headers.set("Content-Security-Policy", "default-src 'none'");
    return reply;
}

// The browser sent on to the app: "<scheme>://oauth-callback?provider=twitter&status=…&state=…".
http::Reply backToApp(const ServiceContext &context, const char *status, const QString &state)
{
    // Callers reach this once the state has opened, and it goes back to the app exactly as it
    // came. formBody encodes the values, which is what keeps the link fit for both the header and
    // the page.
    const QString link = context.config.appScheme + QStringLiteral("://oauth-callback?")
        + QString::fromLatin1(formBody({ { QStringLiteral("provider"), QString::fromLatin1(kProvider) },
            { QStringLiteral("status"), QString::fromLatin1(status) }, { QStringLiteral("state"), state } }));
    const std::string target = link.toStdString();
    std::string page = "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Ombrix</title></head>"
                       "<body><p><a href=\"";
    // The link holds only URL-safe characters, '&' among them.
    for (char c : target)
        page += c == '&' ? std::string("&amp;") : std::string(1, c);
    page += "\">Back to Ombrix</a></p></body></html>";
    // The Location header takes the browser to the app; the page with its link remains for a
    // browser that does not follow the redirect.
    http::Reply reply = http::Reply::text(302, page, "text/html; charset=utf-8");
    reply.headers.set("Location", target);
    reply.headers.set("Content-Security-Policy", "default-src 'none'");
    return reply;
}

// The browser arrives here from X without the app's sign-in, so the user is the one named in the
// sealed state. The answers are pages or redirects, not JSON errors, because a person is looking
// at them. Until the state has opened there is nothing to send back to the app, hence browserPage
// for the first refusals and backToApp for the later ones.
asio::awaitable<http::Reply> finishAuthorisation(
    ServiceContext &context, const crypto::SecretKey &key, http::Request &request)
{
    if (!context.config.xSetUp())
        co_return browserPage(503, kNotSetUp);
    const QString state = QString::fromStdString(request.queryValue("state").value_or(std::string()));
    const std::optional<PendingFlow> flow = openState(key, state);
    if (!flow) {
        qCInfo(lcServer) << "an X authorisation came back with a state this service did not make";
        co_return browserPage(400,
            "This X authorisation did not start here, or its link was changed. Start again from Ombrix: "
            "Connections, Connect.");
    }
    // openState leaves the expiry to its caller. The last millisecond still counts: a flow ending
    // at 1,600,000 is accepted at that time and expired at 1,600,001.
    if (nowMs() > flow->expiresAtMs)
        co_return backToApp(context, "expired", state);
    // Looked at before the code, since a refusal comes back with "error" in place of a code and
    // would otherwise be reported as a plain failure.
    if (request.queryValue("error")) {
        qCInfo(lcServer) << "an X authorisation was not approved";
        co_return backToApp(context, "denied", state);
    }
    const std::string code = request.queryValue("code").value_or(std::string());
    if (code.empty())
        co_return backToApp(context, "error", state);

    // One limit for the exchange and the question after the account's id together, not one for
    // each.
    const Clock::time_point deadline = Clock::now() + context.config.outsideTimeout;
    // Whatever fails in here, at X or in the database, is logged and ends in the redirect with
    // "error", so the user returns to the app instead of meeting a server error.
    try {
        http::OutgoingRequest exchange = tokenRequest(context,
            { { QStringLiteral("grant_type"), QStringLiteral("authorization_code") },
                { QStringLiteral("code"), QString::fromStdString(code) },
                { QStringLiteral("redirect_uri"), callbackUrl(context) },
                { QStringLiteral("code_verifier"), flow->codeVerifier } },
            deadline);
        asio::awaitable<http::OutgoingReply> exchanging = callX(context, std::move(exchange));
        const http::OutgoingReply reply = co_await std::move(exchanging);
        // An error reply is not searched for tokens at all; a successful one without an access
        // token counts as refused too.
        const std::optional<XTokens> tokens
            = reply.isSuccess() ? tokensOfReply(QByteArray::fromStdString(reply.body), nowMs()) : std::nullopt;
        if (!tokens) {
            qCWarning(lcServer) << "X refused to exchange an authorisation code: status" << reply.status;
            co_return backToApp(context, "error", state);
        }
        asio::awaitable<std::pair<QString, QString>> asking = whoIs(context, *tokens, deadline);
        const auto [xUserId, xUserName] = co_await std::move(asking);

        store::ConnectionRow row;
        row.userId = flow->userId;
        row.provider = QString::fromLatin1(kProvider);
        row.providerUserId = xUserId;
        // Left unset when X names no user; postTweet then builds a link that needs no name.
        if (!xUserName.isEmpty())
            row.providerUsername = xUserName;
        row.scopes = tokens->scopes;
        // The seal is bound to this user id, so linkedAccount must open it with the same one.
        row.credentialsSealed = sealTokens(key, flow->userId, *tokens);
        row.createdAt = row.updatedAt = nowMs();
        store::Database *database = context.database;
        // The worker gets plain pointers to locals of this coroutine. They stay valid because the
        // frame is suspended, not destroyed, until the awaited run has ended; the run must not be
        // left unawaited.
        const store::ConnectionRow *saved = &row;
        co_await context.blocking.run([database, saved] {
            store::Connection link = database->connection();
            store::Connections(link).save(*saved);
        });
        qCInfo(lcServer).noquote() << "user" << flow->userId << "connected an X account";
        co_return backToApp(context, "ok", state);
    } catch (const std::exception &error) {
        qCWarning(lcServer).noquote() << "an X connection could not be made:" << error.what();
    }
    co_return backToApp(context, "error", state);
}

// --- posting -------------------------------------------------------------------------

struct LinkedAccount {
    // Belongs with the tokens beside it: after a renewal the row already holds the new ones
    // sealed, and its providerUsername goes into the post's link.
    store::ConnectionRow row;
    XTokens tokens;
};

// The caller's X account with an access token that is good for a while yet (renewed
// and stored again when it was about to end).
asio::awaitable<LinkedAccount> linkedAccount(
    ServiceContext &context, const crypto::SecretKey &key, const QString &userId, Clock::time_point deadline)
{
    store::Database *database = context.database;
    const QString *user = &userId;
    std::optional<store::ConnectionRow> row = co_await context.blocking.run([database, user] {
        store::Connection link = database->connection();
        return store::Connections(link).find(*user, QString::fromLatin1(kProvider));
    });
    if (!row)
        throw http::HttpError(409, "No X account is connected: connect one in Connections first.");
    // No stored credentials and credentials that do not open under this key and user are handled
    // alike: the user has to connect again.
    std::optional<XTokens> tokens
        = row->credentialsSealed ? openTokens(key, userId, *row->credentialsSealed) : std::nullopt;
    if (!tokens)
        throw http::HttpError(409, kConnectAgain);
    // An unknown expiry means the token is used as it is. Otherwise more than the margin must be
    // left: at 1,000,000 a token ending at 1,060,001 is used, while one ending at 1,060,000 is
    // renewed.
    if (!tokens->expiresAtMs || *tokens->expiresAtMs - kRenewMarginMs > nowMs())
        co_return LinkedAccount { std::move(*row), std::move(*tokens) };
    if (!tokens->refreshToken)
        throw http::HttpError(409, kConnectAgain);

    http::OutgoingRequest renewal = tokenRequest(context,
        { { QStringLiteral("grant_type"), QStringLiteral("refresh_token") },
            { QStringLiteral("refresh_token"), *tokens->refreshToken } },
        deadline);
    asio::awaitable<http::OutgoingReply> renewing = callX(context, std::move(renewal));
    const http::OutgoingReply reply = co_await std::move(renewing);
    // The old tokens are passed along so that the refresh token and scopes survive when X's reply
    // leaves them out.
    std::optional<XTokens> renewed
        = reply.isSuccess() ? tokensOfReply(QByteArray::fromStdString(reply.body), nowMs(), tokens) : std::nullopt;
    if (!renewed) {
        qCWarning(lcServer) << "X refused to renew a connection's token: status" << reply.status;
        // These statuses mean the refresh token itself was turned down, so trying again would not
        // help and the user must reconnect. Other failures may pass, hence the 502 that suggests
        // another try.
        if (reply.status == 400 || reply.status == 401)
            throw http::HttpError(409, kConnectAgain);
        throw http::HttpError(502, "X could not renew this account's sign-in; try again.");
    }
    // Stored before the tokens are used: X may have sent a new refresh token in place of the old
    // one, and the next renewal has to start from it.
    row->credentialsSealed = sealTokens(key, userId, *renewed);
    row->scopes = renewed->scopes;
    row->updatedAt = nowMs();
    const store::ConnectionRow *saved = &*row;
    co_await context.blocking.run([database, saved] {
        store::Connection link = database->connection();
        store::Connections(link).save(*saved);
    });
    co_return LinkedAccount { std::move(*row), std::move(*renewed) };
}

// A failed answer of X to a post, worded for the app.
[[noreturn]] void refusedByX(const http::OutgoingReply &reply, const char *what)
{
    // For replies that were not successful. `what` goes to the log; the app gets a sentence chosen
    // by status. A 401 becomes 409, as the remedy is to connect again and the caller's own sign-in
    // is fine; the rest become 502. It does not return, so callers may go on as if the reply had
    // succeeded.
    qCWarning(lcServer) << "X refused" << what << "with status" << reply.status;
    if (reply.status == 401)
        throw http::HttpError(409, kConnectAgain);
    if (reply.status == 403)
        throw http::HttpError(502, "X did not allow this post (it may repeat an earlier one, or break X's rules).");
    if (reply.status == 429)
        throw http::HttpError(502, "X is limiting posts right now; try again later.");
    throw http::HttpError(502, "X could not take the post (status " + std::to_string(reply.status) + "); try again.");
}

// The account is taken by reference and used while the coroutine is suspended, so callers keep it
// in their own frame until the result is there. The text and media id are copies.
asio::awaitable<records::KovaTweetResult> postTweet(ServiceContext &context, const LinkedAccount &account, QString text,
    std::optional<QString> mediaId, Clock::time_point deadline)
{
    QJsonObject body { { QStringLiteral("text"), text } };
    if (mediaId)
        body.insert(QStringLiteral("media"), QJsonObject { { QStringLiteral("media_ids"), QJsonArray { *mediaId } } });
    http::OutgoingRequest request = xRequest("POST", joined(context.config.xApiUrl, "/tweets"), deadline);
    bearer(request, account.tokens);
    request.headers.set("Content-Type", "application/json");
    request.body = compactBody(body);
    asio::awaitable<http::OutgoingReply> posting = callX(context, std::move(request));
    const http::OutgoingReply reply = co_await std::move(posting);
    if (!reply.isSuccess())
        refusedByX(reply, "a post");
    const std::optional<QJsonObject> answer = objectOf(reply.body);
    const QJsonObject data = answer ? answer->value(QStringLiteral("data")).toObject() : QJsonObject();
    const QString id = data.value(QStringLiteral("id")).toString();
    // Without an id there is no link to give, so even a successful status is reported as an error.
    if (id.isEmpty())
        throw http::HttpError(502, "X took the post but did not say where it is.");
    // With a user name the link goes under that name; without one it takes X's form that needs the
    // id alone.
    const QString name = account.row.providerUsername.value_or(QString());
    const QString url = name.isEmpty() ? QStringLiteral("https://x.com/i/web/status/") + id
                                       : QStringLiteral("https://x.com/") + name + QStringLiteral("/status/") + id;
    // Prefers the text as X returned it and falls back to the text sent.
    co_return records::KovaTweetResult { id, url, data.value(QStringLiteral("text")).toString(text) };
}

asio::awaitable<http::Reply> postText(ServiceContext &context, const crypto::SecretKey &key, http::Request &request)
{
    requireSetUp(context);
    const records::TweetRequest body = http::readJsonRecord<records::TweetRequest>(request);
    // Trimming serves this test alone; the text is posted with its spaces as written.
    if (body.text.trimmed().isEmpty())
        throw http::HttpError(400, "There is nothing to post.");
    // Covers a possible token renewal as well as the post, so the renewal's time comes off the
    // post's.
    const Clock::time_point deadline = Clock::now() + context.config.outsideTimeout;
    const QString userId = QString::fromStdString(request.userId);
    asio::awaitable<LinkedAccount> finding = linkedAccount(context, key, userId, deadline);
    const LinkedAccount account = co_await std::move(finding);
    asio::awaitable<records::KovaTweetResult> posting = postTweet(context, account, body.text, std::nullopt, deadline);
    const records::KovaTweetResult result = co_await std::move(posting);
    qCInfo(lcServer).noquote() << "user" << userId << "posted to X";
    co_return http::Reply::json(result.toJson());
}

// The video of a share the caller owns, open for reading.
struct ShareVideo {
    // Keeps the file open from openShareVideo to the last piece read by readPiece.
    std::shared_ptr<storage::FileHandle> file;
    std::uint64_t size = 0;
    QString mediaType;
    QString category;
};

// Blocks on the database and the storage, so postVideo runs it on context.blocking. The share and
// its owner are checked before the file is opened. An HttpError thrown here is meant for the
// caller of the route.
ShareVideo openShareVideo(
    store::Database &database, storage::Storage &storage, const QString &userId, const QString &token)
{
    store::Connection link = database.connection();
    store::Shares shares(link);
    // An empty token is not looked up and ends in the same 404 as an unknown one.
    const std::optional<store::ShareRow> share = token.isEmpty() ? std::nullopt : shares.byToken(token);
    if (!share)
        throw http::HttpError(404, "There is no share with that token.");
    if (share->ownerId != userId)
        throw http::HttpError(403, "Only the share's owner can post its video to X.");
    const std::optional<store::VideoRow> video = shares.videoById(share->videoId);
    auto opened = storage.objects().open(share->videoKey.toStdString());
    if (!video || !opened)
        throw http::HttpError(404, "The share's video is no longer stored.");
    // "gif" in any letter case selects the GIF type and category; every other export kind is
    // announced to X as an MP4 video.
    const bool gif = video->exportKind.compare(QLatin1String("gif"), Qt::CaseInsensitive) == 0;
    return { std::move(opened->first), opened->second.size,
        gif ? QStringLiteral("image/gif") : QStringLiteral("video/mp4"),
        gif ? QStringLiteral("tweet_gif") : QStringLiteral("tweet_video") };
}

// Understands two shapes of reply, the id under "data" and a "media_id_string" at the top level,
// preferring the first. An empty result means that neither was there.
QString mediaIdOf(const std::optional<QJsonObject> &reply)
{
    if (!reply)
        return {};
    const QString id = reply->value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString();
    return id.isEmpty() ? reply->value(QStringLiteral("media_id_string")).toString() : id;
}

// Accepts the same two shapes as mediaIdOf. An empty object means X reported no processing, which
// uploadVideo takes as finished.
QJsonObject processingOf(const std::optional<QJsonObject> &reply)
{
    if (!reply)
        return {};
    const QJsonObject data = reply->value(QStringLiteral("data")).toObject();
    return data.contains(QStringLiteral("processing_info"))
        ? data.value(QStringLiteral("processing_info")).toObject()
        : reply->value(QStringLiteral("processing_info")).toObject();
}

// For the upload steps that carry no video bytes, INIT and FINALIZE; each piece is sent as
// multipart and built in uploadVideo.
http::OutgoingRequest uploadCommand(const ServiceContext &context, const LinkedAccount &account,
    QList<std::pair<QString, QString>> form, Clock::time_point deadline)
{
    http::OutgoingRequest request = xRequest("POST", context.config.xUploadUrl, deadline);
    bearer(request, account.tokens);
    request.headers.set("Content-Type", "application/x-www-form-urlencoded");
    request.body = formBody(form).toStdString();
    return request;
}

asio::awaitable<std::string> readPiece(ServiceContext &context, const ShareVideo &video, std::uint64_t offset)
{
    const ShareVideo *source = &video;
    co_return co_await context.blocking.run([source, offset] {
        // The last piece is what remains: a 10 MiB video gives 4, 4 and 2 MiB. The offset must be
        // below the size, because the subtraction is unsigned and would wrap.
        std::string piece(std::size_t(std::min(kChunkBytes, source->size - offset)), '\0');
        std::size_t done = 0;
        while (done < piece.size()) {
            // pread may deliver less than asked, so the loop continues at offset + done until the
            // piece is full. An interrupted call is repeated; 0 means the file ends before its
            // recorded size and is an error, as a short piece would not match the total announced
            // to X. The descriptor's own position is not moved.
            const ssize_t got
                = ::pread(source->file->fd(), piece.data() + done, piece.size() - done, off_t(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                throw http::HttpError(500, "The share's video could not be read.");
            done += std::size_t(got);
        }
        return piece;
    });
}

// The video uploaded to X's media endpoint in pieces (INIT, APPEND each piece,
// FINALIZE, then STATUS until X has processed it); its media id.
asio::awaitable<QString> uploadVideo(
    ServiceContext &context, const LinkedAccount &account, const ShareVideo &video, Clock::time_point deadline)
{
    // The total given here has to equal the sum of the pieces sent below; both come from
    // video.size.
    asio::awaitable<http::OutgoingReply> starting = callX(context,
        uploadCommand(context, account,
            { { QStringLiteral("command"), QStringLiteral("INIT") },
                { QStringLiteral("total_bytes"), QString::number(video.size) },
                { QStringLiteral("media_type"), video.mediaType },
                { QStringLiteral("media_category"), video.category } },
            deadline));
    const http::OutgoingReply started = co_await std::move(starting);
    const QString mediaId = started.isSuccess() ? mediaIdOf(objectOf(started.body)) : QString();
    // Checked before the missing id, so that a refused start gets the sentence for its status and
    // not the general one.
    if (!started.isSuccess())
        refusedByX(started, "a video upload");
    if (mediaId.isEmpty())
        throw http::HttpError(502, "X did not start the video upload.");

    // The random part keeps the boundary from turning up inside the video's bytes, where it would
    // end the part early. One boundary serves all pieces, each being a request of its own.
    const std::string boundary = "OmbrixPiece-" + crypto::randomToken(12).toStdString();
    int index = 0;
    // Offset and index advance together: 10 MiB gives offsets 0, 4,194,304 and 8,388,608 with
    // indexes 0, 1 and 2. Each piece is read and sent before the next, so the whole video is not
    // held in memory at once.
    for (std::uint64_t offset = 0; offset < video.size; offset += kChunkBytes, ++index) {
        asio::awaitable<std::string> reading = readPiece(context, video, offset);
        const std::string piece = co_await std::move(reading);
        http::OutgoingRequest append = xRequest("POST", context.config.xUploadUrl, deadline);
        bearer(append, account.tokens);
        append.headers.set("Content-Type", "multipart/form-data; boundary=" + boundary);
        // Appends one text part to the body. The blank line between header and value and the
        // closing line break belong to the multipart format.
        const auto field = [&](const char *name, const std::string &value) {
            append.body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value
                + "\r\n";
        };
        field("command", "APPEND");
        field("media_id", mediaId.toStdString());
        field("segment_index", std::to_string(index));
        append.body += "--" + boundary
            + "\r\nContent-Disposition: form-data; name=\"media\"; filename=\"video\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n";
        append.body += piece;
        // The two dashes after the boundary mark the end of the whole body; without them the
        // multipart text is incomplete.
        append.body += "\r\n--" + boundary + "--\r\n";
        asio::awaitable<http::OutgoingReply> appending = callX(context, std::move(append));
        const http::OutgoingReply appended = co_await std::move(appending);
        if (!appended.isSuccess())
            refusedByX(appended, "a piece of a video");
    }

    asio::awaitable<http::OutgoingReply> finishing = callX(context,
        uploadCommand(context, account,
            { { QStringLiteral("command"), QStringLiteral("FINALIZE") }, { QStringLiteral("media_id"), mediaId } },
            deadline));
    // Not const, because the loop below replaces it with each STATUS reply; FINALIZE's own answer
    // is the first one examined.
    http::OutgoingReply status = co_await std::move(finishing);
    if (!status.isSuccess())
        refusedByX(status, "the end of a video upload");
    for (;;) {
        const QJsonObject processing = processingOf(objectOf(status.body));
        const QString state = processing.value(QStringLiteral("state")).toString();
        // X may need no processing at all, in which case the first pass returns without waiting. A
        // state other than "succeeded" or "failed" leads to another round.
        if (processing.isEmpty() || state == QLatin1String("succeeded"))
            co_return mediaId;
        if (state == QLatin1String("failed"))
            throw http::HttpError(502, "X could not process the video.");
        // X says when to look again; the wait ends by the deadline all the same.
        const auto wait
            = std::chrono::seconds(std::clamp(processing.value(QStringLiteral("check_after_secs")).toInt(1), 1, 10));
        // The wait is 1 to 10 seconds: a missing hint counts as 1, and a hint of 30 becomes 10. If
        // it would reach the deadline the call gives up now, since no time would be left to ask
        // again.
        if (Clock::now() + wait >= deadline)
            throw http::HttpError(504, "X did not finish processing the video in time; try again.");
        // The timer suspends this coroutine on its own executor, so the thread is free for other
        // requests in the meantime.
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_after(wait);
        co_await timer.async_wait(asio::use_awaitable);
        // Unlike the other commands, STATUS is a GET with its fields in the query; formBody yields
        // the right encoding for that too.
        http::OutgoingRequest asking = xRequest("GET",
            context.config.xUploadUrl + QStringLiteral("?")
                + QString::fromLatin1(formBody({ { QStringLiteral("command"), QStringLiteral("STATUS") },
                    { QStringLiteral("media_id"), mediaId } })),
            deadline);
        bearer(asking, account.tokens);
        asio::awaitable<http::OutgoingReply> checking = callX(context, std::move(asking));
        status = co_await std::move(checking);
        if (!status.isSuccess())
            refusedByX(status, "a video's processing");
    }
}

// The share is checked and its size tested before X is contacted, so a request that cannot succeed
// neither renews a token nor starts an upload. The deadline set at the top spans renewal, all
// pieces, processing and the post.
asio::awaitable<http::Reply> postVideo(
    ServiceContext &context, const crypto::SecretKey &key, storage::Storage &storage, http::Request &request)
{
    requireSetUp(context);
    const records::TwitterVideoRequest body = http::readJsonRecord<records::TwitterVideoRequest>(request);
    const Clock::time_point deadline = Clock::now() + context.config.outsideTimeout;
    const QString userId = QString::fromStdString(request.userId);
    store::Database *database = context.database;
    storage::Storage *objects = &storage;
    // The pointers refer to locals of this frame and to objects the route keeps, which outlast the
    // awaited run.
    const QString *user = &userId;
    const QString *token = &body.shareToken;
    const ShareVideo video = co_await context.blocking.run(
        [database, objects, user, token] { return openShareVideo(*database, *objects, *user, *token); });
    if (video.size == 0)
        throw http::HttpError(404, "The share's video is empty.");
    // Exactly 536,870,912 bytes still passes; one byte more is refused.
    if (video.size > kLargestVideo)
        throw http::HttpError(413, "X takes videos of up to 512 MB; this one is larger.");
    asio::awaitable<LinkedAccount> finding = linkedAccount(context, key, userId, deadline);
    const LinkedAccount account = co_await std::move(finding);
    // The post names the media id, so the upload has to be finished and processed before postTweet
    // is called.
    asio::awaitable<QString> uploading = uploadVideo(context, account, video, deadline);
    const QString mediaId = co_await std::move(uploading);
    asio::awaitable<records::KovaTweetResult> posting = postTweet(context, account, body.text, mediaId, deadline);
    const records::KovaTweetResult result = co_await std::move(posting);
    qCInfo(lcServer).noquote() << "user" << userId << "posted a share's video to X";
    co_return http::Reply::json(result.toJson());
}

} // namespace

// The handlers keep a plain pointer to the context, so it must outlive the router's routes. The
// key and the storage are shared pointers captured by the handlers, which keeps both alive as long
// as the routes.
void registerXRoutes(http::Router &router, ServiceContext &context, std::shared_ptr<storage::Storage> storage)
{
    // Missing parts stop the registration with an exception. Missing X settings do not: the routes
    // are still there and answer 503 when called.
    if (!context.outside || !context.database || !storage)
        throw std::logic_error("posting to X needs the outside client, the database and the storage");
    ServiceContext *service = &context;
    // The service's key never changes while it runs.
    const auto key = std::make_shared<const crypto::SecretKey>(crypto::SecretKey::fromBytes(context.secretKey));
    http::RouteOptions signedIn;
    signedIn.needsBearer = true;
    router.post(
        "/oauth/twitter/start",
        [service, key](http::Request &request) { return startAuthorisation(*service, *key, request); }, signedIn);
    // Registered without needsBearer, because the browser returning from X does not carry the
    // app's token; the sealed state stands in for it.
    router.get(
        kCallbackPath, [service, key](http::Request &request) { return finishAuthorisation(*service, *key, request); });
    router.post(
        "/share/twitter", [service, key](http::Request &request) { return postText(*service, *key, request); },
        signedIn);
    router.post(
        "/share/twitter/video",
        [service, key, storage](http::Request &request) { return postVideo(*service, *key, *storage, request); },
        signedIn);
}

} // namespace ombrix::server::x

#pragma GCC diagnostic pop
