#pragma once

#include "server/crypto/PasswordHasher.h"
#include "server/store/Database.h"
#include "server/store/Teams.h"
#include "server/store/Users.h"

#include <QString>

#include <functional>
#include <optional>

// Making and changing accounts: the sign-up route and the admin command line both go
// through here, so an account always comes with its personal team.
namespace ombrix::server::auth {

enum class AccountErrorKind { InvalidEmail, WeakPassword, AddressTaken, NoSuchUser, NoSuchTeam, InvalidRole };

class AccountError : public KindedError<AccountErrorKind> {
public:
    using KindedError::KindedError;
};

// Milliseconds since the epoch; tests step it.
using NowFunction = std::function<qint64()>;
NowFunction systemNow();
// The wall time read once (or `floorMs` when that is later: the latest time the service
// issued a token at), then advanced by the monotonic clock alone: a step of the system
// clock, back or forward, moves no expiry, so it never revives an expired token.
// `wall` and `monotonic` are the clocks read (tests pass their own).
NowFunction steadyNow(qint64 floorMs, NowFunction wall = systemNow(), NowFunction monotonic = {});

inline constexpr int kMinimumPasswordLength = 6;
inline constexpr int kMaximumPasswordBytes = 1024;

// The address as it is kept (trimmed), or AccountError InvalidEmail.
QString checkedEmail(const QString &email);
// AccountError WeakPassword for a password under the minimum or over the maximum.
void checkPassword(const QString &password);

class Accounts {
public:
    Accounts(store::Database &database, const crypto::PasswordHasher &hasher, NowFunction now = systemNow());

    // Hashes the password (slow: call on a worker), then adds the user and its personal
    // team in one transaction. Throws AccountError or StoreError.
    store::UserRow create(const QString &email, const QString &password, bool confirmed);
    // The same, with a hash made beforehand (hashing outside of any transaction).
    store::UserRow createHashed(const QString &email, const QString &passwordHash, bool confirmed);
    // Whether it was unconfirmed. Throws AccountError NoSuchUser.
    bool confirm(const QString &email);
    // Throws AccountError NoSuchUser.
    void remove(const QString &email);

    // A team with `owner` (an address) as its owner. Throws AccountError.
    store::TeamRow createTeam(
        const QString &name, const std::optional<QString> &slug, const std::optional<QString> &owner);
    // `team` is a slug or an id. Throws AccountError.
    void addMember(const QString &team, const QString &email, const QString &role);

    // A slug made from `name`: lower-case letters, digits and "-".
    static QString slugOf(const QString &name);

private:
    store::Database &m_database;
    const crypto::PasswordHasher &m_hasher;
    NowFunction m_now;
};

} // namespace ombrix::server::auth
