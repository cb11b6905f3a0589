#pragma once

#include "api/records/AuthRecords.h"
#include "server/auth/Accounts.h"
#include "server/crypto/PasswordHasher.h"
#include "server/crypto/SecretKey.h"
#include "server/store/Database.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <atomic>
#include <optional>
#include <utility>

// The authentication REST service under "/auth/v1": sign-up, the password and refresh
// grants, the signed-in user and sign-out, with their replies and error bodies as the
// desktop client reads them.
//
// Access tokens are random (32 bytes, base64url) and kept only as their SHA-256: a
// request's token is looked up, so a sign-out or a revoked family ends it at once on
// every instance sharing the database, with no signing key to share or rotate. Refresh
// tokens are the same, rotated on every use within a family per sign-in. The parent of
// the newest token still yields that newest session for the reuse window (the child's
// tokens are kept sealed under a key that needs the parent token itself, and forgotten
// when the window ends); any other reuse revokes the whole family.
//
// Every call blocks (database, argon2): run it on the worker pool, never on an I/O
// thread.
namespace ombrix::server::auth {

struct AuthSettings {
    QString anonKey;
    bool confirmationByAdmin = false;
    qint64 accessLifetimeSeconds = 3600;
    qint64 refreshLifetimeSeconds = 30 * 24 * 3600;
    qint64 reuseWindowMs = 30'000;
    int signInsPerMinute = 10; // per address and per client address
};

// What a request brings that the routes read.
struct AuthCall {
    std::optional<QByteArray> apiKey; // the "apikey" header
    std::optional<QByteArray> authorization; // the "Authorization" header
    QByteArray body;
    QString grantType; // "grant_type" of the query
    QString clientAddress;
};

struct AuthReply {
    int status = 200;
    std::optional<QJsonObject> body; // none: an empty reply
    QList<std::pair<QByteArray, QByteArray>> headers;
    // Who the request was for, once known (the access log's user id).
    QString userId;
};

// The signed-in user of a request.
struct SignedInUser {
    QString userId;
    QString familyId;
    bool operator==(const SignedInUser &) const = default;
};

class AuthService {
public:
    AuthService(store::Database &database, crypto::SecretKey key, AuthSettings settings,
        crypto::PasswordCost cost = crypto::PasswordCost::standard(), NowFunction now = systemNow());

    AuthReply signUp(const AuthCall &call);
    AuthReply token(const AuthCall &call);
    AuthReply user(const AuthCall &call);
    AuthReply logout(const AuthCall &call);

    // The user whose live access token the header "Authorization: Bearer <token>"
    // carries, or none (no header, another scheme, an unknown, expired or revoked
    // token). Throws StoreError when the database cannot answer.
    std::optional<SignedInUser> signedInUser(const std::optional<QByteArray> &authorization);
    // The token of a "Bearer" header, when it has the shape of one.
    static std::optional<QString> bearerToken(const QByteArray &authorization);

    const AuthSettings &settings() const { return m_settings; }
    Accounts &accounts() { return m_accounts; }
    const crypto::PasswordHasher &hasher() const { return m_hasher; }

    // The user record of the replies.
    static records::SupabaseAuthUser userRecord(const store::UserRow &user);
    static QString timeText(qint64 msSinceEpoch);

private:
    std::optional<AuthReply> refuseApiKey(const AuthCall &call) const;
    AuthReply passwordGrant(const AuthCall &call);
    AuthReply refreshGrant(const AuthCall &call);
    // A new family with its first tokens, for a user who just signed in.
    records::SupabaseAuthSession openSession(store::Connection &link, const store::UserRow &user, qint64 now);
    void sweepNowAndThen(qint64 now);

    store::Database &m_database;
    crypto::SecretKey m_key;
    AuthSettings m_settings;
    crypto::PasswordHasher m_hasher;
    NowFunction m_now;
    Accounts m_accounts;
    std::atomic<qint64> m_lastSweep { 0 };
};

// Replies in the auth REST's error shapes.
AuthReply authError(int status, const QString &code, const QString &description);
AuthReply authMessage(int status, const QString &message); // {"msg": …}

} // namespace ombrix::server::auth
