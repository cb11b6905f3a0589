/*
 * Signs users up, in and out with random tokens that the database looks up by hash. Each sign-in
 * opens a family of tokens; a refresh swaps the refresh token for a new pair in the same family,
 * and revoking the family refuses all its refresh tokens. The public calls check the API key
 * first, then the body or the bearer token, and only then change the database. Slow password
 * hashing is kept outside the write transactions, and the token grants also sweep old rows now and
 * then.
 */
#include "server/auth/AuthService.h"

#include "server/crypto/Crypto.h"
#include "server/store/RateLimits.h"
#include "server/store/Sessions.h"
#include "server/store/Users.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>

namespace ombrix::server::auth {

using records::SupabaseAuthSession;
using store::StoreError;

namespace {

constexpr qint64 kRateWindowMs = 60'000;
constexpr qint64 kSweepEveryMs = 10 * 60'000;
constexpr int kTokenBytes = 32;

// Tokens are random, so one fast, unsalted hash is enough, and being repeatable it serves as the
// lookup key; passwords go through the slow hasher instead.
QString tokenHash(const QString &token)
{
    return crypto::sha256Hex(token.toLatin1());
}

QJsonObject bodyOf(const records::AuthErrorBody &error)
{
    return error.toJson();
}

AuthReply invalidGrant(const QString &description)
{
    return authError(400, QStringLiteral("invalid_grant"), description);
}

// A missing, malformed, expired or unknown token and a vanished user all get this one answer.
AuthReply deadToken()
{
    return authMessage(401, QStringLiteral("invalid JWT"));
}

// Decodes a JSON object body into `T`, or the 400 that says why not.
template <typename T> std::variant<T, AuthReply> decodeBody(const QByteArray &body)
{
    try {
        return json::decode<T>(json::parse(body));
    } catch (const json::DecodeError &error) {
        return authError(400, QStringLiteral("bad_json"),
            QStringLiteral("The request body is not the JSON object expected: %1").arg(error.userMessage()));
    }
}

} // namespace

AuthReply authError(int status, const QString &code, const QString &description)
{
    AuthReply reply;
    reply.status = status;
    reply.body = bodyOf({ code, description, std::nullopt });
    return reply;
}

AuthReply authMessage(int status, const QString &message)
{
    AuthReply reply;
    reply.status = status;
    reply.body = bodyOf({ std::nullopt, std::nullopt, message });
    return reply;
}

// m_accounts refers to m_hasher and takes a copy of m_now, so both must be declared before it in
// the class: members are built in order of declaration, not in the order of this list.
AuthService::AuthService(
    store::Database &database, crypto::SecretKey key, AuthSettings settings, crypto::PasswordCost cost, NowFunction now)
    : m_database(database)
    , m_key(std::move(key))
    , m_settings(std::move(settings))
    , m_hasher(cost)
    , m_now(std::move(now))
    , m_accounts(database, m_hasher, m_now)
{
}

QString AuthService::timeText(qint64 msSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC).toString(Qt::ISODateWithMs);
}

records::SupabaseAuthUser AuthService::userRecord(const store::UserRow &user)
{
    records::SupabaseAuthUser record;
    record.id = user.id;
    record.email = user.email;
    if (user.confirmedAt)
        record.emailConfirmedAt = timeText(*user.confirmedAt);
    record.createdAt = timeText(user.createdAt);
    return record;
}

std::optional<AuthReply> AuthService::refuseApiKey(const AuthCall &call) const
{
    if (!call.apiKey || call.apiKey->isEmpty())
        return authError(401, QStringLiteral("invalid_api_key"), QStringLiteral("No API key found in request"));
    // An ordinary comparison can stop at the first differing byte and so tell by its timing how
    // much of the key matched.
    if (!crypto::constantTimeEquals(*call.apiKey, m_settings.anonKey.toUtf8()))
        return authError(401, QStringLiteral("invalid_api_key"), QStringLiteral("Invalid API key"));
    return std::nullopt;
}

std::optional<QString> AuthService::bearerToken(const QByteArray &authorization)
{
    const QByteArray trimmed = authorization.trimmed();
    if (trimmed.size() < 8 || qstrnicmp(trimmed.constData(), "bearer ", 7) != 0)
        return std::nullopt;
    const QByteArray token = trimmed.mid(7).trimmed();
    if (token.isEmpty() || token.size() > 8191)
        return std::nullopt;
    // Only printable ASCII without the space is accepted, so the QString made below turns back
    // into the same bytes in tokenHash. Bytes from 0x80 up fail whether char is signed (negative,
    // below 0x21) or unsigned (above 0x7e).
    for (const char c : token)
        if (c < 0x21 || c > 0x7e)
            return std::nullopt;
    return QString::fromLatin1(token);
}

std::optional<SignedInUser> AuthService::signedInUser(const std::optional<QByteArray> &authorization)
{
    if (!authorization)
        return std::nullopt;
    const auto token = bearerToken(*authorization);
    if (!token)
        return std::nullopt;
    store::Connection link = m_database.connection();
    const auto row = store::Sessions(link).liveAccessToken(tokenHash(*token), m_now());
    if (!row)
        return std::nullopt;
    return SignedInUser { row->userId, row->familyId };
}

// Must run inside the caller's write transaction, so that the family and its two tokens are stored
// together. The family goes in first because both tokens name it. The clear tokens leave only in
// the returned session; the store gets their hashes.
SupabaseAuthSession AuthService::openSession(store::Connection &link, const store::UserRow &user, qint64 now)
{
    store::Sessions sessions(link);
    const QString family = QUuid::createUuid().toString(QUuid::WithoutBraces);
    sessions.insertFamily(family, user.id, now);
    SupabaseAuthSession session;
    session.accessToken = crypto::randomToken(kTokenBytes);
    session.refreshToken = crypto::randomToken(kTokenBytes);
    session.expiresIn = m_settings.accessLifetimeSeconds;
    session.tokenType = QStringLiteral("bearer");
    session.user = userRecord(user);
    sessions.insertRefreshToken(
        tokenHash(session.refreshToken), family, now, now + m_settings.refreshLifetimeSeconds * 1000);
    sessions.insertAccessToken(
        tokenHash(session.accessToken), family, user.id, now, now + m_settings.accessLifetimeSeconds * 1000);
    return session;
}

AuthReply AuthService::signUp(const AuthCall &call)
{
    if (auto refused = refuseApiKey(call))
        return *refused;
    auto decoded = decodeBody<records::AuthPasswordCredentials>(call.body);
    if (auto *reply = std::get_if<AuthReply>(&decoded))
        return *reply;
    const auto &credentials = std::get<records::AuthPasswordCredentials>(decoded);
    try {
        const QString email = checkedEmail(credentials.email);
        checkPassword(credentials.password);
        {
            // An address that is taken answers before the slow hash.
            store::Connection link = m_database.connection();
            if (store::Users(link).byEmail(email))
                return authMessage(422, QStringLiteral("User already registered"));
        }
        // No transaction is open during the slow hash. Another sign-up can take the address in
        // that time; createHashed then throws AddressTaken, which the handler below answers just
        // like the early check.
        const QString hash = m_hasher.hash(credentials.password);
        const bool confirmed = !m_settings.confirmationByAdmin;
        const store::UserRow user = m_accounts.createHashed(email, hash, confirmed);
        AuthReply reply;
        reply.userId = user.id;
        if (!confirmed) {
            reply.body = userRecord(user).toJson();
            return reply;
        }
        // Read after the slow hash, so the lifetimes run from issue. The account is already stored
        // by now, so if opening the session fails the user can still sign in with the password.
        const qint64 now = m_now();
        reply.body = m_database.write([&](store::Connection &link) { return openSession(link, user, now); }).toJson();
        return reply;
    } catch (const AccountError &error) {
        switch (error.kind()) {
        case AccountErrorKind::AddressTaken:
            return authMessage(422, QStringLiteral("User already registered"));
        case AccountErrorKind::WeakPassword:
            return authError(422, QStringLiteral("weak_password"), error.userMessage());
        default:
            return authError(400, QStringLiteral("validation_failed"), error.userMessage());
        }
    }
}

AuthReply AuthService::token(const AuthCall &call)
{
    if (auto refused = refuseApiKey(call))
        return *refused;
    if (call.grantType == QLatin1String("password"))
        return passwordGrant(call);
    if (call.grantType == QLatin1String("refresh_token"))
        return refreshGrant(call);
    return authError(400, QStringLiteral("unsupported_grant_type"),
        QStringLiteral("grant_type must be \"password\" or \"refresh_token\"."));
}

AuthReply AuthService::passwordGrant(const AuthCall &call)
{
    auto decoded = decodeBody<records::AuthPasswordCredentials>(call.body);
    if (auto *reply = std::get_if<AuthReply>(&decoded))
        return *reply;
    const auto &credentials = std::get<records::AuthPasswordCredentials>(decoded);
    const qint64 now = m_now();
    sweepNowAndThen(now);

    // Counted before the password is checked, so a guesser pays no hash beyond the limit.
    const auto [hits, windowStart] = m_database.write([&](store::Connection &link) {
        // Both counters go up on every attempt, right or wrong, in a transaction that ends before
        // the password check. One limits guesses at a single account from many addresses, the
        // other guesses from a single address at many accounts.
        store::RateLimits limits(link);
        const store::RateCount byEmail
            = limits.hit(QStringLiteral("sign-in:email:") + store::emailKey(credentials.email), now, kRateWindowMs);
        const store::RateCount byAddress
            = limits.hit(QStringLiteral("sign-in:address:") + call.clientAddress, now, kRateWindowMs);
        // The count that is over, or else the larger one, with its window.
        const store::RateCount &worse = byEmail.hits >= byAddress.hits ? byEmail : byAddress;
        return std::pair(worse.hits, worse.windowStart);
    });
    if (hits > m_settings.signInsPerMinute) {
        // Rounded up to whole seconds: a window begun at 0 with `now` at 45,200 has 14,800 ms
        // left, and (14,800 + 999) / 1000 gives 15. The floor of 1 avoids telling the client to
        // retry after 0 s.
        const qint64 waitSeconds = std::max<qint64>(1, (windowStart + kRateWindowMs - now + 999) / 1000);
        AuthReply reply = authError(429, QStringLiteral("over_request_rate_limit"),
            QStringLiteral("Too many attempts; try again in %1 s").arg(waitSeconds));
        reply.headers.append({ "Retry-After", QByteArray::number(waitSeconds) });
        return reply;
    }

    std::optional<store::UserRow> user;
    {
        store::Connection link = m_database.connection();
        user = store::Users(link).byEmail(credentials.email);
    }
    if (!user) {
        // An unknown address still goes through the hasher and gets the same answer as a wrong
        // password, so the reply does not show which of the two was wrong.
        m_hasher.verifyNothing(credentials.password);
        return invalidGrant(QStringLiteral("Invalid login credentials"));
    }
    if (!m_hasher.verify(user->passwordHash, credentials.password))
        return invalidGrant(QStringLiteral("Invalid login credentials"));
    // Checked after the password, so only someone who knows it learns that the account is
    // unconfirmed.
    if (!user->confirmedAt)
        return authError(400, QStringLiteral("email_not_confirmed"), QStringLiteral("Email not confirmed"));
    // Renewing an outdated hash needs the clear password, which is at hand here. The new hash is
    // computed before the transaction because it is slow, and stored in the one that opens the
    // session.
    std::optional<QString> renewedHash;
    if (m_hasher.needsRehash(user->passwordHash))
        renewedHash = m_hasher.hash(credentials.password);

    AuthReply reply;
    reply.userId = user->id;
    reply.body = m_database
                     .write([&](store::Connection &link) {
                         if (renewedHash)
                             store::Users(link).setPasswordHash(user->id, *renewedHash);
                         return openSession(link, *user, m_now());
                     })
                     .toJson();
    return reply;
}

AuthReply AuthService::refreshGrant(const AuthCall &call)
{
    auto decoded = decodeBody<records::AuthRefreshGrant>(call.body);
    if (auto *reply = std::get_if<AuthReply>(&decoded))
        return *reply;
    const QString presented = std::get<records::AuthRefreshGrant>(decoded).refreshToken;
    if (presented.isEmpty() || presented.size() > 512)
        return invalidGrant(QStringLiteral("Invalid Refresh Token"));
    const QString hash = tokenHash(presented);
    const qint64 now = m_now();
    sweepNowAndThen(now);

    // The lookup, the exchange and any revocation share one transaction. Refusals are returned,
    // not thrown, so the write ends normally even when it has revoked a family.
    return m_database.write([&](store::Connection &link) -> AuthReply {
        store::Sessions sessions(link);
        auto row = sessions.refreshToken(hash);
        if (!row || row->familyRevokedAt || row->expiresAt <= now)
            return invalidGrant(QStringLiteral("Invalid Refresh Token"));
        const auto user = store::Users(link).byId(row->userId);
        if (!user)
            return invalidGrant(QStringLiteral("Invalid Refresh Token"));

        AuthReply reply;
        reply.userId = user->id;
        const QByteArray context = hash.toLatin1();
        const QByteArray keyContext = presented.toLatin1();
        if (!row->usedAt) {
            SupabaseAuthSession session;
            session.accessToken = crypto::randomToken(kTokenBytes);
            session.refreshToken = crypto::randomToken(kTokenBytes);
            session.expiresIn = m_settings.accessLifetimeSeconds;
            session.tokenType = QStringLiteral("bearer");
            session.user = userRecord(*user);
            // One expiry goes into both the stored access token and the sealed copy, so a later
            // replay can work out the time left.
            const qint64 accessExpiry = now + m_settings.accessLifetimeSeconds * 1000;
            const QJsonObject kept { { QStringLiteral("access_token"), session.accessToken },
                { QStringLiteral("refresh_token"), session.refreshToken },
                { QStringLiteral("access_expires_at"), QString::number(accessExpiry) } };
            const QString sealed = crypto::base64Url(
                m_key.seal(QJsonDocument(kept).toJson(QJsonDocument::Compact), context, keyContext));
            const QString childHash = tokenHash(session.refreshToken);
            // markUsed decides the race: on false the tokens just made are dropped unstored. On
            // success the new pair joins the same family, and the refresh token gets a full
            // lifetime from now.
            if (sessions.markUsed(hash, now, childHash, sealed)) {
                sessions.insertRefreshToken(
                    childHash, row->familyId, now, now + m_settings.refreshLifetimeSeconds * 1000);
                sessions.insertAccessToken(tokenHash(session.accessToken), row->familyId, user->id, now, accessExpiry);
                reply.body = session.toJson();
                return reply;
            }
            // Another request (of this instance or another) exchanged it first: what it
            // stored answers this one as a reuse.
            row = sessions.refreshToken(hash);
            if (!row || row->familyRevokedAt || !row->usedAt)
                return invalidGrant(QStringLiteral("Invalid Refresh Token"));
        }

        // A used token: within the window, the parent of the newest token yields the
        // newest session again; any other reuse ends the family.
        const bool inWindow = now >= *row->usedAt && now - *row->usedAt <= m_settings.reuseWindowMs;
        std::optional<store::RefreshTokenRow> child;
        if (row->childHash)
            child = sessions.refreshToken(*row->childHash);
        // Serves a client that lost the reply and asks again. Once the child has itself been used,
        // the new token clearly arrived, so the parent's return counts as a reuse. A sealed copy
        // that cannot be decoded or opened falls through to the revocation as well.
        if (inWindow && child && !child->usedAt && row->childSealed) {
            bool ok = false;
            const QByteArray sealed = crypto::fromBase64Url(*row->childSealed, &ok);
            const auto opened = ok ? m_key.open(sealed, context, keyContext) : std::nullopt;
            if (opened) {
                const QJsonObject kept = QJsonDocument::fromJson(*opened).object();
                const qint64 accessExpiry = kept.value(QStringLiteral("access_expires_at")).toString().toLongLong();
                if (accessExpiry > now) {
                    SupabaseAuthSession session;
                    session.accessToken = kept.value(QStringLiteral("access_token")).toString();
                    session.refreshToken = kept.value(QStringLiteral("refresh_token")).toString();
                    // The time left, not a fresh lifetime: an expiry of 3,600,000 seen at 5,000
                    // gives 3,595 s. A replay stores no new token.
                    session.expiresIn = (accessExpiry - now) / 1000;
                    session.tokenType = QStringLiteral("bearer");
                    session.user = userRecord(*user);
                    reply.body = session.toJson();
                    return reply;
                }
            }
        }
        // Two parties may hold the token and cannot be told apart, so the whole family ends and
        // both must sign in again.
        sessions.revokeFamily(row->familyId, now, QStringLiteral("refresh token reused"));
        return invalidGrant(QStringLiteral("Invalid Refresh Token"));
    });
}

AuthReply AuthService::user(const AuthCall &call)
{
    if (auto refused = refuseApiKey(call))
        return *refused;
    const auto signedIn = signedInUser(call.authorization);
    if (!signedIn)
        return deadToken();
    std::optional<store::UserRow> row;
    {
        store::Connection link = m_database.connection();
        row = store::Users(link).byId(signedIn->userId);
    }
    if (!row)
        return deadToken();
    AuthReply reply;
    reply.userId = row->id;
    reply.body = userRecord(*row).toJson();
    return reply;
}

AuthReply AuthService::logout(const AuthCall &call)
{
    if (auto refused = refuseApiKey(call))
        return *refused;
    const auto signedIn = signedInUser(call.authorization);
    if (!signedIn)
        return deadToken();
    const qint64 now = m_now();
    // Ends the family, not just the presented token, so its refresh token stops working too; other
    // sign-ins have families of their own and stay.
    m_database.write([&](store::Connection &link) {
        store::Sessions(link).revokeFamily(signedIn->familyId, now, QStringLiteral("signed out"));
    });
    AuthReply reply;
    reply.status = 204;
    reply.userId = signedIn->userId;
    return reply;
}

void AuthService::sweepNowAndThen(qint64 now)
{
    qint64 last = m_lastSweep.load();
    // Returns unless ten minutes have passed; a `now` before the last sweep also sweeps, so a time
    // stored too far ahead cannot hold sweeps off.
    if (now - last < kSweepEveryMs && now >= last)
        return;
    // Of several threads that get here together, the exchange lets one through; the others go on
    // with their requests.
    if (!m_lastSweep.compare_exchange_strong(last, now))
        return;
    m_database.write([&](store::Connection &link) {
        store::Sessions(link).sweep(now, m_settings.reuseWindowMs);
        store::RateLimits(link).sweep(now, kRateWindowMs);
    });
}

} // namespace ombrix::server::auth
