/*
 * Creates, confirms and removes users, makes teams and adds members, working on rows through the
 * store classes. Each operation does its lookups and changes inside a single m_database.write
 * call, and stored times come from the clock given to the constructor. Broken rules surface as
 * AccountError with a kind and a message for the caller. A new user also gets a personal team and
 * an owner membership, made in the same write as the user row.
 */
#include "server/auth/Accounts.h"

#include "server/crypto/Crypto.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <chrono>

namespace ombrix::server::auth {

using store::StoreError;
using store::StoreErrorKind;

NowFunction systemNow()
{
    return [] { return QDateTime::currentMSecsSinceEpoch(); };
}

// Reads the wall clock once and then counts on the monotonic one, so later changes of the system
// clock have no effect. It starts no lower than the floor: with the wall at 1,000, the floor at
// 5,000 and 60 ms passed, it gives 5,060.
NowFunction steadyNow(qint64 floorMs, NowFunction wall, NowFunction monotonic)
{
    // An empty function means the process's steady clock; wall has no such fallback and must be
    // callable.
    if (!monotonic) {
        monotonic = [] {
            return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                              .count());
        };
    }
    const qint64 origin = std::max(wall(), floorMs);
    const qint64 start = monotonic();
    return [origin, start, monotonic] { return origin + (monotonic() - start); };
}

QString checkedEmail(const QString &email)
{
    const QString trimmed = email.trimmed();
    // No spaces and no control characters (NUL, line breaks) anywhere: an address is
    // shown, logged and compared as one line of text.
    static const QRegularExpression shape(QStringLiteral("^[^\\s@\\p{Cc}]+@[^\\s@\\p{Cc}]+$"));
    // Both halves exclude "@", so exactly one is allowed. Only the shape is checked: a domain
    // without a dot passes, and letter case is kept.
    if (trimmed.size() > 254 || !shape.match(trimmed).hasMatch())
        throw AccountError(
            AccountErrorKind::InvalidEmail, QStringLiteral("Unable to validate email address: invalid format"));
    return trimmed;
}

void checkPassword(const QString &password)
{
    if (password.size() < kMinimumPasswordLength)
        throw AccountError(AccountErrorKind::WeakPassword,
            QStringLiteral("Password should be at least %1 characters.").arg(kMinimumPasswordLength));
    // The minimum counts UTF-16 units but the maximum counts UTF-8 bytes, so "é" uses two bytes of
    // it.
    if (password.toUtf8().size() > kMaximumPasswordBytes)
        throw AccountError(AccountErrorKind::WeakPassword,
            QStringLiteral("Password should be at most %1 bytes.").arg(kMaximumPasswordBytes));
}

Accounts::Accounts(store::Database &database, const crypto::PasswordHasher &hasher, NowFunction now)
    : m_database(database)
    , m_hasher(hasher)
    , m_now(std::move(now))
{
}

QString Accounts::slugOf(const QString &name)
{
    QString slug;
    for (const QChar c : name.toLower()) {
        // A run of other characters becomes one hyphen, and none is put at the start: "Café del
        // Mar" gives "caf-del-mar".
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            slug += c;
        else if (!slug.isEmpty() && !slug.endsWith(QLatin1Char('-')))
            slug += QLatin1Char('-');
    }
    while (slug.endsWith(QLatin1Char('-')))
        slug.chop(1);
    // A name without usable characters, such as one of punctuation alone, becomes "team", so the
    // slug is never empty.
    return slug.left(48).isEmpty() ? QStringLiteral("team") : slug.left(48);
}

namespace {

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// `base`, or `base` with a short random suffix when it is taken.
QString freeSlug(store::Teams &teams, const QString &base)
{
    if (!teams.slugTaken(base))
        return base;
    for (;;) {
        // The suffix is six hex digits, so "sales" might become "sales-3fa91c"; the loop draws
        // again until the store reports a free one.
        const QString candidate = base + QLatin1Char('-') + crypto::sha256Hex(crypto::randomBytes(8)).left(6);
        if (!teams.slugTaken(candidate))
            return candidate;
    }
}

} // namespace

store::UserRow Accounts::create(const QString &email, const QString &password, bool confirmed)
{
    const QString address = checkedEmail(email);
    checkPassword(password);
    // Hashing is done before the write begins, so the write does not wait on it. createHashed
    // checks the address again because it can also be called directly; an address already checked
    // passes unchanged.
    return createHashed(address, m_hasher.hash(password), confirmed);
}

store::UserRow Accounts::createHashed(const QString &email, const QString &passwordHash, bool confirmed)
{
    const QString address = checkedEmail(email);
    return m_database.write([&](store::Connection &link) {
        store::Users users(link);
        if (users.byEmail(address))
            throw AccountError(AccountErrorKind::AddressTaken, QStringLiteral("User already registered"));
        const qint64 now = m_now();
        store::UserRow user { newId(), address, passwordHash, confirmed ? std::optional<qint64>(now) : std::nullopt,
            now };
        try {
            users.insert(user);
        } catch (const StoreError &error) {
            if (error.kind() == StoreErrorKind::Conflict) // another instance took it meanwhile
                throw AccountError(AccountErrorKind::AddressTaken, QStringLiteral("User already registered"));
            throw;
        }
        store::Teams teams(link);
        const QString local = address.section(QLatin1Char('@'), 0, 0);
        // A local part "sales.eu" gives the slug "sales-eu", with a suffix if that is taken. The
        // user's id is stored in the team row itself here, while createTeam leaves that value
        // empty.
        store::TeamRow team { newId(), QStringLiteral("Personal"), freeSlug(teams, slugOf(local)), user.id, now };
        teams.insert(team);
        teams.setMember(team.id, user.id, QStringLiteral("owner"), now);
        return user;
    });
}

bool Accounts::confirm(const QString &email)
{
    return m_database.write([&](store::Connection &link) {
        store::Users users(link);
        const auto user = users.byEmail(email);
        if (!user)
            throw AccountError(AccountErrorKind::NoSuchUser, QStringLiteral("No user has the address %1.").arg(email));
        return users.confirm(user->id, m_now());
    });
}

// An unknown address is an error rather than a quiet success, so the caller learns of a mistyped
// one.
void Accounts::remove(const QString &email)
{
    m_database.write([&](store::Connection &link) {
        store::Users users(link);
        const auto user = users.byEmail(email);
        if (!user)
            throw AccountError(AccountErrorKind::NoSuchUser, QStringLiteral("No user has the address %1.").arg(email));
        users.remove(user->id);
    });
}

store::TeamRow Accounts::createTeam(
    const QString &name, const std::optional<QString> &slug, const std::optional<QString> &owner)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        throw AccountError(AccountErrorKind::NoSuchTeam, QStringLiteral("A team needs a name."));
    return m_database.write([&](store::Connection &link) {
        store::Teams teams(link);
        std::optional<store::UserRow> ownerRow;
        if (owner) {
            // Looked up before the team is inserted, so an unknown owner is reported before any
            // row is written. Without an owner the team starts with no members.
            ownerRow = store::Users(link).byEmail(*owner);
            if (!ownerRow)
                throw AccountError(
                    AccountErrorKind::NoSuchUser, QStringLiteral("No user has the address %1.").arg(*owner));
        }
        QString chosen;
        if (slug) {
            chosen = slugOf(*slug);
            // A slug asked for must already be in its final form: "Sales Team" is refused with
            // "sales-team" as the hint, not changed silently. A taken one is refused too, while a
            // slug derived from the name gets a suffix.
            if (chosen != *slug)
                throw AccountError(AccountErrorKind::NoSuchTeam,
                    QStringLiteral("A slug holds lower-case letters, digits and \"-\" only (for instance %1).")
                        .arg(chosen));
            if (teams.slugTaken(chosen))
                throw AccountError(AccountErrorKind::NoSuchTeam, QStringLiteral("The slug %1 is taken.").arg(chosen));
        } else {
            chosen = freeSlug(teams, slugOf(trimmed));
        }
        const qint64 now = m_now();
        store::TeamRow team { newId(), trimmed, chosen, std::nullopt, now };
        teams.insert(team);
        if (ownerRow)
            teams.setMember(team.id, ownerRow->id, QStringLiteral("owner"), now);
        return team;
    });
}

void Accounts::addMember(const QString &team, const QString &email, const QString &role)
{
    // Checked before the write, so an unknown role costs no database work and never reaches
    // setMember.
    if (!store::isTeamRole(role))
        throw AccountError(AccountErrorKind::InvalidRole,
            QStringLiteral("A role is \"owner\", \"admin\" or \"member\", not \"%1\".").arg(role));
    m_database.write([&](store::Connection &link) {
        store::Teams teams(link);
        // The slug is tried first, so a text that is one team's slug and another's id means the
        // former.
        auto row = teams.bySlug(team);
        if (!row)
            row = teams.byId(team);
        if (!row)
            throw AccountError(
                AccountErrorKind::NoSuchTeam, QStringLiteral("No team has the slug or id %1.").arg(team));
        const auto user = store::Users(link).byEmail(email);
        if (!user)
            throw AccountError(AccountErrorKind::NoSuchUser, QStringLiteral("No user has the address %1.").arg(email));
        teams.setMember(row->id, user->id, role, m_now());
    });
}

} // namespace ombrix::server::auth
