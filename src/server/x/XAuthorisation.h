#pragma once

#include "server/crypto/SecretKey.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The OAuth 2.0 authorisation (with PKCE) that links a user's X account, as far as it
// needs no network: the flow's state, which carries the flow itself sealed under the
// service's key (so any instance of a deployment finishes a flow another started, and
// a state that was not made here, or was changed, opens nowhere), the code challenge,
// the authorisation page's address, and the token replies.
namespace ombrix::server::x {

// How long a started authorisation may take to come back.
inline constexpr qint64 kFlowLifetimeSeconds = 600;
// What the service asks of the account: to read who it is, to post, to upload the
// post's video and to keep posting without the user (a refresh token).
inline constexpr const char *kScopes = "tweet.read tweet.write users.read media.write offline.access";

// One started authorisation.
struct PendingFlow {
    QString userId;
    QString codeVerifier; // 43 characters of URL-safe base64 (RFC 7636)
    qint64 expiresAtMs = 0;
    bool operator==(const PendingFlow &) const = default;
};

// A new flow for `userId`, ending `kFlowLifetimeSeconds` after `nowMs`.
PendingFlow startFlow(const QString &userId, qint64 nowMs);
// The flow as the state of the authorisation page: URL-safe base64 of its sealed text.
QString sealState(const crypto::SecretKey &key, const PendingFlow &flow);
// The flow a state carries; nothing for a state this service did not make (forged,
// changed, cut short or of another key). Its expiry is the caller's to check.
std::optional<PendingFlow> openState(const crypto::SecretKey &key, const QString &state);

// The S256 code challenge of a verifier.
QString codeChallenge(const QString &codeVerifier);

// X's authorisation page for the flow: `authorizeUrl` with the query of the code grant
// (response_type, client_id, redirect_uri, scope, state, code_challenge, S256) added
// to any query it already has.
QString authorisationPage(const QString &authorizeUrl, const QString &clientId, const QString &redirectUri,
    const QString &state, const QString &challenge);

// A form body (application/x-www-form-urlencoded) of `fields`, in order.
QByteArray formBody(const QList<std::pair<QString, QString>> &fields);

// The tokens of a token reply (of the code grant or the refresh grant).
struct XTokens {
    QString accessToken;
    std::optional<QString> refreshToken;
    // When the access token ends, in ms since the epoch; nothing when X did not say.
    std::optional<qint64> expiresAtMs;
    QStringList scopes;
    bool operator==(const XTokens &) const = default;
};

// The tokens of a reply body, received at `nowMs`; nothing when it holds no access
// token. A refresh that sends no new refresh token keeps `previous`'s.
std::optional<XTokens> tokensOfReply(const QByteArray &body, qint64 nowMs, const std::optional<XTokens> &previous = {});

// The tokens as the connection keeps them: sealed under the service's key, bound to
// the user and the provider, so a sealed text moved to another row opens nowhere.
QString sealTokens(const crypto::SecretKey &key, const QString &userId, const XTokens &tokens);
std::optional<XTokens> openTokens(const crypto::SecretKey &key, const QString &userId, const QString &sealed);

} // namespace ombrix::server::x
