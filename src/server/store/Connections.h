#pragma once

#include "server/store/Database.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The outside accounts linked to a user, one per provider ("twitter" for X): who the
// user is there, the scopes granted, and the provider's tokens, sealed under the
// service's key (the provider's part of the service writes and reads them).
namespace ombrix::server::store {

struct ConnectionRow {
    QString userId;
    QString provider;
    std::optional<QString> providerUserId;
    std::optional<QString> providerUsername;
    QStringList scopes;
    std::optional<QString> credentialsSealed;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    bool operator==(const ConnectionRow &) const = default;
};

class Connections : public Repository {
public:
    using Repository::Repository;

    // The user's connections, by provider.
    std::vector<ConnectionRow> of(const QString &userId);
    std::optional<ConnectionRow> find(const QString &userId, const QString &provider);
    // Adds the connection, or replaces the one of that user and provider (its
    // creation time kept). Throws StoreError Conflict for an unknown user.
    void save(const ConnectionRow &connection);
    // Whether there was one to remove.
    bool remove(const QString &userId, const QString &provider);
};

} // namespace ombrix::server::store
