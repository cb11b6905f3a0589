#pragma once

#include "server/store/Database.h"

#include <QString>

#include <optional>
#include <vector>

// The users table: one row per account. An address is unique whatever its letter case
// (`email_key` is the address in lower case); the password is kept as its argon2 hash.
namespace ombrix::server::store {

struct UserRow {
    QString id;
    QString email;
    QString passwordHash;
    std::optional<qint64> confirmedAt;
    qint64 createdAt = 0;
    bool operator==(const UserRow &) const = default;
};

// The key an address is unique by.
QString emailKey(const QString &email);

class Users : public Repository {
public:
    using Repository::Repository;

    // Throws StoreError Conflict when the address is taken.
    void insert(const UserRow &user);
    std::optional<UserRow> byEmail(const QString &email);
    std::optional<UserRow> byId(const QString &id);
    std::vector<UserRow> all(); // by creation time
    // Whether a row changed.
    bool confirm(const QString &id, qint64 at);
    void setPasswordHash(const QString &id, const QString &hash);
    bool remove(const QString &id);
};

} // namespace ombrix::server::store
