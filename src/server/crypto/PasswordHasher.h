#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

// Password hashes: argon2id strings ("$argon2id$v=19$m=…,t=…,p=1$salt$hash") that carry
// their own cost, so hashes made under an older cost still verify and are renewed at
// the next sign-in. Hashing takes tens to hundreds of milliseconds and much memory on
// purpose: callers run it on the worker pool, never on an I/O thread.
namespace ombrix::server::crypto {

struct PasswordCost {
    unsigned long long opsLimit = 0;
    size_t memLimitBytes = 0;
    bool operator==(const PasswordCost &) const = default;

    // The service's cost: argon2id with 7 passes over 32 MiB, one sign-in about 100 ms
    // on two busy cores (bench/server measures it), 32 MiB for each sign-in at a time.
    static PasswordCost standard();
    // libsodium's smallest cost, for tests that make many accounts.
    static PasswordCost minimal();
};

class PasswordHasher {
public:
    explicit PasswordHasher(PasswordCost cost = PasswordCost::standard());

    // Throws std::runtime_error when memory for the hash cannot be had.
    QString hash(const QString &password) const;
    // False for a wrong password and for a string that is no argon2 hash.
    bool verify(const QString &hash, const QString &password) const;
    // Whether `hash` was made with another cost than this hasher's.
    bool needsRehash(const QString &hash) const;
    // Spends the time of one verification without a stored hash, so an unknown address
    // answers as slowly as a wrong password.
    void verifyNothing(const QString &password) const;

    const PasswordCost &cost() const { return m_cost; }

private:
    PasswordCost m_cost;
    QString m_dummyHash;
};

} // namespace ombrix::server::crypto
