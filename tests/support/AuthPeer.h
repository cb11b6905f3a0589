#pragma once

#include "HostedAPIPeer.h"

#include <QHash>
#include <QJsonObject>
#include <QString>

namespace ombrix::test {

// The account backend's authentication REST service under "/auth/v1", played on a
// local HostedAPIPeer: accounts with passwords (confirmed or waiting for their e-mail
// confirmation), password and refresh-token grants that issue rotating tokens,
// logout and the signed-in user. Every call needs the "apikey" header. Tests script
// special answers over it with http().route(...) (the route added last wins) and read
// what was sent from http().requests().
class AuthPeer {
public:
    explicit AuthPeer(QString anonKey = QStringLiteral("anon-key"));

    HostedAPIPeer &http() { return m_http; }
    QString baseURL() const { return m_http.baseURL().toString(); }
    const QString &anonKey() const { return m_anonKey; }

    // A confirmed account, or one whose address still needs its confirmation.
    void addUser(const QString &email, const QString &password, bool confirmed = true);
    void confirm(const QString &email);
    bool hasUser(const QString &email) const { return m_accounts.contains(email); }
    // Sign-ups wait for the e-mail confirmation (no session) when set.
    void setSignUpNeedsConfirmation(bool needs) { m_signUpNeedsConfirmation = needs; }
    // The lifetime announced for new access tokens.
    void setExpiresIn(qint64 seconds) { m_expiresIn = seconds; }

    // A session for an existing account, as the token grant would answer it; its
    // tokens are valid at the peer.
    QJsonObject issueSession(const QString &email);
    bool isValidAccessToken(const QString &token) const { return m_accessTokens.contains(token); }
    bool isValidRefreshToken(const QString &token) const { return m_refreshTokens.contains(token); }
    void revokeAccessTokens() { m_accessTokens.clear(); }

    QJsonObject userJson(const QString &email) const;

private:
    struct Account {
        QString id;
        QString password;
        bool confirmed = true;
    };
    PeerReply token(const PeerRequest &request);
    PeerReply signUp(const PeerRequest &request);
    PeerReply user(const PeerRequest &request);
    PeerReply logout(const PeerRequest &request);
    bool keyed(const PeerRequest &request) const;

    HostedAPIPeer m_http;
    QString m_anonKey;
    bool m_signUpNeedsConfirmation = false;
    qint64 m_expiresIn = 3600;
    int m_issued = 0;
    QHash<QString, Account> m_accounts; // by e-mail
    QHash<QString, QString> m_accessTokens; // token -> e-mail
    QHash<QString, QString> m_refreshTokens; // token -> e-mail
};

} // namespace ombrix::test
