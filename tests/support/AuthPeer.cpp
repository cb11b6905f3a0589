/*
 * Requests reach one of four handlers through the routes set in the constructor, and each handler
 * checks the key header before it looks at anything else. The handlers share the account table and
 * two token tables that lead from a token back to its e-mail. Successful grants and sign-ups that
 * need no confirmation both end in issueSession(), the one place where tokens are made. Logging
 * out or revoking changes the token tables but leaves the accounts alone.
 */
#include "AuthPeer.h"

namespace ombrix::test {

namespace {

// The body for a refused grant. Other refusals carry "msg", or "message" for a bad key, so the
// shapes are not interchangeable for a client that reads them.
PeerReply error(int status, const char *code, const QString &description)
{
    return PeerReply::json(status,
        QJsonObject {
            { QStringLiteral("error"), QLatin1String(code) }, { QStringLiteral("error_description"), description } });
}

} // namespace

// The handlers capture this, so the object has to stay at its address for as long as m_http can
// serve requests.
AuthPeer::AuthPeer(QString anonKey)
    : m_anonKey(std::move(anonKey))
{
    m_http.route("POST", QStringLiteral("/auth/v1/token"), [this](const PeerRequest &r) { return token(r); });
    m_http.route("POST", QStringLiteral("/auth/v1/signup"), [this](const PeerRequest &r) { return signUp(r); });
    m_http.route("GET", QStringLiteral("/auth/v1/user"), [this](const PeerRequest &r) { return user(r); });
    m_http.route("POST", QStringLiteral("/auth/v1/logout"), [this](const PeerRequest &r) { return logout(r); });
}

void AuthPeer::addUser(const QString &email, const QString &password, bool confirmed)
{
    // The count is taken before the insertion, so in an empty table the first account becomes
    // user-1 and the next new one user-2.
    m_accounts.insert(email, { QStringLiteral("user-%1").arg(m_accounts.size() + 1), password, confirmed });
}

void AuthPeer::confirm(const QString &email)
{
    // Without this check, operator[] would create an empty account for an unknown e-mail.
    if (m_accounts.contains(email))
        m_accounts[email].confirmed = true;
}

// The e-mail should belong to an account: for an unknown one value() returns a default Account,
// with an empty id and confirmed set. The times are fixed so that answers are the same in every
// run.
QJsonObject AuthPeer::userJson(const QString &email) const
{
    const Account account = m_accounts.value(email);
    QJsonObject user { { QStringLiteral("id"), account.id }, { QStringLiteral("email"), email },
        { QStringLiteral("created_at"), QStringLiteral("2026-01-02T03:04:05Z") },
        { QStringLiteral("aud"), QStringLiteral("authenticated") } };
    if (account.confirmed)
        user.insert(QStringLiteral("email_confirmed_at"), QStringLiteral("2026-01-02T03:05:00Z"));
    else
        user.insert(QStringLiteral("confirmation_sent_at"), QStringLiteral("2026-01-02T03:04:06Z"));
    return user;
}

// One counter numbers both tokens, so the third session holds access-3 and refresh-3. Earlier
// sessions stay valid beside the new one. The lifetime is only announced: no clock is kept here,
// and an access token works until logout or revokeAccessTokens() removes it.
QJsonObject AuthPeer::issueSession(const QString &email)
{
    ++m_issued;
    const QString access = QStringLiteral("access-%1").arg(m_issued);
    const QString refresh = QStringLiteral("refresh-%1").arg(m_issued);
    m_accessTokens.insert(access, email);
    m_refreshTokens.insert(refresh, email);
    return { { QStringLiteral("access_token"), access }, { QStringLiteral("refresh_token"), refresh },
        { QStringLiteral("expires_in"), m_expiresIn }, { QStringLiteral("token_type"), QStringLiteral("bearer") },
        { QStringLiteral("user"), userJson(email) } };
}

bool AuthPeer::keyed(const PeerRequest &request) const
{
    return request.header("apikey") == m_anonKey.toUtf8();
}

PeerReply AuthPeer::token(const PeerRequest &request)
{
    if (!keyed(request))
        return PeerReply::json(401, QJsonObject { { QStringLiteral("message"), QStringLiteral("No API key found") } });
    const QString grant = request.queryItems().queryItemValue(QStringLiteral("grant_type"));
    const QJsonObject body = request.jsonObject();
    if (grant == QLatin1String("password")) {
        const QString email = body.value(QStringLiteral("email")).toString();
        const auto account = m_accounts.constFind(email);
        if (account == m_accounts.constEnd() || account->password != body.value(QStringLiteral("password")).toString())
            return error(400, "invalid_grant", QStringLiteral("Invalid login credentials"));
        // Checked after the password, so a caller with a wrong password gets the same answer
        // whether or not the account is confirmed.
        if (!account->confirmed)
            return error(400, "email_not_confirmed", QStringLiteral("Email not confirmed"));
        return PeerReply::json(200, issueSession(email));
    }
    if (grant == QLatin1String("refresh_token")) {
        const QString presented = body.value(QStringLiteral("refresh_token")).toString();
        const auto found = m_refreshTokens.constFind(presented);
        if (found == m_refreshTokens.constEnd())
            return error(400, "invalid_grant", QStringLiteral("Invalid Refresh Token: Already Used"));
        // Copied out first, because removing the entry invalidates the iterator it is read from.
        const QString email = *found;
        m_refreshTokens.remove(presented); // rotation: a refresh token serves once
        return PeerReply::json(200, issueSession(email));
    }
    return error(400, "unsupported_grant_type", QStringLiteral("unsupported grant type"));
}

PeerReply AuthPeer::signUp(const PeerRequest &request)
{
    if (!keyed(request))
        return PeerReply::json(401, QJsonObject { { QStringLiteral("message"), QStringLiteral("No API key found") } });
    const QJsonObject body = request.jsonObject();
    const QString email = body.value(QStringLiteral("email")).toString();
    if (m_accounts.contains(email))
        return PeerReply::json(
            422, QJsonObject { { QStringLiteral("msg"), QStringLiteral("User already registered") } });
    // The account must exist before either answer below is built, since both read it through
    // userJson(). When confirmation is needed, the body is the bare user object, not a session
    // with the user inside.
    addUser(email, body.value(QStringLiteral("password")).toString(), !m_signUpNeedsConfirmation);
    if (m_signUpNeedsConfirmation)
        return PeerReply::json(200, userJson(email));
    return PeerReply::json(200, issueSession(email));
}

PeerReply AuthPeer::user(const PeerRequest &request)
{
    if (!keyed(request))
        return PeerReply::json(401, QJsonObject { { QStringLiteral("message"), QStringLiteral("No API key found") } });
    const auto found = m_accessTokens.constFind(QString::fromUtf8(request.bearer()));
    if (found == m_accessTokens.constEnd())
        return PeerReply::json(401, QJsonObject { { QStringLiteral("msg"), QStringLiteral("invalid JWT") } });
    return PeerReply::json(200, userJson(*found));
}

// take() both looks up and removes the presented access token, and an empty result means it was
// unknown. All refresh tokens of that e-mail go with it, while access tokens from its other
// sessions stay valid.
PeerReply AuthPeer::logout(const PeerRequest &request)
{
    if (!keyed(request))
        return PeerReply::json(401, QJsonObject { { QStringLiteral("message"), QStringLiteral("No API key found") } });
    const QString token = QString::fromUtf8(request.bearer());
    const QString email = m_accessTokens.take(token);
    if (email.isEmpty())
        return PeerReply::json(401, QJsonObject { { QStringLiteral("msg"), QStringLiteral("invalid JWT") } });
    // erase() returns the next entry, so the loop must not advance past an erased one itself.
    for (auto it = m_refreshTokens.begin(); it != m_refreshTokens.end();)
        it = *it == email ? m_refreshTokens.erase(it) : std::next(it);
    return PeerReply::empty(204);
}

} // namespace ombrix::test
