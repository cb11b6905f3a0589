#pragma once

#include "account/KeychainStore.h"
#include "account/SupabaseAuthClient.h"
#include "foundation/Clock.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace ombrix::account {

// The signed-in session. It restores the stored session at start, signs users up, in
// and out, hands the hosted API client a current access token before every request
// (renewing it shortly before it expires, one renewal at a time for all callers) and
// publishes the session state the sign-in gate, the sign-in screen, the settings
// window and the editor follow.
//
// Tokens live only in the keychain (read afresh for every request, never copied into
// memory beyond the call); the expiry and the user record live in the user defaults
// ("hollowpineExpiresAt", "hollowpineUser"). Every keychain read and delete is raced
// against 2 s on the store's clock: a keychain that does not answer reads as empty,
// and its job still runs to its end in the background.
//
// The session is forgotten only when the backend refuses it (a refresh answered 400,
// 401 or 403; a user request answered 401 or 403 at start) or the keyring answers that
// its tokens are gone: being offline, a failing backend, or a keyring that is locked
// or does not answer in time keeps tokens and cached user, so the user stays signed in
// and later calls simply get no token for the moment. keyringLocked() tells the last of
// these, and a start-up that kept the session over a locked keyring says so in a toast.
//
// GUI-thread object; every write of `status` and `user` notifies, also of an equal value.
class AuthStore final : public QObject {
    Q_OBJECT
public:
    struct Status {
        enum class Kind { unknown, signedOut, signingIn, signedIn, awaitingEmailConfirmation, error };
        Kind kind = Kind::unknown;
        SupabaseAuthUser user; // signedIn
        QString text; // awaitingEmailConfirmation: the address; error: the message

        static Status unknown() { return {}; }
        static Status signedOut() { return { Kind::signedOut, {}, {} }; }
        static Status signingIn() { return { Kind::signingIn, {}, {} }; }
        static Status signedIn(SupabaseAuthUser user) { return { Kind::signedIn, std::move(user), {} }; }
        static Status awaitingEmailConfirmation(QString email)
        {
            return { Kind::awaitingEmailConfirmation, {}, std::move(email) };
        }
        static Status error(QString message) { return { Kind::error, {}, std::move(message) }; }
        bool is(Kind k) const { return kind == k; }
        bool operator==(const Status &) const = default;
    };

    static constexpr std::chrono::milliseconds kKeychainTimeout { 2000 };
    static constexpr qint64 kRefreshMarginSeconds = 30;
    static constexpr qint64 kDefaultLifetimeSeconds = 3600;
    static constexpr qint64 kMinimumAnnouncedLifetimeSeconds = 60;

    // Restores the cached user and expiry; touches neither the keychain nor the network.
    explicit AuthStore(SupabaseAuthClient client, Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~AuthStore() override;

    const Status &status() const { return m_status; }
    void setStatus(Status status);
    const std::optional<SupabaseAuthUser> &user() const { return m_user; }
    const SupabaseAuthClient &client() const { return m_client; }
    const std::optional<QDateTime> &expiresAt() const { return m_expiresAt; }
    // The last keychain read got no answer within its time (locked, refusing, absent or
    // slow); false again once a read is answered.
    bool keyringLocked() const { return m_keyringLocked; }

    // Settles `status` from the stored session. Never throws.
    QCoro::Task<void> bootstrap();
    // Outcomes land in `status`; neither throws.
    QCoro::Task<void> signUp(QString email, QString password);
    QCoro::Task<void> signIn(QString email, QString password);
    // The explicit sign-out: the logout request (its failure ignored), then the session
    // forgotten and `status` signedOut.
    QCoro::Task<void> signOut();
    // Forgets tokens, cached user and expiry; leaves `status` alone.
    QCoro::Task<void> clearSession();

    // A usable access token (more than 30 s left), renewed when needed; none without a
    // session or while it cannot be renewed. `afterRejection`: the hosted service has
    // just refused the token, so it is renewed whatever the stored expiry says. Never throws.
    QCoro::Task<std::optional<QString>> validAccessToken(bool afterRejection = false);
    // The percent-encoded query that hands the session to a hosted web page:
    // "access_token", "token_type", "expires_in" (at least 60) and "from". The refresh
    // token is never part of it. None without a session.
    QCoro::Task<std::optional<QString>> webSessionQuery();

    // Logs a sign-out the user did not ask for and counts it for analytics.
    static void recordImplicitSignOut(const QString &reason);
    // A refusal of the session by the backend: HTTP 401 or 403.
    static bool isExplicitAuthRejection(std::exception_ptr error);
    // A refusal of a refresh token: HTTP 400, 401 or 403.
    static bool isRefreshRejection(std::exception_ptr error);
    // "supabase_http_401", "supabase_decoding", ... for the backend's errors; the error
    // domain, "_" and the code for any other ("QNetworkReply_1").
    static QString authErrorKind(std::exception_ptr error);

    inline static const QString kKeyringLockedTitle = QStringLiteral("Keyring locked");
    inline static const QString kKeyringLockedDetail
        = QStringLiteral("You are still signed in. Unlock your keyring (GNOME Keyring or KWallet) so that Ombrix can "
                         "reach your account.");

Q_SIGNALS:
    void statusChanged();
    void userChanged();
    void keyringLockedChanged();

private:
    struct RefreshFlight;
    QCoro::Task<std::optional<QString>> runRefresh();
    QCoro::Task<SupabaseAuthUser> loadUser(QString token);
    // Throws platform::SecretStoreError when the tokens cannot be kept.
    QCoro::Task<void> storeSession(SupabaseAuthSession session);
    void persistUser(const SupabaseAuthUser &user);
    void setUser(std::optional<SupabaseAuthUser> user);
    void clearLocalSessionState();
    QCoro::Task<KeychainLookup> keychainString(QString account);
    void setKeyringLocked(bool locked);
    QCoro::Task<void> keychainDelete(QString account);
    double secondsLeft() const;

    Status m_status;
    std::optional<SupabaseAuthUser> m_user;
    SupabaseAuthClient m_client;
    std::optional<QDateTime> m_expiresAt;
    std::shared_ptr<RefreshFlight> m_refresh;
    quint64 m_refreshGeneration = 0;
    bool m_keyringLocked = false;
    Clock &m_clock;
};

} // namespace ombrix::account
