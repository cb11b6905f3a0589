#pragma once

#include "foundation/Json.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// The records of the authentication REST service under "/auth/v1", as they travel:
// the desktop client decodes the replies and encodes the requests with these, and the
// service encodes its replies and decodes the requests with the same coding. Replies
// are decoded strictly (exact keys; unknown keys ignored); an absent optional value is
// left out when encoding, never written as null.
namespace ombrix::records {

// The user of a session or of a sign-up that waits for its confirmation. The times are
// kept as the strings the service wrote.
struct SupabaseAuthUser {
    QString id;
    std::optional<QString> email;
    std::optional<QString> emailConfirmedAt; // "email_confirmed_at", as the backend wrote it
    std::optional<QString> confirmationSentAt; // "confirmation_sent_at"
    std::optional<QString> createdAt; // "created_at"

    QJsonObject toJson() const; // absent fields left out
    bool operator==(const SupabaseAuthUser &) const = default;
};

// A signed-in session: a reply lacking any of its keys is no session.
struct SupabaseAuthSession {
    QString accessToken; // "access_token"
    QString refreshToken; // "refresh_token"
    qint64 expiresIn = 0; // "expires_in": seconds of validity from receipt
    QString tokenType; // "token_type"
    SupabaseAuthUser user;

    QJsonObject toJson() const;
    bool operator==(const SupabaseAuthSession &) const = default;
};

// The body of a sign-up and of the password grant.
struct AuthPasswordCredentials {
    QString email;
    QString password;

    QJsonObject toJson() const;
    bool operator==(const AuthPasswordCredentials &) const = default;
};

// The body of the refresh grant.
struct AuthRefreshGrant {
    QString refreshToken; // "refresh_token"

    QJsonObject toJson() const;
    bool operator==(const AuthRefreshGrant &) const = default;
};

// An error reply of the service: the client shows the first string among
// "error_description", "msg" and "error".
struct AuthErrorBody {
    std::optional<QString> error;
    std::optional<QString> errorDescription; // "error_description"
    std::optional<QString> msg;

    QJsonObject toJson() const;
    bool operator==(const AuthErrorBody &) const = default;
};

} // namespace ombrix::records

template <> struct ombrix::json::JsonCodec<ombrix::records::SupabaseAuthUser> {
    static ombrix::records::SupabaseAuthUser decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const ombrix::records::SupabaseAuthUser &user) { return user.toJson(); }
};
template <> struct ombrix::json::JsonCodec<ombrix::records::SupabaseAuthSession> {
    static ombrix::records::SupabaseAuthSession decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const ombrix::records::SupabaseAuthSession &session) { return session.toJson(); }
};
template <> struct ombrix::json::JsonCodec<ombrix::records::AuthPasswordCredentials> {
    static ombrix::records::AuthPasswordCredentials decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const ombrix::records::AuthPasswordCredentials &body) { return body.toJson(); }
};
template <> struct ombrix::json::JsonCodec<ombrix::records::AuthRefreshGrant> {
    static ombrix::records::AuthRefreshGrant decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const ombrix::records::AuthRefreshGrant &body) { return body.toJson(); }
};
template <> struct ombrix::json::JsonCodec<ombrix::records::AuthErrorBody> {
    static ombrix::records::AuthErrorBody decode(const QJsonValue &value, const QString &path);
    static QJsonValue encode(const ombrix::records::AuthErrorBody &body) { return body.toJson(); }
};
