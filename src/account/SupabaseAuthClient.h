#pragma once

#include "api/HttpTransfer.h"
#include "api/records/AuthRecords.h"
#include "foundation/Error.h"
#include "foundation/Json.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <variant>

// The client of the account backend's authentication REST service under "/auth/v1":
// sign-up, password sign-in, refresh-token renewal, sign-out and the signed-in user.
// It keeps no state beyond its configuration and never retries. Every request carries
// the anonymous key as "apikey" (never as an "Authorization" header) and goes through
// the one HTTP helper, so it is sent only over https or to loopback with TLS checked,
// and follows redirects only within its origin. Passwords travel in request bodies
// only; nothing of a request or a reply reaches a log line.
namespace ombrix::account {

struct SupabaseAuthConfig {
    QString baseURL; // root of the backend, without "/auth/v1"; "/" at either end ignored
    QString anonKey;
    std::optional<QString> emailConfirmationRedirectURL; // "redirect_to" of a sign-up
    bool operator==(const SupabaseAuthConfig &) const = default;
};

// The records live with the wire records the service shares.
using records::SupabaseAuthSession;
using records::SupabaseAuthUser;

// A sign-up either signs the new user in at once or waits for the e-mail confirmation.
using SupabaseSignUpResult = std::variant<SupabaseAuthSession, SupabaseAuthUser>;

enum class SupabaseAuthErrorKind { Http, Decoding, Underlying, InvalidURL, InvalidResponse };

// userMessage() is the sentence shown to the user.
class SupabaseAuthError : public KindedError<SupabaseAuthErrorKind> {
public:
    using Kind = SupabaseAuthErrorKind;

    static SupabaseAuthError http(int status, const QString &message);
    static SupabaseAuthError decoding(const QString &underlyingDescription);
    static SupabaseAuthError underlying(const QString &description);
    static SupabaseAuthError invalidURL();
    static SupabaseAuthError invalidResponse();

    int status() const { return m_status; }
    // The backend's message as received (http), the decoder's text (decoding).
    QString detail() const { return m_detail; }
    // Whether a message says the e-mail address is not confirmed yet ("_" read as " ",
    // any letter case).
    static bool saysEmailNotConfirmed(const QString &message);

private:
    SupabaseAuthError(Kind kind, int status, QString detail, QString description);
    int m_status = 0;
    QString m_detail;
};

class SupabaseAuthClient {
public:
    // `session` may be null (each call then uses a network access manager of its own).
    SupabaseAuthClient(SupabaseAuthConfig config, QNetworkAccessManager *session);

    const SupabaseAuthConfig &config() const { return m_config; }
    QNetworkAccessManager *session() const { return m_session; }
    // The inactivity time-out of every request (60 s); tests shorten it.
    std::chrono::milliseconds transferTimeout() const { return m_timeout; }
    void setTransferTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    // Each throws SupabaseAuthError, or api::TransportError unchanged for a request that
    // got no reply.
    QCoro::Task<SupabaseSignUpResult> signUp(QString email, QString password) const;
    QCoro::Task<SupabaseAuthSession> signIn(QString email, QString password) const;
    QCoro::Task<SupabaseAuthSession> refresh(QString refreshToken) const;
    QCoro::Task<void> signOut(QString accessToken) const;
    QCoro::Task<SupabaseAuthUser> user(QString accessToken) const;

    // The request for `path` ("signup", "token", "logout", "user") with `query`, the
    // "apikey" header and the time-out; throws invalidURL for a base that does not parse
    // or is neither https nor http to a loopback host.
    api::HttpRequest makeRequest(
        const QString &path, const QByteArray &method, const QList<std::pair<QString, QString>> &query = {}) const;
    // A status outside 200 to 299 throws http with the body's "error_description", "msg"
    // or "error" (the first that is a string), else the body as UTF-8 text; a reply that
    // is not HTTP throws invalidResponse.
    static void validate(const api::HttpResponse &response);
    static QString errorMessage(const QByteArray &body);

    // Whether `baseURL` may carry the anonymous key and passwords.
    static bool isUsableBaseURL(const QString &baseURL);

private:
    QCoro::Task<api::HttpResponse> send(api::HttpRequest request) const;
    QCoro::Task<SupabaseAuthSession> postForSession(
        QString path, QList<std::pair<QString, QString>> query, QJsonObject body) const;

    SupabaseAuthConfig m_config;
    QPointer<QNetworkAccessManager> m_session;
    std::shared_ptr<QNetworkAccessManager> m_ownSession;
    std::chrono::milliseconds m_timeout = api::kDefaultTransferTimeout;
};

} // namespace ombrix::account
