#pragma once

#include "server/store/Database.h"

#include <QString>

#include <optional>
#include <vector>

// A team's library: every share made with the team's id, newest first, with what its
// share page counted (views, viewers, watch time, comments) and the shares made as
// replies to it. Read from the share tables; written by the shares and pages.
namespace ombrix::server::store {

struct LibraryEntryRow {
    QString shareId;
    QString shareToken;
    QString permission;
    QString videoKey;
    qint64 sharedAt = 0;
    QString ownerId;
    QString ownerEmail;
    QString videoId;
    QString title;
    double durationSeconds = 0;
    qint64 views = 0;
    qint64 uniqueViewers = 0;
    double totalWatchSeconds = 0;
    double maxWatchSeconds = 0;
    std::optional<qint64> lastViewedAt;
    qint64 comments = 0;
    qint64 replies = 0;
    bool operator==(const LibraryEntryRow &) const = default;
};

class TeamLibrary : public Repository {
public:
    using Repository::Repository;

    // One page: `limit` entries after the first `offset`, in an order that holds from
    // page to page (newest share first, then by id).
    std::vector<LibraryEntryRow> page(const QString &teamId, qint64 limit, qint64 offset);
};

} // namespace ombrix::server::store
