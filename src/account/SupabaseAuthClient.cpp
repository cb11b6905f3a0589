/*
 * Speaks to the authentication service under "/auth/v1": sign-up, sign-in, token refresh, sign-out
 * and the user record. A call builds its request with makeRequest(), runs it through send(), lets
 * validate() turn a bad status into a SupabaseAuthError and, except for sign-out, decodes the JSON
 * body. Tokens come in as arguments and go out in results; the client keeps none of them, so the
 * caller has to store a new session. Failures reach the caller as exceptions when the returned
 * task is awaited.
 */
#include "account/SupabaseAuthClient.h"

#include "api/TransportError.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QStringDecoder>

namespace ombrix::account {

using api::HttpRequest;
using api::HttpResponse;

SupabaseAuthError::SupabaseAuthError(Kind kind, int status, QString detail, QString description)
    : KindedError(kind, std::move(description))
    , m_status(status)
    , m_detail(std::move(detail))
{
}

bool SupabaseAuthError::saysEmailNotConfirmed(const QString &message)
{
    // Underscores become spaces and case is ignored, so the code "email_not_confirmed" and the
    // sentence "Email not confirmed" both match, also inside a longer text.
    QString normalised = message;
    normalised.replace(QLatin1Char('_'), QLatin1Char(' '));
    return normalised.toLower().contains(QLatin1String("email not confirmed"));
}

SupabaseAuthError SupabaseAuthError::http(int status, const QString &message)
{
    // Tested before the general wording and whatever the status is, so the user is told what to do
    // next. The raw message is still kept as the detail.
    if (saysEmailNotConfirmed(message)) {
        return SupabaseAuthError(Kind::Http, status, message,
            QStringLiteral("Verify your email to continue. Check your inbox and spam folder for the confirmation link, "
                           "then sign in."));
    }
    // Replaces the provider's name in the user's sentence, while the detail keeps the raw text:
    // status 400 with "Supabase error" reads "Sign-in failed (400): auth service error". The
    // server's text is filled in last, so a "%1" inside it is not taken for a placeholder.
    static const QRegularExpression supabase(QStringLiteral("supabase"), QRegularExpression::CaseInsensitiveOption);
    QString cleaned = message;
    cleaned.replace(supabase, QStringLiteral("auth service"));
    return SupabaseAuthError(
        Kind::Http, status, message, QStringLiteral("Sign-in failed (%1): %2").arg(status).arg(cleaned));
}

SupabaseAuthError SupabaseAuthError::decoding(const QString &underlyingDescription)
{
    return SupabaseAuthError(Kind::Decoding, 0, underlyingDescription,
        QStringLiteral("Could not decode response: ") + underlyingDescription);
}

SupabaseAuthError SupabaseAuthError::underlying(const QString &description)
{
    return SupabaseAuthError(Kind::Underlying, 0, description, description);
}

SupabaseAuthError SupabaseAuthError::invalidURL()
{
    return SupabaseAuthError(Kind::InvalidURL, 0, {}, QStringLiteral("Invalid auth configuration."));
}

SupabaseAuthError SupabaseAuthError::invalidResponse()
{
    return SupabaseAuthError(Kind::InvalidResponse, 0, {}, QStringLiteral("Unexpected response from auth service."));
}

namespace {

QString trimmedOfSlashes(QString text)
{
    // Keeps the join with "/auth/v1" to a single slash, however many the configured base ends
    // with. A base made of slashes alone becomes empty, and authRoot() then rejects the result as
    // relative.
    while (text.startsWith(QLatin1Char('/')))
        text.remove(0, 1);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

// The "/auth/v1" root of `baseURL`, or an invalid URL.
QUrl authRoot(const QString &baseURL)
{
    const QUrl root = QUrl(trimmedOfSlashes(baseURL) + QStringLiteral("/auth/v1"), QUrl::StrictMode);
    // A base without a scheme can still parse as a valid path, hence the tests for a relative
    // address and an empty host. The scheme itself is not judged here; the callers add the
    // secure-or-loopback test.
    if (!root.isValid() || root.isRelative() || root.host().isEmpty())
        return {};
    return root;
}

template <typename T> T decodeReply(const QByteArray &body)
{
    // Turns a JSON failure into this client's own error type. signUp() depends on that type to
    // tell that a reply is not a session.
    try {
        return json::decode<T>(json::parse(body));
    } catch (const json::DecodeError &error) {
        throw SupabaseAuthError::decoding(error.userMessage());
    }
}

} // namespace

bool SupabaseAuthClient::isUsableBaseURL(const QString &baseURL)
{
    // Applies the same two conditions as makeRequest(), so a base accepted here is not refused
    // there for its root.
    const QUrl root = authRoot(baseURL);
    return root.isValid() && api::isSecureOrLoopbackURL(root);
}

SupabaseAuthClient::SupabaseAuthClient(SupabaseAuthConfig config, QNetworkAccessManager *session)
    : m_config(std::move(config))
    , m_session(session)
{
    // An own network manager is made just when none is passed in. send() relies on this to choose
    // between the two.
    if (!session)
        m_ownSession = std::make_shared<QNetworkAccessManager>();
}

HttpRequest SupabaseAuthClient::makeRequest(
    const QString &path, const QByteArray &method, const QList<std::pair<QString, QString>> &query) const
{
    const QUrl root = authRoot(m_config.baseURL);
    if (!root.isValid() || !api::isSecureOrLoopbackURL(root))
        throw SupabaseAuthError::invalidURL();
    // A query or fragment in the configured base is dropped, so it cannot swallow the path added
    // here. The path is percent-encoded as a whole and must be a single segment: a "/" in it would
    // become "%2F".
    QByteArray target = root.toEncoded(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash) + '/'
        + QUrl::toPercentEncoding(path);
    if (!query.isEmpty()) {
        // Names and values are encoded separately before they are joined, so reserved characters
        // cannot split a value: "a&b" is sent as "a%26b". This matters for the redirect address
        // that signUp() passes.
        QByteArray encoded;
        for (const auto &[name, value] : query) {
            if (!encoded.isEmpty())
                encoded += '&';
            encoded += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
        }
        target += '?' + encoded;
    }
    const QUrl url = QUrl::fromEncoded(target, QUrl::StrictMode);
    if (!url.isValid())
        throw SupabaseAuthError::invalidURL();

    HttpRequest request;
    request.method = method;
    request.url = url;
    request.transferTimeout = m_timeout;
    request.credentialed = true; // the anonymous key
    request.setHeader("apikey", m_config.anonKey.toUtf8());
    return request;
}

QString SupabaseAuthClient::errorMessage(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonObject object = document.object();
        // The first key that holds a string wins, in this order. A body with both "error" and
        // "msg" yields the "msg" text, and a "msg" that is a number is passed over in favour of a
        // string in "error".
        for (const char *key : { "error_description", "msg", "error" }) {
            const QJsonValue value = object.value(QLatin1String(key));
            if (value.isString())
                return value.toString();
        }
    }
    // Any other body is returned as plain text, including JSON without a usable key. The
    // conversion happens when the QString is built, so hasError() has to be asked after that line;
    // a body that is not valid UTF-8 gives an empty message.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(body);
    return decoder.hasError() ? QString() : text;
}

void SupabaseAuthClient::validate(const HttpResponse &response)
{
    // Tested first, since a reply that is not HTTP has no status to judge.
    if (!response.isHttp())
        throw SupabaseAuthError::invalidResponse();
    if (response.isSuccess())
        return;
    throw SupabaseAuthError::http(response.status, errorMessage(response.body));
}

QCoro::Task<HttpResponse> SupabaseAuthClient::send(HttpRequest request) const
{
    QNetworkAccessManager *network = m_session ? m_session.data() : m_ownSession.get();
    // Both pointers are null when a manager was passed in and has since been destroyed: no own one
    // was made in that case. The call then ends as cancelled instead of using a dead object.
    if (!network)
        throw api::TransportError::cancelled();
    QCoro::Task<HttpResponse> sending = api::sendHttp(*network, std::move(request));
    co_return co_await std::move(sending);
}

QCoro::Task<SupabaseAuthSession> SupabaseAuthClient::postForSession(
    QString path, QList<std::pair<QString, QString>> query, QJsonObject body) const
{
    HttpRequest request = makeRequest(path, "POST", query);
    request.setHeader("Content-Type", "application/json");
    request.body = api::HttpBody::bytes(QJsonDocument(body).toJson(QJsonDocument::Compact));
    QCoro::Task<HttpResponse> sending = send(std::move(request));
    const HttpResponse response = co_await std::move(sending);
    // The status is checked before decoding, so an error body is reported with its message and not
    // as a malformed session.
    validate(response);
    co_return decodeReply<SupabaseAuthSession>(response.body);
}

QCoro::Task<SupabaseSignUpResult> SupabaseAuthClient::signUp(QString email, QString password) const
{
    QList<std::pair<QString, QString>> query;
    // Without a configured redirect the query stays empty and makeRequest() adds no "?".
    if (m_config.emailConfirmationRedirectURL)
        query.append({ QStringLiteral("redirect_to"), *m_config.emailConfirmationRedirectURL });
    HttpRequest request = makeRequest(QStringLiteral("signup"), "POST", query);
    request.setHeader("Content-Type", "application/json");
    request.body = api::HttpBody::bytes(
        QJsonDocument(records::AuthPasswordCredentials { email, password }.toJson()).toJson(QJsonDocument::Compact));
    QCoro::Task<HttpResponse> sending = send(std::move(request));
    const HttpResponse response = co_await std::move(sending);
    validate(response);
    // A successful sign-up has two possible shapes, so the session is tried first and the same
    // body is then read as a user. If it is neither, the second decoding throws and that error
    // reaches the caller.
    try {
        co_return SupabaseSignUpResult(decodeReply<SupabaseAuthSession>(response.body));
    } catch (const SupabaseAuthError &) {
        // Not a session: the backend waits for the confirmation and sent the user.
    }
    co_return SupabaseSignUpResult(decodeReply<SupabaseAuthUser>(response.body));
}

QCoro::Task<SupabaseAuthSession> SupabaseAuthClient::signIn(QString email, QString password) const
{
    // The grant type travels in the query and the credentials in the JSON body. refresh() uses the
    // same endpoint with another grant type and body.
    QCoro::Task<SupabaseAuthSession> posting
        = postForSession(QStringLiteral("token"), { { QStringLiteral("grant_type"), QStringLiteral("password") } },
            records::AuthPasswordCredentials { email, password }.toJson());
    co_return co_await std::move(posting);
}

QCoro::Task<SupabaseAuthSession> SupabaseAuthClient::refresh(QString refreshToken) const
{
    QCoro::Task<SupabaseAuthSession> posting
        = postForSession(QStringLiteral("token"), { { QStringLiteral("grant_type"), QStringLiteral("refresh_token") } },
            records::AuthRefreshGrant { refreshToken }.toJson());
    co_return co_await std::move(posting);
}

QCoro::Task<void> SupabaseAuthClient::signOut(QString accessToken) const
{
    HttpRequest request = makeRequest(QStringLiteral("logout"), "POST");
    // The user's token goes beside the "apikey" header that makeRequest() has set: the key names
    // the application, the bearer token the session to end.
    request.setHeader("Authorization", "Bearer " + accessToken.toUtf8());
    QCoro::Task<HttpResponse> sending = send(std::move(request));
    HttpResponse response = co_await std::move(sending);
    // With an empty body errorMessage() returns an empty text, so a failure carries the status and
    // no server message.
    response.body.clear(); // the status alone decides
    validate(response);
}

QCoro::Task<SupabaseAuthUser> SupabaseAuthClient::user(QString accessToken) const
{
    HttpRequest request = makeRequest(QStringLiteral("user"), "GET");
    request.setHeader("Authorization", "Bearer " + accessToken.toUtf8());
    QCoro::Task<HttpResponse> sending = send(std::move(request));
    const HttpResponse response = co_await std::move(sending);
    // A refused token surfaces here as an Http error with its status, before any attempt to decode
    // a user.
    validate(response);
    co_return decodeReply<SupabaseAuthUser>(response.body);
}

} // namespace ombrix::account
