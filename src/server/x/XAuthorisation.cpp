/*
 * Builds and reads the texts of the X authorisation without any network call of its own. A flow
 * goes from startFlow through sealState into the address made by authorisationPage, and comes back
 * through openState; the token reply is then read by tokensOfReply and kept through sealTokens and
 * openTokens. Each seal and its opening must use the same key and context. Bad input gives an
 * empty optional, not an exception.
 */
#include "server/x/XAuthorisation.h"

#include "server/crypto/Crypto.h"
#include "server/http/JsonBody.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

namespace ombrix::server::x {

namespace {

// Separate contexts keep the two kinds of sealed text apart under one key: a state cannot be
// opened as tokens, nor tokens as a state. The second is completed with the user's id.
const QByteArray kStateContext = QByteArrayLiteral("x-oauth-state");
const QByteArray kTokensContext = QByteArrayLiteral("x-oauth-tokens:");

// A missing key and a value that is not a string both give an empty string, which the callers
// treat as absent.
QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray encoded(const QString &value)
{
    return QUrl::toPercentEncoding(value);
}

} // namespace

PendingFlow startFlow(const QString &userId, qint64 nowMs)
{
    // Seconds become milliseconds here: a flow started at 1,000,000 ends at 1,600,000.
    return { userId, crypto::randomToken(32), nowMs + kFlowLifetimeSeconds * 1000 };
}

QString sealState(const crypto::SecretKey &key, const PendingFlow &flow)
{
    // The expiry is stored as a double, the number type of JSON; present-day milliseconds are far
    // below 2^53, so they come back exact.
    const QJsonObject kept { { QStringLiteral("u"), flow.userId }, { QStringLiteral("v"), flow.codeVerifier },
        { QStringLiteral("e"), double(flow.expiresAtMs) } };
    return crypto::base64Url(key.seal(compactJson(kept), kStateContext));
}

std::optional<PendingFlow> openState(const crypto::SecretKey &key, const QString &state)
{
    // A state far longer than any made here is not read at all.
    if (state.isEmpty() || state.size() > 1024)
        return std::nullopt;
    bool ok = false;
    const QByteArray sealed = crypto::fromBase64Url(state, &ok);
    if (!ok)
        return std::nullopt;
    const std::optional<QByteArray> opened = key.open(sealed, kStateContext);
    if (!opened)
        return std::nullopt;
    const std::optional<QJsonObject> kept = http::jsonObjectOf(*opened);
    if (!kept)
        return std::nullopt;
    // A missing expiry reads as 0, which a caller comparing it with the clock sees as long past.
    PendingFlow flow { text(*kept, "u"), text(*kept, "v"), qint64(kept->value(QStringLiteral("e")).toDouble()) };
    if (flow.userId.isEmpty() || flow.codeVerifier.isEmpty())
        return std::nullopt;
    return flow;
}

QString codeChallenge(const QString &codeVerifier)
{
    return crypto::base64Url(crypto::sha256(codeVerifier.toLatin1()));
}

QString authorisationPage(const QString &authorizeUrl, const QString &clientId, const QString &redirectUri,
    const QString &state, const QString &challenge)
{
    QUrl page(authorizeUrl);
    QString query = page.query(QUrl::FullyEncoded);
    const QByteArray added = formBody(
        { { QStringLiteral("response_type"), QStringLiteral("code") }, { QStringLiteral("client_id"), clientId },
            { QStringLiteral("redirect_uri"), redirectUri }, { QStringLiteral("scope"), QString::fromLatin1(kScopes) },
            { QStringLiteral("state"), state }, { QStringLiteral("code_challenge"), challenge },
            { QStringLiteral("code_challenge_method"), QStringLiteral("S256") } });
    // A query already in the configured address stays in front: "a=1" becomes
    // "a=1&response_type=code…".
    query = query.isEmpty() ? QString::fromLatin1(added) : query + QLatin1Char('&') + QString::fromLatin1(added);
    page.setQuery(query, QUrl::StrictMode);
    return page.toString(QUrl::FullyEncoded);
}

// Names and values are percent-encoded, so '&' and '=' inside a value cannot split it and a space
// becomes %20: a="x y", b="1&2" gives "a=x%20y&b=1%262". authorisationPage uses the same text as a
// query.
QByteArray formBody(const QList<std::pair<QString, QString>> &fields)
{
    QByteArray body;
    for (const auto &[name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += encoded(name) + '=' + encoded(value);
    }
    return body;
}

std::optional<XTokens> tokensOfReply(const QByteArray &body, qint64 nowMs, const std::optional<XTokens> &previous)
{
    const std::optional<QJsonObject> reply = http::jsonObjectOf(body);
    if (!reply)
        return std::nullopt;
    XTokens tokens;
    tokens.accessToken = text(*reply, "access_token");
    if (tokens.accessToken.isEmpty())
        return std::nullopt;
    if (const QString refresh = text(*reply, "refresh_token"); !refresh.isEmpty())
        tokens.refreshToken = refresh;
    else if (previous)
        tokens.refreshToken = previous->refreshToken;
    const QJsonValue expiresIn = reply->value(QStringLiteral("expires_in"));
    // A lifetime of 7200 received at 1,000 ms ends at 7,201,000. A missing, non-numeric or
    // non-positive one leaves the expiry unset, meaning unknown.
    if (expiresIn.isDouble() && expiresIn.toDouble() > 0)
        tokens.expiresAtMs = nowMs + qint64(expiresIn.toDouble() * 1000);
    const QString scope = text(*reply, "scope");
    tokens.scopes = scope.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A reply that names no scopes keeps the earlier ones, as a renewal may leave them out.
    if (tokens.scopes.isEmpty() && previous)
        tokens.scopes = previous->scopes;
    return tokens;
}

QString sealTokens(const crypto::SecretKey &key, const QString &userId, const XTokens &tokens)
{
    QJsonObject kept { { QStringLiteral("access_token"), tokens.accessToken },
        { QStringLiteral("scopes"), QJsonArray::fromStringList(tokens.scopes) } };
    // Absent values are left out, not written empty, so that openTokens can tell "none" from a
    // value by the key's presence.
    if (tokens.refreshToken)
        kept.insert(QStringLiteral("refresh_token"), *tokens.refreshToken);
    if (tokens.expiresAtMs)
        kept.insert(QStringLiteral("expires_at"), double(*tokens.expiresAtMs));
    return crypto::base64Url(key.seal(compactJson(kept), kTokensContext + userId.toUtf8()));
}

std::optional<XTokens> openTokens(const crypto::SecretKey &key, const QString &userId, const QString &sealed)
{
    bool ok = false;
    const QByteArray bytes = crypto::fromBase64Url(sealed, &ok);
    if (!ok)
        return std::nullopt;
    const std::optional<QByteArray> opened = key.open(bytes, kTokensContext + userId.toUtf8());
    if (!opened)
        return std::nullopt;
    const std::optional<QJsonObject> kept = http::jsonObjectOf(*opened);
    // Text that opens but holds no access token counts as unreadable, so a returned XTokens has
    // one.
    if (!kept || text(*kept, "access_token").isEmpty())
        return std::nullopt;
    XTokens tokens;
    tokens.accessToken = text(*kept, "access_token");
    if (kept->contains(QStringLiteral("refresh_token")))
        tokens.refreshToken = text(*kept, "refresh_token");
    if (kept->contains(QStringLiteral("expires_at")))
        tokens.expiresAtMs = qint64(kept->value(QStringLiteral("expires_at")).toDouble());
    for (const QJsonValue &scope : kept->value(QStringLiteral("scopes")).toArray())
        tokens.scopes.append(scope.toString());
    return tokens;
}

} // namespace ombrix::server::x
