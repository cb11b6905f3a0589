/*
 * Answers the share page's requests: the page itself, a posted comment, a view or watch-time
 * report, and the static script and style. The share handlers are coroutines that read the request
 * first, do their database work in one runBlocking call, so that it keeps no I/O thread waiting,
 * and then turn its result into a reply or an HttpError. Each looks the share up by its token
 * inside that call. pageModel gathers what renderSharePage writes out, and the page's form and
 * script send back to the two post routes.
 */
#include "server/pages/PageRoutes.h"

#include "server/http/AccessLog.h"
#include "server/http/BlockingPool.h"
#include "server/http/HttpError.h"
#include "server/http/JsonBody.h"
#include "server/http/Message.h"
#include "server/http/Router.h"
#include "server/pages/FormFields.h"
#include "server/pages/SharePage.h"
#include "server/ServiceContext.h"
#include "server/ServiceFaults.h"
#include "server/shares/ShareService.h"
#include "server/storage/ObjectKeys.h"
#include "server/storage/Storage.h"
#include "server/store/ShareActivity.h"
#include "server/store/Users.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonObject>
#include <QLocale>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>

namespace ombrix::server::pages {

namespace {

using http::HttpError;
using http::qs;
using http::Reply;
using http::Request;

// Both length limits equal the maxlength values in the form of renderSharePage, so change them
// together; cleanText applies them again, as a request need not come from that form.
constexpr qsizetype kMaxName = 80;
constexpr qsizetype kMaxComment = 2000;
constexpr int kCommentsShown = 500;
// In seconds, for one report. The page's script reports every 15 seconds, so about 30 at double
// speed, well below this.
constexpr double kMaxWatchReport = 60;

// The day is taken in UTC and the month named by the C locale, so the text does not depend on the
// server's settings: 0 gives "1 January 1970".
QString dayOf(qint64 ms)
{
    return QLocale::c().toString(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).date(), QStringLiteral("d MMMM yyyy"));
}

// The part of the owner's address before "@": a page may be passed on to anyone, the
// address itself stays private.
QString authorOf(const QString &email)
{
    // Without an "@" the whole text is the name; an empty address, as pageModel passes for a
    // missing owner, gets the general wording.
    const QString name = email.section(QLatin1Char('@'), 0, 0).trimmed();
    return name.isEmpty() ? QStringLiteral("an Ombrix user") : name;
}

// Both the share page and the 404 page go through here, so a header changed here holds for both.
// With no-store the browser fetches the page afresh, which matters after a posted comment.
Reply page(int status, std::string html)
{
    Reply reply = Reply::text(status, html, "text/html; charset=utf-8");
    reply.headers.set("Content-Security-Policy", kPagePolicy);
    reply.headers.set("X-Content-Type-Options", "nosniff");
    reply.headers.set("Referrer-Policy", "no-referrer");
    reply.headers.set("X-Frame-Options", "DENY");
    reply.headers.set("Cache-Control", "no-store");
    return reply;
}

Reply notFound()
{
    return page(404, renderNotFoundPage());
}

// The app's import link of an editable share.
QString importLink(const QString &origin, const store::ShareRow &share, const store::VideoRow &video,
    const records::HostedShareMediaResponse &media)
{
    QUrlQuery query;
    const auto add = [&](const char *key, const QString &value) {
        // QUrlQuery expects values already percent-encoded. A title "50%41" added as it stands
        // would reach the app as "50A"; encoded first, it travels as "50%2541".
        query.addQueryItem(QLatin1String(key), QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add("v", media.videoURL);
    add("share", share.token);
    add("api", origin);
    add("edit", QStringLiteral("1"));
    add("title", video.title);
    add("permission", share.permission);
    if (media.sidecarURL)
        add("sidecar", *media.sidecarURL);
    return QStringLiteral("ombrix://import?") + query.toString(QUrl::FullyEncoded);
}

// Runs on the blocking pool, since it reads the database. Either lookup by token may come back
// empty, and both cases end as the same 404 page in showPage.
std::optional<SharePageModel> pageModel(store::Database &database, shares::ShareService &service, const QString &token)
{
    const auto found = service.shareForPage(token);
    if (!found)
        return std::nullopt;
    const auto &[share, video] = *found;
    const auto media = service.mediaDocument(token);
    if (!media)
        return std::nullopt;
    store::Connection link = database.connection();
    SharePageModel model;
    model.token = share.token;
    model.title = video.title;
    const auto owner = store::Users(link).byId(share.ownerId);
    model.author = authorOf(owner ? owner->email : QString());
    model.date = dayOf(share.createdAt);
    model.permission = share.permission;
    const QString origin = service.storage().context().webOrigin;
    model.pageUrl = origin + QStringLiteral("/s/") + share.token;
    model.videoUrl = media->videoURL;
    model.videoType = QString::fromStdString(storage::contentTypeForName(share.videoKey.toStdString()));
    model.posterUrl = media->posterURL.value_or(QString());
    model.width = video.width;
    model.height = video.height;
    if (share.permission == QLatin1String("edit"))
        model.openInAppLink = importLink(origin, share, video, *media);
    if (model.takesComments()) {
        for (const store::CommentRow &row : store::ShareActivity(link).comments(share.id, kCommentsShown))
            model.comments.push_back({ row.authorName, row.body, dayOf(row.createdAt) });
    }
    return model;
}

// The browser makes the id, so its form is all that is checked. The script's own ids are 16 random
// bytes in base64 without padding: 24 characters less two "=" make 22, within 16 to 64.
bool isViewerId(const QString &id)
{
    return id.size() >= 16 && id.size() <= 64 && std::all_of(id.cbegin(), id.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-'
            || c == u'_';
    });
}

asio::awaitable<Reply> showPage(
    store::Database &database, shares::ShareService &service, http::BlockingPool &pool, Request &request)
{
    const QString token = qs(request.parameter("token"));
    const auto model = co_await runBlocking(pool, [&] { return pageModel(database, service, token); });
    if (!model)
        co_return notFound();
    co_return page(200, renderSharePage(*model));
}

// The work on the pool returns a status number, and the reply is built from it after the co_await.
// The order of the checks decides the answer: an empty comment gives 404 on an unknown share, 403
// on one that takes no comments, and 400 otherwise.
asio::awaitable<Reply> postComment(
    store::Database &database, shares::ShareService &service, http::BlockingPool &pool, Request &request)
{
    const QString token = qs(request.parameter("token"));
    const auto fields = formFields(request.body);
    const auto field = [&](const char *name) {
        const auto it = fields.find(name);
        return it == fields.end() ? QString() : QString::fromStdString(it->second);
    };
    QString author = cleanText(field("name"), kMaxName);
    const QString text = cleanText(field("text"), kMaxComment);
    if (author.isEmpty())
        author = QStringLiteral("Anonymous");
    const auto outcome = co_await runBlocking(pool, [&]() -> int {
        const auto found = service.shareForPage(token);
        if (!found)
            return 404;
        const store::ShareRow &share = found->first;
        if (share.permission != QLatin1String("comment") && share.permission != QLatin1String("edit"))
            return 403;
        if (text.isEmpty())
            return 400;
        database.write([&](store::Connection &link) {
            store::ShareActivity(link).addComment(
                { QUuid::createUuid().toString(QUuid::WithoutBraces), share.id, author, text, shares::nowMs() });
        });
        return 303;
    });
    if (outcome == 404)
        co_return notFound();
    if (outcome == 403)
        throw HttpError(403, "This share takes no comments.");
    if (outcome == 400)
        throw HttpError(400, "A comment needs some text.");
    // A 303 makes the browser load the page with GET, so a reload does not post the comment twice;
    // "#comments" is the id of the section in renderSharePage.
    Reply reply = Reply::empty(303);
    reply.headers.set("Location", "/s/" + token.toStdString() + "#comments");
    co_return reply;
}

// Takes one JSON report from the page's script: an "event" of "view" or a number of seconds in
// "watched". With both present the view counts and the seconds are dropped.
asio::awaitable<Reply> recordActivity(
    store::Database &database, shares::ShareService &service, http::BlockingPool &pool, Request &request)
{
    const QString token = qs(request.parameter("token"));
    const QJsonObject body = http::readJsonObject(request);
    const QString viewer = body.value(QStringLiteral("viewer")).toString();
    if (!isViewerId(viewer))
        throw HttpError(400, "The viewer is not named.");
    const bool view = body.value(QStringLiteral("event")).toString() == QLatin1String("view");
    // A missing or non-numeric value reads as 0 and a negative one is raised to 0, which is
    // refused below unless the report is a view; 500 is counted as 60.
    const double watched = std::clamp(body.value(QStringLiteral("watched")).toDouble(0), 0.0, kMaxWatchReport);
    if (!view && !(watched > 0))
        throw HttpError(400, "Nothing to count.");
    const bool found = co_await runBlocking(pool, [&] {
        const auto share = service.shareForPage(token);
        if (!share)
            return false;
        database.write([&](store::Connection &link) {
            store::ShareActivity activity(link);
            if (view)
                activity.recordView(share->first.id, viewer, shares::nowMs());
            else
                activity.addWatchTime(share->first.id, viewer, watched, shares::nowMs());
        });
        return true;
    });
    if (!found)
        throw HttpError(404, "There is no such share.");
    co_return Reply::empty(204);
}

// The tag is the first 32 hex digits of the content's SHA-256, so it changes with the text. Only
// an exact match brings a 304; a header listing several tags gets the full content.
Reply staticFile(const Request &request, const std::string &content, const char *type)
{
    const std::string etag = "\""
        + QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Sha256)
              .toHex()
              .left(32)
              .toStdString()
        + "\"";
    Reply reply;
    if (const auto match = request.headers.get("If-None-Match"); match && *match == etag) {
        reply = Reply::empty(304);
    } else {
        reply = Reply::text(200, content, type);
    }
    reply.headers.set("ETag", etag);
    reply.headers.set("Cache-Control", "public, max-age=3600");
    reply.headers.set("X-Content-Type-Options", "nosniff");
    return reply;
}

} // namespace

// The handlers share ownership of the ShareService, but hold the database and the pool as plain
// pointers, so both must outlive the router's last request.
void registerPageRoutes(http::Router &router, ServiceContext &context, std::shared_ptr<shares::ShareService> shares)
{
    store::Database *database = context.database;
    http::BlockingPool *pool = &context.blocking;
    router.get("/s/{token}",
        [database, shares, pool](Request &request) { return showPage(*database, *shares, *pool, request); });
    http::RouteOptions small;
    small.bodyLimit = 16 * 1024;
    router.post(
        "/s/{token}/comments",
        [database, shares, pool](Request &request) { return postComment(*database, *shares, *pool, request); }, small);
    router.post(
        "/s/{token}/activity",
        [database, shares, pool](Request &request) { return recordActivity(*database, *shares, *pool, request); },
        small);
    router.get("/static/share-page.js", [](Request &request) -> asio::awaitable<Reply> {
        co_return staticFile(request, sharePageScript(), "text/javascript; charset=utf-8");
    });
    router.get("/static/share-page.css", [](Request &request) -> asio::awaitable<Reply> {
        co_return staticFile(request, sharePageStyle(), "text/css; charset=utf-8");
    });
}

} // namespace ombrix::server::pages
