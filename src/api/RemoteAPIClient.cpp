/*
 * Builds authorised HTTP requests, sends them with at most one resend after a 401, and turns
 * replies into typed values or errors. A typical call awaits makeRequest, which gets the token and
 * then assembles the URL, adds a JSON body if there is one, and hands the request to send, which
 * runs sendChecked and validate before decoding. The session, token provider and time-out belong
 * to the client and may be replaced while a call is waiting, so they are read at the point of use.
 * The coroutines go on using the client after each wait, so it must outlive its pending calls.
 */
#include "api/RemoteAPIClient.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QStringDecoder>

#include <string_view>

namespace ombrix::api {

namespace {

// Plain range tests also hold for the negative values that non-ASCII UTF-8 bytes take where char
// is signed: they match no range.
bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Characters a path may hold as they are: unreserved, sub-delimiters, ":", "@", "/".
bool allowedInPath(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // "%" is missing here because encodePath decides on it by looking at the two bytes that
    // follow.
    static constexpr std::string_view kOthers = "-._~!$&'()*+,;=:@/";
    return kOthers.find(c) != std::string_view::npos;
}

// Percent-encodes what a path may not hold ("?", "#", blanks, non-ASCII, a lone "%");
// escapes already in place (from pathSegment) stay as they are.
QByteArray encodePath(const QString &path)
{
    // The loop works on UTF-8 bytes, so one non-ASCII character yields an escape for each of its
    // bytes: "é" becomes "%C3%A9".
    const QByteArray utf8 = path.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8.at(i);
        // Only the "%" is copied here; its two digits pass through allowedInPath on the next
        // turns. The length test keeps at() inside the array, so a cut-off escape is encoded
        // itself: "a%2" becomes "a%252".
        if (c == '%' && i + 2 < utf8.size() && isHex(utf8.at(i + 1)) && isHex(utf8.at(i + 2))) {
            out += c;
        } else if (allowedInPath(c)) {
            out += c;
        } else {
            out += '%';
            // The cast to uchar keeps bytes above 0x7F from turning into negative numbers, and the
            // padding keeps two digits for small ones: a line feed gives "a", then "0a", then
            // "%0A".
            out += QByteArray::number(uchar(c), 16).rightJustified(2, '0').toUpper();
        }
    }
    return out;
}

// A token a header can carry whole: 1 to 8191 visible ASCII characters.
bool usable(const QString &token)
{
    if (token.isEmpty() || token.size() > RemoteAPIClient::kMaxTokenLength)
        return false;
    for (const QChar c : token) {
        // This shuts out blanks, CR and LF, which could break up the header line, and makes the
        // later toLatin1() lossless.
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

} // namespace

RemoteAPIClient::RemoteAPIClient(
    QUrl baseURL, QNetworkAccessManager *session, TokenProvider tokenProvider, QObject *parent)
    : QObject(parent)
    , m_baseURL(std::move(baseURL))
    , m_session(session)
    , m_tokenProvider(std::move(tokenProvider))
{
}

// Defined here, where QNetworkAccessManager is a complete type: the header only forward-declares
// it, and the unique_ptr needs the full type to delete it.
RemoteAPIClient::~RemoteAPIClient() = default;

// Prefers the manager handed in. m_session is a QPointer, so it becomes null when that manager is
// destroyed, and the client then falls back to its own, which it keeps once made.
QNetworkAccessManager *RemoteAPIClient::session() const
{
    if (m_session)
        return m_session;
    if (!m_ownSession) // made on first use, on the thread the requests run on
        m_ownSession = std::make_unique<QNetworkAccessManager>();
    return m_ownSession.get();
}

// Does not take ownership; null switches back to the client's own manager. A request already under
// way stays where it was started, but a resend after a 401 calls session() again and so uses the
// new one.
void RemoteAPIClient::setSession(QNetworkAccessManager *session)
{
    m_session = session;
}

void RemoteAPIClient::setTokenProvider(TokenProvider provider)
{
    m_tokenProvider = std::move(provider);
}

// Affects only requests built from now on, since makeRequest copies the value into each request.
void RemoteAPIClient::setTransferTimeout(std::chrono::milliseconds timeout)
{
    m_transferTimeout = timeout;
}

// The result is pure ASCII, so fromLatin1 loses nothing. encodePath later leaves these escapes
// alone: "a/b" becomes "a%2Fb" here and stays so in the final URL.
QString RemoteAPIClient::pathSegment(const QString &identifier)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(identifier));
}

void RemoteAPIClient::setJSONBody(HttpRequest &request, const QJsonObject &body)
{
    // Encoding comes before the request is touched, so a throw leaves its header and body as they
    // were.
    const QByteArray encoded = json::encode(body); // throws on a value JSON cannot hold
    request.setHeader("Content-Type", "application/json");
    request.body = HttpBody::bytes(encoded);
}

QCoro::Task<QString> RemoteAPIClient::usableToken(bool afterRejection)
{
    // A copy: the provider may be replaced while this call waits for it.
    const TokenProvider provider = m_tokenProvider;
    // Calling an empty std::function would throw std::bad_function_call, which the 401 branch of
    // sendChecked does not catch.
    if (!provider)
        throw RemoteAPIError::missingAuth();
    QCoro::Task<std::optional<QString>> asking = provider(afterRejection);
    const std::optional<QString> token = co_await std::move(asking);
    // No token and an unusable one end alike, so callers have a single error to handle for "cannot
    // authorise".
    if (!token || !usable(*token))
        throw RemoteAPIError::missingAuth();
    co_return *token;
}

QCoro::Task<HttpRequest> RemoteAPIClient::makeRequest(QString path, QByteArray method, QueryItems queryItems)
{
    // The token comes before any URL check, so a signed-out caller gets missingAuth even when the
    // base URL is bad too.
    QCoro::Task<QString> asking = usableToken(false);
    const QString token = co_await std::move(asking);

    const QUrl base = m_baseURL;
    // Checked before the token is put into a header, so no request carrying it is built for an
    // unencrypted remote address.
    if (!base.isValid() || !isSecureOrLoopbackURL(base))
        throw RemoteAPIError::invalidURL();
    // Trailing slashes go because encodedPath always starts with one: a base path "/v1/" and the
    // path "/me" give "/v1/me", and a base path of "/" becomes empty.
    QByteArray basePath = base.path(QUrl::FullyEncoded).toUtf8();
    while (basePath.endsWith('/'))
        basePath.chop(1);
    QByteArray encodedPath = encodePath(path);
    if (!encodedPath.startsWith('/'))
        encodedPath.prepend('/');
    // Joined as encoded bytes, so that escapes in the path are not decoded on the way. The base
    // supplies scheme, host and port; its path is added back trimmed, while its query, fragment
    // and user info are dropped.
    QByteArray target = base.toEncoded(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment
                            | QUrl::RemoveUserInfo | QUrl::StripTrailingSlash)
        + basePath + encodedPath;
    if (!queryItems.isEmpty()) {
        QByteArray query;
        for (const auto &[name, value] : queryItems) {
            if (!query.isEmpty())
                query += '&';
            // Encoding "&", "=" and "+" inside names and values keeps the items apart: the value
            // "a&b" is sent as "a%26b".
            query += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
        }
        target += '?' + query;
    }
    // StrictMode rejects a malformed target instead of repairing it, so the URL is either the one
    // assembled above or an error.
    const QUrl url = QUrl::fromEncoded(target, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw RemoteAPIError::invalidURL();

    HttpRequest request;
    request.method = method;
    request.url = url;
    request.transferTimeout = m_transferTimeout;
    request.setHeader("Authorization", "Bearer " + token.toLatin1());
    request.setHeader("Accept", "application/json");
    co_return request;
}

QCoro::Task<HttpResponse> RemoteAPIClient::sendChecked(HttpRequest request, std::stop_token stop)
{
    // The request is not moved here because the 401 branch may need it again, body included.
    QCoro::Task<HttpResponse> first = sendHttp(*session(), request, stop);
    HttpResponse response = co_await std::move(first);
    if (response.status == 401 && request.hasHeader("Authorization")) {
        // A token the service revoked or ended early: one forced renewal, one resend.
        std::optional<QString> renewed;
        // Only RemoteAPIError is swallowed, which leaves the first 401 in `response` for validate;
        // any other exception from the provider ends the call.
        try {
            QCoro::Task<QString> asking = usableToken(true);
            renewed = co_await std::move(asking);
        } catch (const RemoteAPIError &) {
            // No new token: the refusal stands.
        }
        const QByteArray bearer = renewed ? "Bearer " + renewed->toLatin1() : QByteArray();
        // Resending the same bearer would merely repeat the refused request, so an unchanged token
        // also leaves the first 401 standing.
        if (renewed && bearer != request.header("Authorization")) {
            request.setHeader("Authorization", bearer);
            QCoro::Task<HttpResponse> second = sendHttp(*session(), std::move(request), stop);
            response = co_await std::move(second);
        }
    }
    // Checks whichever reply came last. A second 401 ends here as an http error, since the renewal
    // is not in a loop.
    validate(response);
    co_return response;
}

QCoro::Task<void> RemoteAPIClient::sendStatusOnly(HttpRequest request, std::stop_token stop)
{
    // The checked reply is dropped undecoded, so an empty body, as with a 204, cannot cause a
    // decoding error.
    QCoro::Task<HttpResponse> sending = sendChecked(std::move(request), std::move(stop));
    co_await std::move(sending);
}

void RemoteAPIClient::validate(const HttpResponse &response)
{
    validate(response.status, response.body);
}

void RemoteAPIClient::validate(int status, const QByteArray &body)
{
    // Status 0 marks a reply that was not HTTP; without this test it would be reported as an http
    // error with status 0.
    if (status == 0)
        throw RemoteAPIError::invalidResponse();
    // A redirect status that gets this far counts as an error, like 4xx and 5xx.
    if (status >= 200 && status <= 299)
        return;
    throw RemoteAPIError::http(status, errorMessage(body));
}

QString RemoteAPIClient::errorMessage(const QByteArray &body)
{
    QJsonParseError parse {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parse);
    // Valid JSON without a usable "detail" falls through to the raw text: {"detail":"No seat"}
    // gives No seat, {"detail":[1,2]} gives [1,2], and {"error":"x"} is returned whole.
    if (parse.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonObject object = document.object();
        const auto detail = object.constFind(QStringLiteral("detail"));
        if (detail != object.constEnd()) {
            if (detail->isString())
                return detail->toString();
            return QString::fromUtf8(json::encode(*detail));
        }
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(body);
    return utf8.hasError() ? QString() : text;
}

// --- the edit document ----------------------------------------------------------

QCoro::Task<std::optional<VideoEditsOut>> RemoteAPIClient::fetchVideoEdits(QString videoId, std::stop_token stop)
{
    try {
        QCoro::Task<HttpRequest> building
            = makeRequest(QStringLiteral("/videos/") + pathSegment(videoId) + QStringLiteral("/edit"), "GET");
        HttpRequest request = co_await std::move(building);
        QCoro::Task<VideoEditsOut> sending = send<VideoEditsOut>(std::move(request), stop);
        // Awaited inside the try block, because the errors of send surface at the co_await and the
        // 404 must be caught here.
        co_return co_await std::move(sending);
    } catch (const RemoteAPIError &error) {
        // Only a 404 means that there is no edit document; other failures go on to the caller, who
        // could otherwise mistake an outage for an unedited video.
        if (error.kind() == RemoteAPIError::Kind::Http && error.status() == 404)
            co_return std::nullopt;
        throw;
    }
}

QCoro::Task<std::optional<VideoEditsOut>> RemoteAPIClient::videoEdits(QString videoId, std::stop_token stop)
{
    // Not a coroutine itself: it passes on the task of fetchVideoEdits, whose frame holds its own
    // copies of the arguments.
    return fetchVideoEdits(std::move(videoId), std::move(stop));
}

QCoro::Task<SetEditResult> RemoteAPIClient::sendEditCommand(QString videoId, QJsonObject params)
{
    QCoro::Task<HttpRequest> building
        = makeRequest(QStringLiteral("/videos/") + pathSegment(videoId) + QStringLiteral("/edit"), "POST");
    HttpRequest request = co_await std::move(building);
    setJSONBody(request, EditCommand { params }.toJson());
    QCoro::Task<SetEditResult> sending = send<SetEditResult>(std::move(request));
    co_return co_await std::move(sending);
}

QCoro::Task<SetEditResult> RemoteAPIClient::requestAudioEnhancement(
    QString videoId, bool enabled, QString preset, std::optional<double> targetLUFS)
{
    // Stays null when `enabled` is false, and is sent as an explicit null; `preset` and
    // `targetLUFS` are then ignored. When enabled without a target, the "target_lufs" key is left
    // out.
    QJsonValue enhance = QJsonValue::Null;
    if (enabled) {
        QJsonObject inner { { QStringLiteral("boost"), true }, { QStringLiteral("preset"), preset } };
        if (targetLUFS)
            inner.insert(QStringLiteral("target_lufs"), *targetLUFS);
        enhance = inner;
    }
    QCoro::Task<SetEditResult> sending
        = sendEditCommand(std::move(videoId), QJsonObject { { QStringLiteral("audio_enhance"), enhance } });
    co_return co_await std::move(sending);
}

// --- hosted AI ------------------------------------------------------------------

QCoro::Task<HostedAIScriptResponse> RemoteAPIClient::generateAIScript(HostedAIScriptRequest arguments)
{
    // Converted first, so anything toJson throws ends the call before the token provider is asked.
    const QJsonObject body = arguments.toJson();
    QCoro::Task<HttpRequest> building = makeRequest(QStringLiteral("/ai/script"), "POST");
    HttpRequest request = co_await std::move(building);
    setJSONBody(request, body);
    QCoro::Task<HostedAIScriptResponse> sending = send<HostedAIScriptResponse>(std::move(request));
    co_return co_await std::move(sending);
}

QCoro::Task<HostedAIVoiceoverResponse> RemoteAPIClient::generateAIVoiceover(HostedAIVoiceoverRequest arguments)
{
    const QJsonObject body = arguments.toJson();
    QCoro::Task<HttpRequest> building = makeRequest(QStringLiteral("/ai/voiceover"), "POST");
    HttpRequest request = co_await std::move(building);
    setJSONBody(request, body);
    // Base64 grows the audio by a third, so about 768 KiB of it already fills the 1 MiB limit
    // beyond which decodeReply moves to a worker.
    QCoro::Task<HostedAIVoiceoverResponse> sending = send<HostedAIVoiceoverResponse>(std::move(request));
    co_return co_await std::move(sending);
}

} // namespace ombrix::api
