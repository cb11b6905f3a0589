/*
 * Carries a share to the user's own HTTP backend and turns the replies into URLs, paths and
 * capability flags. Each operation builds one request, which exchange completes with the token and
 * sends. send joins exchange with check, which turns a refused status into an error; upload runs
 * those two steps itself so that it can report progress in between. The capability functions at
 * the top work on JSON alone, and fetchCapabilities hands their result to the caller without
 * keeping it, so a client's state is just its settings.
 */
#include "share/clients/BYOBackendShareClient.h"

#include "foundation/Json.h"
#include "share/transport/StorageRequestSupport.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <cmath>
#include <limits>

namespace ombrix::share {

using exporting::ExportError;

namespace {

QString s(const char *text)
{
    return QString::fromLatin1(text);
}

// The entries are lower-cased but `names` is not, so pass names in lower case: the entry "Uploads"
// then matches "uploads".
bool holdsAny(const QJsonArray &list, std::initializer_list<const char *> names)
{
    for (const QJsonValue &entry : list) {
        const QString lower = entry.toString().toLower();
        for (const char *name : names) {
            if (entry.isString() && lower == QLatin1String(name))
                return true;
        }
    }
    return false;
}

// True for an empty list too, so "capabilities": [] counts as an answer and sets the flags still
// open to false.
bool isStringList(const QJsonArray &list)
{
    for (const QJsonValue &entry : list) {
        if (!entry.isString())
            return false;
    }
    return true;
}

// The first of `keys` whose value gives an integer.
std::optional<std::int64_t> firstInteger(const QJsonObject &object, std::initializer_list<const char *> keys)
{
    // A key that is missing or unusable is passed over, not an error: {"max_upload_bytes": "lots",
    // "maxUploadBytes": 5} gives 5.
    for (const char *key : keys) {
        if (std::optional<std::int64_t> value = capabilityInteger(object.value(s(key))))
            return value;
    }
    return std::nullopt;
}

// A header value that cannot end its line: CR and LF written %0D and %0A.
QByteArray headerValue(const QString &text)
{
    // Replacing after the conversion to UTF-8 is sound because CR and LF bytes are never part of a
    // longer character there.
    QByteArray bytes = text.toUtf8();
    bytes.replace('\r', "%0D");
    bytes.replace('\n', "%0A");
    return bytes;
}

} // namespace

// Nothing means "not answered" (a missing key, null, a list, an unknown word) and differs from
// false: it lets the parser go on to the next spelling or source.
std::optional<bool> capabilityFlag(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool();
    if (value.isDouble())
        return value.toDouble() != 0;
    if (value.isString()) {
        const QString lower = value.toString().toLower();
        for (const char *yes : { "true", "yes", "1", "enabled", "available" }) {
            if (lower == QLatin1String(yes))
                return true;
        }
        for (const char *no : { "false", "no", "0", "disabled", "unavailable" }) {
            if (lower == QLatin1String(no))
                return false;
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> capabilityInteger(const QJsonValue &value)
{
    if (value.isDouble()) {
        // An integer literal within 64 bits is kept exactly; anything else is a double.
        if (value.toVariant().typeId() == QMetaType::LongLong)
            return value.toInteger();
        // Cuts towards zero: 10.9 gives 10 and -10.9 gives -10. A value such as 1e30 is stopped by
        // the range test, since casting it would be undefined.
        const double number = std::trunc(value.toDouble());
        // 2^63 itself is out of range; every double below it converts exactly.
        if (!std::isfinite(number) || number < -9223372036854775808.0 || number >= 9223372036854775808.0)
            return std::nullopt;
        return std::int64_t(number);
    }
    if (value.isString()) {
        const QString text = value.toString();
        const qsizetype digitsFrom = text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')) ? 1 : 0;
        // Rejects the empty string and a lone sign, which hold no digit.
        if (text.size() <= digitsFrom)
            return std::nullopt;
        // Checked by hand because toLongLong ignores white space around a number; here " 12" gives
        // nothing.
        for (qsizetype i = digitsFrom; i < text.size(); ++i) {
            if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
                return std::nullopt;
        }
        bool ok = false;
        const qint64 number = text.toLongLong(&ok);
        // ok is false when the digits are well formed but do not fit, as with
        // 99999999999999999999.
        return ok ? std::optional<std::int64_t>(number) : std::nullopt;
    }
    return std::nullopt;
}

// For the flags an earlier source wins, and each later step fills just a flag that is still open:
// {"uploads": false, "capabilities": ["uploads"]} ends with uploads false.
BYOBackendCapabilities parseBYOBackendCapabilities(const QByteArray &body)
{
    const QJsonValue document = json::parse(body);
    BYOBackendCapabilities capabilities;
    if (!document.isObject())
        return capabilities;
    const QJsonObject top = document.toObject();
    std::optional<bool> uploads;
    std::optional<bool> shares;

    // 1. Top-level booleans (or 0 and 1).
    const auto strictFlag = [](const QJsonValue &value) -> std::optional<bool> {
        // Narrower than capabilityFlag: a 2 or a "yes" at the top level leaves the flag open for
        // the next sources.
        if (value.isBool())
            return value.toBool();
        if (value.isDouble() && (value.toDouble() == 0 || value.toDouble() == 1))
            return value.toDouble() == 1;
        return std::nullopt;
    };
    uploads = strictFlag(top.value(s("uploads")));
    shares = strictFlag(top.value(s("shares")));

    // 2. "capabilities": a list of names or an object of flags.
    const QJsonValue listed = top.value(s("capabilities"));
    // A list of strings settles both flags, as a name it lacks counts as false. With
    // {"capabilities": ["uploads"], "endpoints": ["/shares"]} shares is already false when the
    // endpoints are read. A list with a non-string entry is ignored whole.
    if (listed.isArray() && isStringList(listed.toArray())) {
        if (!uploads)
            uploads = holdsAny(listed.toArray(), { "uploads", "upload" });
        if (!shares)
            shares = holdsAny(listed.toArray(), { "shares", "share" });
    } else if (listed.isObject()) {
        const QJsonObject flags = listed.toObject();
        // Tests presence, not value, so a false under the first name stands even if the second
        // says true. When neither is readable the flag stays open, unlike with a list.
        const auto either = [&flags](const char *a, const char *b) {
            std::optional<bool> flag = capabilityFlag(flags.value(s(a)));
            return flag ? flag : capabilityFlag(flags.value(s(b)));
        };
        if (!uploads)
            uploads = either("uploads", "upload");
        if (!shares)
            shares = either("shares", "share");
    }

    // 3. "endpoints": a list of paths or an object keyed by them.
    const QJsonValue endpoints = top.value(s("endpoints"));
    // List entries must equal one of the names apart from case, so "/v1/uploads" does not count
    // here.
    if (endpoints.isArray() && isStringList(endpoints.toArray())) {
        if (!uploads)
            uploads = holdsAny(endpoints.toArray(), { "/uploads", "uploads" });
        if (!shares)
            shares = holdsAny(endpoints.toArray(), { "/shares", "shares" });
    } else if (endpoints.isObject()) {
        // For an object the keys alone decide, and a key need just contain the word: "POST
        // /v1/uploads" turns uploads on whatever its value is.
        const QStringList keys = endpoints.toObject().keys();
        const auto anyKeyHolds = [&keys](const char *word) {
            for (const QString &key : keys) {
                if (key.toLower().contains(QLatin1String(word)))
                    return true;
            }
            return false;
        };
        if (!uploads)
            uploads = anyKeyHolds("uploads");
        if (!shares)
            shares = anyKeyHolds("shares");
    }
    // A flag that no source answered is reported as unsupported.
    capabilities.supportsUploads = uploads.value_or(false);
    capabilities.supportsShares = shares.value_or(false);

    // 4. The limit, in bytes or else in mebibytes (a count whose bytes overflow: none).
    if (const auto bytes
        = firstInteger(top, { "max_upload_bytes", "maxUploadBytes", "max_upload_size", "maxUploadSize" })) {
        capabilities.maxUploadBytes = bytes;
    } else if (const auto megabytes = firstInteger(top, { "max_upload_mb", "maxUploadMB", "max_upload_megabytes" })) {
        // A count of 25 gives 26214400 bytes. kMax is 8796093022207, the largest count whose
        // product still fits; the test comes before the multiplication because signed overflow is
        // undefined.
        constexpr std::int64_t kMiB = 1'048'576;
        constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / kMiB;
        if (*megabytes <= kMax && *megabytes >= -kMax)
            capabilities.maxUploadBytes = *megabytes * kMiB;
    }
    return capabilities;
}

QString byoUploadContentType(const QString &filePath)
{
    static const std::pair<const char *, const char *> kTypes[] = {
        { "json", "application/json" },
        { "gif", "image/gif" },
        { "mov", "video/quicktime" },
        { "mp3", "audio/mpeg" },
        { "m4a", "audio/mp4" },
        { "png", "image/png" },
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
    };
    // suffix() takes what follows the last dot, so "clip.final.MOV" becomes "mov" and gives
    // video/quicktime. An unlisted or missing extension ends at video/mp4.
    const QString extension = QFileInfo(filePath).suffix().toLower();
    for (const auto &[suffix, type] : kTypes) {
        if (extension == QLatin1String(suffix))
            return s(type);
    }
    return s("video/mp4");
}

BYOBackendShareClient::BYOBackendShareClient(api::BYOBackendConfig config, ShareClientOptions options)
    : m_config(std::move(config))
    , m_options(options)
{
}

std::int64_t BYOBackendShareClient::maxUploadBytes() const
{
    return maxShareUploadBytes(m_options.defaultsInUse());
}

void BYOBackendShareClient::authorize(api::HttpRequest &request) const
{
    // Without a token the header is left off altogether, rather than sent with nothing after
    // "Bearer ".
    if (!m_config.bearerToken.isEmpty())
        request.setHeader("Authorization", "Bearer " + m_config.bearerToken.toUtf8());
}

// Called inside the coroutines, so the throw reaches the caller when the task is awaited, before a
// request is sent.
QUrl BYOBackendShareClient::endpoint(const QString &name) const
{
    const std::optional<QUrl> url = m_config.endpointURL(name);
    if (!url)
        throw ExportError(ExportError::Kind::shareNotConfigured);
    return *url;
}

std::optional<QUrl> BYOBackendShareClient::uploadURL(const QString &folderID, const QString &fileName) const
{
    std::optional<QUrl> url = m_config.endpointURL(s("uploads"));
    if (!url)
        return std::nullopt;
    QUrlQuery query;
    // QUrlQuery expects encoded items and leaves a plus sign alone, which form-style decoders read
    // as a space. Encoding first sends "a+b.mp4" as "a%2Bb.mp4", and an "&" in a name cannot start
    // a new item.
    query.addQueryItem(s("folder_id"), QString::fromLatin1(QUrl::toPercentEncoding(folderID)));
    query.addQueryItem(s("filename"), QString::fromLatin1(QUrl::toPercentEncoding(fileName)));
    url->setQuery(query);
    if (!url->isValid())
        return std::nullopt;
    return url;
}

QCoro::Task<api::HttpResponse> BYOBackendShareClient::exchange(api::HttpRequest request, std::stop_token stop)
{
    // Must come before the test below, which looks at the credentials the request carries by then.
    authorize(request);
    if (request.carriesCredentials())
        requireSecureForSecret(request.url);
    api::HttpResponse response;
    try {
        // stop is copied, not moved, since the catch block needs it again to recognise a stop.
        QCoro::Task<api::HttpResponse> sending = api::sendHttp(*m_options.network, std::move(request), stop);
        response = co_await std::move(sending);
    } catch (...) {
        detail::rethrowStopAware(std::current_exception(), stop);
    }
    co_return response;
}

void BYOBackendShareClient::check(const api::HttpResponse &response, const QString &fallback)
{
    // Text found in the reply wins over the fallback, which serves when replyText gives none.
    if (!response.isSuccess())
        throw replyFailure(response.status, replyText(response.body).value_or(fallback));
}

// The parameters are taken by value so that they live in the coroutine's frame; fallback is read
// after the suspension, when a reference to a caller's temporary could dangle.
QCoro::Task<api::HttpResponse> BYOBackendShareClient::send(
    api::HttpRequest request, QString fallback, std::stop_token stop)
{
    QCoro::Task<api::HttpResponse> sending = exchange(std::move(request), std::move(stop));
    api::HttpResponse response = co_await std::move(sending);
    check(response, fallback);
    co_return response;
}

QCoro::Task<void> BYOBackendShareClient::checkHealth(std::stop_token stop)
{
    api::HttpRequest request;
    request.url = endpoint(s("health"));
    request.transferTimeout = m_options.checkTimeout;
    QCoro::Task<api::HttpResponse> sending
        = send(std::move(request), s("BYO backend health check failed."), std::move(stop));
    co_await std::move(sending);
}

QCoro::Task<BYOBackendCapabilities> BYOBackendShareClient::fetchCapabilities(std::stop_token stop)
{
    api::HttpRequest request;
    request.url = endpoint(s("capabilities"));
    request.transferTimeout = m_options.checkTimeout;
    QCoro::Task<api::HttpResponse> sending
        = send(std::move(request), s("BYO backend capabilities check failed."), std::move(stop));
    const api::HttpResponse response = co_await std::move(sending);
    // An object with none of the known keys gives both flags false and no limit, not an error.
    co_return parseBYOBackendCapabilities(response.body);
}

QCoro::Task<ShareUploadResult> BYOBackendShareClient::upload(
    QString filePath, QString folderID, ShareProgress progress, std::stop_token stop)
{
    const QString fileName = uploadFileName(filePath);
    const std::optional<QUrl> url = uploadURL(folderID, fileName);
    if (!url)
        throw ExportError(ExportError::Kind::shareNotConfigured);
    // The returned size is dropped; calling this here lets a failure on the file end the upload
    // before progress is reported or a request goes out.
    uploadFileSize(filePath);

    api::HttpRequest request;
    request.method = "POST";
    request.url = *url;
    request.setHeader("Content-Type", byoUploadContentType(filePath).toLatin1());
    request.setHeader("X-Kova-Filename", headerValue(fileName));
    request.setHeader("X-Kova-Folder-ID", headerValue(folderID));
    request.transferTimeout = m_options.uploadTimeout;
    request.body = api::HttpBody::file(filePath);
    if (progress) {
        // Maps the bytes onto 0.45 to 0.85: 50 of 100 sent gives 0.65. A total of zero or less is
        // skipped, as the division needs a positive one, and sent is held to total.
        request.uploadProgress = [progress](qint64 sent, qint64 total) {
            if (total > 0)
                progress(std::min(0.85, 0.45 + 0.4 * double(std::min(sent, total)) / double(total)));
        };
        progress(0.45);
    }
    // exchange and not send, because the check inside send would throw before 0.85 could be
    // reported.
    QCoro::Task<api::HttpResponse> sending = exchange(std::move(request), stop);
    const api::HttpResponse response = co_await std::move(sending);
    // The reply is in, also on the way to a refusal.
    if (progress)
        progress(0.85);
    check(response, s("BYO upload failed."));

    const json::ObjectReader reply(json::parse(response.body));
    std::optional<QString> chosen;
    // The first key with a string wins, and the others are not tried if that string turns out to
    // be no valid URL; the upload then fails.
    for (const char *key : { "public_url", "publicUrl", "download_url", "url" }) {
        if ((chosen = reply.optional<QString>(s(key))))
            break;
    }
    // Every key must be a string or null, also those after the chosen one.
    for (const char *key : { "url", "public_url", "publicUrl", "download_url", "path" })
        reply.optional<QString>(s(key));
    const std::optional<QUrl> publicURL = chosen ? api::validURL(*chosen) : std::nullopt;
    if (!publicURL)
        throw ExportError::shareFailed(s("BYO upload response must include `url` or `public_url`."));
    if (progress)
        progress(1.0);
    // "path" has already passed the type check above, so reading it after reporting 1.0 cannot
    // fail on its type. Without one, folder "abc" and file "clip.mp4" give "exports/abc/clip.mp4".
    const QString path = reply.optional<QString>(s("path")).value_or(
        QStringLiteral("exports/") + folderID + QLatin1Char('/') + fileName);
    co_return ShareUploadResult { *publicURL, path, std::nullopt };
}

// Not a coroutine itself: the record is built before this returns, so `input` and `snapshot` need
// not outlive the call, and an exception from make leaves directly instead of through the task.
QCoro::Task<QUrl> BYOBackendShareClient::createShare(
    const ShareRecord::Input &input, const render::SceneRenderSnapshot &snapshot, std::stop_token stop)
{
    return postRecord(ShareRecord::make(input, snapshot), std::move(stop));
}

QCoro::Task<QUrl> BYOBackendShareClient::postRecord(ShareRecord record, std::stop_token stop)
{
    api::HttpRequest request;
    request.method = "POST";
    request.url = endpoint(s("shares"));
    request.setHeader("Content-Type", "application/json");
    request.transferTimeout = m_options.uploadTimeout;
    request.body = api::HttpBody::bytes(QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact));
    QCoro::Task<api::HttpResponse> sending = send(std::move(request), s("BYO share creation failed."), stop);
    const api::HttpResponse response = co_await std::move(sending);
    // An empty success reply is accepted here, unlike in upload, because the record's own id is
    // enough to ask the settings for the page.
    if (response.body.isEmpty())
        co_return m_config.shareURL(record.id, record.videoURL);

    const json::ObjectReader reply(json::parse(response.body));
    std::optional<QString> chosen;
    for (const char *key : { "share_url", "shareUrl", "url" }) {
        if ((chosen = reply.optional<QString>(s(key))))
            break;
    }
    const std::optional<QString> id = reply.optional<QString>(s("id"));
    // "share_url" needs no second look, as the loop above starts with it and so has checked its
    // type already.
    for (const char *key : { "shareUrl", "url" })
        reply.optional<QString>(s(key));
    // A string that is no valid URL is not an error here; the page is then built from the id
    // below.
    if (chosen) {
        if (const std::optional<QUrl> url = api::validURL(*chosen))
            co_return *url;
    }
    co_return m_config.shareURL(id.value_or(record.id), record.videoURL);
}

} // namespace ombrix::share
