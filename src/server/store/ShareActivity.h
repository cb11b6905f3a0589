#pragma once

#include "server/store/Database.h"

#include <QString>

#include <optional>
#include <vector>

// What happens on share pages: who watched (a viewer is a random id the page keeps in
// the browser), for how long, and the comments left. The team library reads the sums.
namespace ombrix::server::store {

struct CommentRow {
    QString id;
    QString shareId;
    QString authorName;
    QString body;
    qint64 createdAt = 0;
    bool operator==(const CommentRow &) const = default;
};

// The counts of one share, as the team library lists them.
struct ShareActivityRow {
    qint64 views = 0; // page views
    qint64 uniqueViewers = 0;
    double totalWatchSeconds = 0;
    double maxWatchSeconds = 0; // the most one viewer watched
    std::optional<qint64> lastViewedAt;
    qint64 comments = 0;
    qint64 replies = 0; // shares made as replies to it
    bool operator==(const ShareActivityRow &) const = default;
};

class ShareActivity : public Repository {
public:
    using Repository::Repository;

    void recordView(const QString &shareId, const QString &viewerId, qint64 now);
    // Adds seconds a viewer watched (a viewer first seen here counts no view).
    void addWatchTime(const QString &shareId, const QString &viewerId, double seconds, qint64 now);

    void addComment(const CommentRow &comment);
    // Oldest first, at most `limit`.
    std::vector<CommentRow> comments(const QString &shareId, int limit);

    ShareActivityRow activity(const QString &shareId);
};

} // namespace ombrix::server::store
