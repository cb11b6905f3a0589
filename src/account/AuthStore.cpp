/*
 * Keeps a user signed in across runs: the two tokens live in the keychain, while the cached user
 * and the expiry time live in UserDefaults. Callers get a token through validAccessToken, which
 * reads the stored one and, when it is missing or close to expiry, runs one renewal that
 * concurrent callers share. Keychain reads and deletes are raced against a timer, so a silent
 * keyring delays a caller but does not hang it or end the session. A session ends locally when a
 * token is refused, when the keyring says the refresh token is gone, or on signOut. Failures that
 * look temporary keep the cached user signed in.
 */
#include "account/AuthStore.h"

#include "account/AccountLog.h"
#include "account/KeychainStore.h"
#include "foundation/Detached.h"
#include "foundation/Json.h"
#include "foundation/UserDefaults.h"
#include "services/AppAnalytics.h"
#include "services/ToastCenter.h"

#include <QJsonDocument>
#include <QUrl>

#include <coroutine>
#include <vector>

namespace ombrix::account {

OMBRIX_LOG_AREA(lcAuth, "Ombrix.Auth")

namespace {

// The constructor reads these two entries back at the next start, so a renamed key leaves an
// existing cached user and expiry unread.
const QString kExpiresAtKey = QStringLiteral("hollowpineExpiresAt");
const QString kUserKey = QStringLiteral("hollowpineUser");

QString accessAccount()
{
    return QString::fromUtf8(keychainAccount::kAccessToken);
}

QString refreshAccount()
{
    return QString::fromUtf8(keychainAccount::kRefreshToken);
}

// Stands for "already expired": any real clock time is later, so secondsLeft() comes out negative
// and a renewal follows.
QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

// One keychain job raced against a timer: whichever ends first resumes the waiting
// caller, the other finds the race settled and does nothing. The job is never
// aborted; a late answer is dropped.
template <typename T> struct Race {
    bool settled = false;
    std::optional<T> value;
    // Empty until a caller suspends. If the race settles before that, there is nobody to resume
    // and await_ready lets the caller straight through.
    std::coroutine_handle<> waiter;
    TimerHandle timer;

    void settle(std::optional<T> result)
    {
        if (settled)
            return;
        // Set before the resume below, because the resumed caller runs inside this call and must
        // find the race closed.
        settled = true;
        value = std::move(result);
        timer.cancel();
        if (auto handle = std::exchange(waiter, {}))
            handle.resume();
    }
};

// Catches everything, so a failed job and a timeout look the same to the waiting caller: an empty
// optional. The race is held by shared pointer because the job can outlive the caller that gave up
// on it.
template <typename T> QCoro::Task<void> runRace(std::shared_ptr<Race<T>> race, QCoro::Task<T> job)
{
    std::optional<T> result;
    try {
        result.emplace(co_await std::move(job));
    } catch (...) {
        // A failed job answers as nothing.
    }
    race->settle(std::move(result));
}

template <typename T> struct RaceAwaiter {
    std::shared_ptr<Race<T>> race;
    bool await_ready() const noexcept { return race->settled; }
    void await_suspend(std::coroutine_handle<> handle) { race->waiter = handle; }
    std::optional<T> await_resume() { return std::move(race->value); }
};

// Gives the job's value, or nothing if it fails or the timeout comes first. A QCoro task starts
// running when it is called, so the job may be finished before runRace returns; the timer is then
// not needed and is not started.
template <typename T>
QCoro::Task<std::optional<T>> awaitAtMost(Clock &clock, std::chrono::milliseconds timeout, QCoro::Task<T> job)
{
    auto race = std::make_shared<Race<T>>();
    auto running = runRace(race, std::move(job));
    static_cast<void>(running); // runs on by itself
    if (!race->settled)
        race->timer = clock.schedule(timeout, [race] { race->settle(std::nullopt); });
    // Named: GCC 12 destroys a temporary of a co_await expression twice.
    RaceAwaiter<T> waiting { race };
    co_return co_await waiting;
}

// Wraps the void removal in a bool task, since Race stores its result in an optional and there is
// no optional of void. The value carries no meaning.
QCoro::Task<bool> removing(QString account)
{
    QCoro::Task<void> job = keychainRemove(std::move(account));
    co_await std::move(job);
    co_return true;
}

QString describe(std::exception_ptr error)
{
    return exceptionText(error);
}

// Returns the error as a SupabaseAuthError, or null for another type. The copy in holder keeps it
// alive after the handler ends, so the pointer is good only as long as holder is. The error must
// not be null, because rethrowing a null exception_ptr is undefined; callers check first.
const SupabaseAuthError *authError(std::exception_ptr error, std::optional<SupabaseAuthError> &holder)
{
    try {
        std::rethrow_exception(error);
    } catch (const SupabaseAuthError &e) {
        holder.emplace(e);
        return &*holder;
    } catch (...) {
        return nullptr;
    }
}

} // namespace

// One token renewal shared by every caller that needs it while it runs.
struct AuthStore::RefreshFlight {
    bool done = false;
    std::optional<QString> token;
    std::vector<std::coroutine_handle<>> waiters;

    // Awaited by callers that find a renewal running. Its own shared pointer keeps the flight
    // alive after m_refresh is reset, and await_resume copies the token because several joiners
    // read the same one.
    struct Joiner {
        std::shared_ptr<RefreshFlight> flight;
        bool await_ready() const noexcept { return flight->done; }
        void await_suspend(std::coroutine_handle<> handle) { flight->waiters.push_back(handle); }
        std::optional<QString> await_resume() const { return flight->token; }
    };
};

// Restores the cached user and expiry without touching the keychain or emitting a signal. Whether
// a token still backs that user is settled later in bootstrap().
AuthStore::AuthStore(SupabaseAuthClient client, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_client(std::move(client))
    , m_clock(clock)
{
    UserDefaults &defaults = UserDefaults::standard();
    if (const auto stored = defaults.string(kUserKey)) {
        try {
            m_user = json::decode<SupabaseAuthUser>(json::parse(stored->toUtf8()));
        } catch (const json::DecodeError &) {
            // An unreadable cache is no user.
        }
    }
    if (const auto stored = defaults.string(kExpiresAtKey))
        m_expiresAt = json::parseISODate(*stored);
}

AuthStore::~AuthStore() = default;

void AuthStore::setStatus(Status status)
{
    m_status = std::move(status);
    Q_EMIT statusChanged();
}

void AuthStore::setUser(std::optional<SupabaseAuthUser> user)
{
    m_user = std::move(user);
    Q_EMIT userChanged();
}

// A missing expiry counts as long past. An expiry 90 s ahead gives 90.0, and one 5 s ago gives
// -5.0.
double AuthStore::secondsLeft() const
{
    const QDateTime expiry = m_expiresAt.value_or(distantPast());
    return double(m_clock.wallNow().msecsTo(expiry)) / 1000.0;
}

// Each read also refreshes the locked flag, so a later answer from the keyring clears it again.
QCoro::Task<KeychainLookup> AuthStore::keychainString(QString account)
{
    QCoro::Task<std::optional<KeychainLookup>> racing
        = awaitAtMost(m_clock, kKeychainTimeout, keychainLookup(std::move(account)));
    const std::optional<KeychainLookup> result = co_await std::move(racing);
    // No answer within the time: the keyring is locked (its unlock prompt waits) or slow.
    const KeychainLookup lookup = result.value_or(KeychainLookup {});
    setKeyringLocked(lookup.answer == KeychainLookup::Answer::unanswered);
    co_return lookup;
}

// Emits on a change alone, so repeated reads of a locked keyring give one warning and one signal.
void AuthStore::setKeyringLocked(bool locked)
{
    if (locked == m_keyringLocked)
        return;
    m_keyringLocked = locked;
    if (locked)
        qCWarning(lcAuth) << "the keyring is locked or does not answer; the session is kept";
    Q_EMIT keyringLockedChanged();
}

// The outcome is dropped: a timeout or a failed delete does not stop the caller, and a slow delete
// may still finish later.
QCoro::Task<void> AuthStore::keychainDelete(QString account)
{
    QCoro::Task<std::optional<bool>> racing = awaitAtMost(m_clock, kKeychainTimeout, removing(std::move(account)));
    co_await std::move(racing);
}

QCoro::Task<std::optional<QString>> AuthStore::validAccessToken(bool afterRejection)
{
    // Makes the stored token fail the margin test below although its recorded lifetime may not be
    // over, which leads to a renewal.
    if (afterRejection)
        m_expiresAt = distantPast();
    // Runs at most twice: attempt 0 may read again, attempt 1 goes on to renew whatever the
    // generation says.
    for (int attempt = 0;; ++attempt) {
        // Taken before the read suspends, so that a renewal ending meanwhile shows up as a
        // different number.
        const quint64 generation = m_refreshGeneration;
        QCoro::Task<KeychainLookup> reading = keychainString(accessAccount());
        const KeychainLookup access = co_await std::move(reading);
        // A keyring that does not answer gives no token now, and no renewal either: its
        // refresh token could not be read, and the session stays as it is.
        if (access.answer == KeychainLookup::Answer::unanswered)
            co_return std::nullopt;
        const std::optional<QString> &token = access.value;
        if (token && secondsLeft() > double(kRefreshMarginSeconds))
            co_return token;
        // Checked after the read, since another caller may have started a renewal while this one
        // was suspended. Nothing suspends between here and the assignment of m_refresh below, so
        // two renewals cannot start side by side. A joiner shares the result even if it is empty
        // and does not try again.
        if (m_refresh) {
            const std::shared_ptr<RefreshFlight> flight = m_refresh;
            RefreshFlight::Joiner joining { flight };
            co_return co_await joining;
        }
        // A renewal ended while this read ran: what was read may be the replaced
        // token, so read once more before renewing again.
        if (generation != m_refreshGeneration && attempt == 0)
            continue;
        break;
    }

    auto flight = std::make_shared<RefreshFlight>();
    m_refresh = flight;
    // An exception here would leave m_refresh set and its waiters suspended for good, so
    // runRefresh has to report its failures as an empty token.
    QCoro::Task<std::optional<QString>> refreshing = runRefresh();
    const std::optional<QString> token = co_await std::move(refreshing);
    flight->done = true;
    flight->token = token;
    // Cleared before the waiters resume, so that one of them asking again starts a new renewal and
    // does not join the finished one.
    if (m_refresh == flight)
        m_refresh.reset();
    ++m_refreshGeneration;
    // Resuming runs the waiters' code right here, so the loop walks a list of its own that this
    // code cannot change.
    const std::vector<std::coroutine_handle<>> waiters = std::exchange(flight->waiters, {});
    for (std::coroutine_handle<> waiter : waiters)
        waiter.resume();
    co_return token;
}

// Trades the stored refresh token for a new session. It gives nothing when there is no token to
// present or the request fails. It may clear the session but does not set a signed-out status;
// bootstrap() does that when it finds no token and no user.
QCoro::Task<std::optional<QString>> AuthStore::runRefresh()
{
    // Read inside the shared renewal, so every caller presents the newest refresh token.
    QCoro::Task<KeychainLookup> reading = keychainString(refreshAccount());
    const KeychainLookup stored = co_await std::move(reading);
    const std::optional<QString> &refreshToken = stored.value;
    if (!refreshToken) {
        // Only the keyring's answer that the token is gone ends the session here; a
        // keyring that did not answer keeps it (the cached user with it).
        if (stored.answer == KeychainLookup::Answer::absent)
            clearLocalSessionState();
        co_return std::nullopt;
    }
    std::optional<SupabaseAuthSession> session;
    // The error is carried out of the handler because co_await is not allowed inside a catch block
    // and clearSession() has to be awaited.
    std::exception_ptr failure;
    try {
        QCoro::Task<SupabaseAuthSession> asking = m_client.refresh(*refreshToken);
        session = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A 400, 401 or 403 ends the session. A 500 or a lost connection keeps it, so a later call
        // can try again.
        if (isRefreshRejection(failure)) {
            qCInfo(lcAuth).noquote() << "session refused on refresh:" << authErrorKind(failure);
            QCoro::Task<void> clearing = clearSession();
            co_await std::move(clearing);
        } else {
            qCInfo(lcAuth).noquote() << "token refresh failed, session kept:" << authErrorKind(failure);
        }
        co_return std::nullopt;
    }
    try {
        QCoro::Task<void> storing = storeSession(*session);
        co_await std::move(storing);
    } catch (const platform::SecretStoreError &) {
        // Logged by the keychain; the renewed token still serves this call.
    }
    co_return session->accessToken;
}

// Asks for the user and, after any failure, renews once and asks again. Without a refresh token or
// a new access token, the first error is thrown, as it tells the caller why the given token did
// not work. An error from the second request passes through as it is.
QCoro::Task<SupabaseAuthUser> AuthStore::loadUser(QString token)
{
    std::exception_ptr first;
    try {
        QCoro::Task<SupabaseAuthUser> asking = m_client.user(token);
        co_return co_await std::move(asking);
    } catch (...) {
        first = std::current_exception();
    }
    QCoro::Task<KeychainLookup> reading = keychainString(refreshAccount());
    const std::optional<QString> refreshToken = (co_await std::move(reading)).value;
    if (!refreshToken)
        std::rethrow_exception(first);
    // The stored token may look fresh by its expiry, and validAccessToken would hand back the one
    // that just failed.
    m_expiresAt = distantPast();
    QCoro::Task<std::optional<QString>> renewing = validAccessToken();
    const std::optional<QString> fresh = co_await std::move(renewing);
    if (!fresh)
        std::rethrow_exception(first);
    QCoro::Task<SupabaseAuthUser> again = m_client.user(*fresh);
    co_return co_await std::move(again);
}

// Decides the first status from what is stored. Without a token, a cached user still counts as
// signed in. With one, the backend is asked for the user, and a failure signs out if it is a 401
// or 403, or if no cached user is left.
QCoro::Task<void> AuthStore::bootstrap()
{
    QCoro::Task<std::optional<QString>> asking = validAccessToken();
    const std::optional<QString> token = co_await std::move(asking);
    if (!token) {
        // m_user is looked at after the await, because a refused renewal inside it may have
        // cleared the user.
        if (!m_user) {
            setStatus(Status::signedOut());
            recordImplicitSignOut(QStringLiteral("bootstrap_no_token_no_cached_user"));
        } else {
            setStatus(Status::signedIn(*m_user));
            qCInfo(lcAuth).noquote() << "bootstrap kept session:"
                                     << (m_keyringLocked ? "kept_signed_in_keychain_locked_with_cached_user"
                                                         : "kept_signed_in_keychain_nil_with_cached_user");
            if (m_keyringLocked)
                app::ToastCenter::shared().post(
                    app::ToastCenter::Level::warning, kKeyringLockedTitle, kKeyringLockedDetail);
        }
        co_return;
    }
    std::optional<SupabaseAuthUser> loaded;
    std::exception_ptr failure;
    try {
        QCoro::Task<SupabaseAuthUser> loading = loadUser(*token);
        loaded = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (loaded) {
        setUser(*loaded);
        persistUser(*loaded);
        setStatus(Status::signedIn(*loaded));
        co_return;
    }
    // The renewal in loadUser may already have cleared the session. If the first error was a 500
    // and the refresh was then refused, this test is false, m_user is empty, and the next branch
    // signs out.
    if (isExplicitAuthRejection(failure)) {
        QCoro::Task<void> clearing = clearSession();
        co_await std::move(clearing);
        setStatus(Status::signedOut());
        recordImplicitSignOut(QStringLiteral("bootstrap_explicit_auth_rejection_") + authErrorKind(failure));
    } else if (!m_user) {
        setStatus(Status::signedOut());
        recordImplicitSignOut(QStringLiteral("bootstrap_transient_no_cached_user_") + authErrorKind(failure));
    } else {
        setStatus(Status::signedIn(*m_user));
        qCInfo(lcAuth).noquote() << "bootstrap kept session:"
                                 << QStringLiteral("kept_signed_in_transient_") + authErrorKind(failure);
    }
}

// Writes both tokens before anything else changes, so a keychain error leaves the user, expiry and
// status as they were and is thrown to the caller.
QCoro::Task<void> AuthStore::storeSession(SupabaseAuthSession session)
{
    try {
        QCoro::Task<void> savingAccess = keychainSave(session.accessToken, accessAccount());
        co_await std::move(savingAccess);
        QCoro::Task<void> savingRefresh = keychainSave(session.refreshToken, refreshAccount());
        co_await std::move(savingRefresh);
    } catch (const platform::SecretStoreError &) {
        // Half a session is no session: the access token may have been written.
        startDetached(keychainRemove(accessAccount()), lcAuth(), QStringLiteral("token removal"));
        throw;
    }
    // Turns a lifetime into a point in time: 3600 s stored at 12:00 gives 13:00. That still holds
    // after a restart, when the moment of storing is no longer known.
    const QDateTime expiry = m_clock.wallNow().addSecs(session.expiresIn);
    UserDefaults::standard().setString(kExpiresAtKey, json::isoDateString(expiry));
    m_expiresAt = expiry;
    setUser(session.user);
    persistUser(session.user);
    // Comes last, so slots on statusChanged find the new user and expiry in place.
    setStatus(Status::signedIn(session.user));
}

void AuthStore::persistUser(const SupabaseAuthUser &user)
{
    UserDefaults::standard().setString(
        kUserKey, QString::fromUtf8(QJsonDocument(user.toJson()).toJson(QJsonDocument::Compact)));
}

// Leaves the keychain and the status alone. With the expiry reset, secondsLeft() reports a
// long-past time.
void AuthStore::clearLocalSessionState()
{
    UserDefaults &defaults = UserDefaults::standard();
    defaults.remove(kExpiresAtKey);
    defaults.remove(kUserKey);
    setUser(std::nullopt);
    m_expiresAt.reset();
}

// Local state goes even if a delete fails or times out. The status is left to the caller.
QCoro::Task<void> AuthStore::clearSession()
{
    // Both deletes run at once; each lets the caller go on after 2 s.
    QCoro::Task<void> access = keychainDelete(accessAccount());
    QCoro::Task<void> refresh = keychainDelete(refreshAccount());
    co_await std::move(access);
    co_await std::move(refresh);
    clearLocalSessionState();
}

QCoro::Task<void> AuthStore::signUp(QString email, QString password)
{
    setStatus(Status::signingIn());
    std::optional<SupabaseSignUpResult> result;
    std::exception_ptr failure;
    try {
        QCoro::Task<SupabaseSignUpResult> asking = m_client.signUp(email, password);
        result = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        setStatus(Status::error(describe(failure)));
        co_return;
    }
    // A bare user means that the account exists but has no session until the address is confirmed,
    // so nothing is stored. The typed address fills in when the answer holds none.
    if (const auto *user = std::get_if<SupabaseAuthUser>(&*result)) {
        setStatus(Status::awaitingEmailConfirmation(user->email.value_or(email)));
        co_return;
    }
    try {
        QCoro::Task<void> storing = storeSession(std::get<SupabaseAuthSession>(*result));
        co_await std::move(storing);
    } catch (const platform::SecretStoreError &error) {
        // storeSession throws before it sets a status, so without this the status would stay at
        // signing in.
        setStatus(Status::error(error.userMessage()));
    }
}

QCoro::Task<void> AuthStore::signIn(QString email, QString password)
{
    setStatus(Status::signingIn());
    std::optional<SupabaseAuthSession> session;
    std::exception_ptr failure;
    try {
        QCoro::Task<SupabaseAuthSession> asking = m_client.signIn(email, password);
        session = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Declared out here because the pointer from authError points into it.
        std::optional<SupabaseAuthError> holder;
        const QString description = describe(failure);
        bool notConfirmed = false;
        if (const SupabaseAuthError *error = authError(failure, holder)) {
            notConfirmed = error->kind() == SupabaseAuthError::Kind::Http
                && SupabaseAuthError::saysEmailNotConfirmed(error->detail());
        } else {
            // Errors of other types have no detail to check, so their text is searched, whatever
            // its case.
            notConfirmed = description.contains(QLatin1String("email not confirmed"), Qt::CaseInsensitive);
        }
        setStatus(notConfirmed ? Status::awaitingEmailConfirmation(email) : Status::error(description));
        co_return;
    }
    try {
        QCoro::Task<void> storing = storeSession(*session);
        co_await std::move(storing);
    } catch (const platform::SecretStoreError &error) {
        setStatus(Status::error(error.userMessage()));
    }
}

QCoro::Task<void> AuthStore::signOut()
{
    // Reads the keychain directly, not through validAccessToken, so an expired token is not
    // renewed just to be given up. With no token or no answer, the backend call is skipped.
    QCoro::Task<KeychainLookup> reading = keychainString(accessAccount());
    const std::optional<QString> token = (co_await std::move(reading)).value;
    if (token) {
        try {
            QCoro::Task<void> leaving = m_client.signOut(*token);
            co_await std::move(leaving);
        } catch (...) {
            // The local session goes whatever the backend says.
        }
    }
    QCoro::Task<void> clearing = clearSession();
    co_await std::move(clearing);
    setStatus(Status::signedOut());
    qCInfo(lcAuth) << "explicit sign-out from Settings";
}

// Builds the query string that passes the current session on, or gives nothing when there is no
// valid token.
QCoro::Task<std::optional<QString>> AuthStore::webSessionQuery()
{
    QCoro::Task<std::optional<QString>> asking = validAccessToken();
    const std::optional<QString> token = co_await std::move(asking);
    if (!token)
        co_return std::nullopt;
    const QDateTime now = m_clock.wallNow();
    const QDateTime expiry = m_expiresAt.value_or(now.addSecs(kDefaultLifetimeSeconds));
    // 3599.8 s left becomes 3599, so the announced lifetime is not rounded up. A result at or
    // below the minimum, including a negative one, is raised to it.
    qint64 seconds = now.msecsTo(expiry) / 1000; // toward zero
    if (seconds <= kMinimumAnnouncedLifetimeSeconds)
        seconds = kMinimumAnnouncedLifetimeSeconds;
    const QList<std::pair<QString, QString>> items {
        { QStringLiteral("access_token"), *token },
        { QStringLiteral("token_type"), QStringLiteral("bearer") },
        { QStringLiteral("expires_in"), QString::number(seconds) },
        { QStringLiteral("from"), QStringLiteral("ombrix_app") },
    };
    QByteArray query;
    for (const auto &[name, value] : items) {
        if (!query.isEmpty())
            query += '&';
        // Encoding turns a "+" into %2B and an "=" into %3D, so the separators in the result are
        // those added here. The output is plain ASCII, which makes the Latin-1 conversion below
        // exact.
        query += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    co_return QString::fromLatin1(query);
}

// For sign-outs the user did not ask for; signOut() does not come through here.
void AuthStore::recordImplicitSignOut(const QString &reason)
{
    qCInfo(lcAuth).noquote() << "implicit sign-out:" << reason;
    app::AppAnalytics::capture(app::AppAnalytics::Event::userSignedOut,
        { { QStringLiteral("kind"), QStringLiteral("implicit") }, { QStringLiteral("reason"), reason } });
}

// Narrower than isRefreshRejection: a 400 is false here and true there. A null error is false in
// both.
bool AuthStore::isExplicitAuthRejection(std::exception_ptr error)
{
    std::optional<SupabaseAuthError> holder;
    const SupabaseAuthError *e = error ? authError(error, holder) : nullptr;
    return e && e->kind() == SupabaseAuthError::Kind::Http && (e->status() == 401 || e->status() == 403);
}

bool AuthStore::isRefreshRejection(std::exception_ptr error)
{
    std::optional<SupabaseAuthError> holder;
    const SupabaseAuthError *e = error ? authError(error, holder) : nullptr;
    return e && e->kind() == SupabaseAuthError::Kind::Http
        && (e->status() == 400 || e->status() == 401 || e->status() == 403);
}

// Gives a short label for logs and analytics. An HTTP 401 becomes supabase_http_401, and
// bootstrap() appends that to its reason. Errors of other types become their domain and code
// joined by an underscore.
QString AuthStore::authErrorKind(std::exception_ptr error)
{
    std::optional<SupabaseAuthError> holder;
    if (const SupabaseAuthError *e = error ? authError(error, holder) : nullptr) {
        switch (e->kind()) {
        case SupabaseAuthError::Kind::Http:
            return QStringLiteral("supabase_http_") + QString::number(e->status());
        case SupabaseAuthError::Kind::Decoding:
            return QStringLiteral("supabase_decoding");
        case SupabaseAuthError::Kind::Underlying:
            return QStringLiteral("supabase_underlying");
        case SupabaseAuthError::Kind::InvalidURL:
            return QStringLiteral("supabase_invalid_url");
        case SupabaseAuthError::Kind::InvalidResponse:
            return QStringLiteral("supabase_invalid_response");
        }
    }
    const app::AppAnalytics::ErrorInfo info = app::AppAnalytics::errorInfo(error);
    return info.domain + QLatin1Char('_') + QString::number(info.code);
}

} // namespace ombrix::account
