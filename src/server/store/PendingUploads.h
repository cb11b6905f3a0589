#pragma once

#include "server/store/Database.h"

#include <QString>

#include <optional>
#include <vector>

// Direct uploads between their start and their completion.
namespace ombrix::server::store {

struct PendingFileRow {
    int position = 0;
    QString role; // "video", "sidecar", "poster" or "asset"
    QString fileName;
    QString objectKey; // where the file is to be uploaded
    qint64 maxBytes = 0;
    std::optional<QString> sha256; // as the caller announced it
    std::optional<QString> reuseKey; // an object already held with that content
    bool operator==(const PendingFileRow &) const = default;
};

struct PendingUploadRow {
    QString id;
    std::optional<QString> ownerId;
    std::optional<QString> shareId; // a revision's share
    QString details; // JSON
    qint64 createdAt = 0;
    qint64 expiresAt = 0;
    std::optional<QString> completedShareId;
    std::optional<qint64> completedAt;
    std::vector<PendingFileRow> files; // by position
    bool operator==(const PendingUploadRow &) const = default;
};

class PendingUploads : public Repository {
public:
    using Repository::Repository;

    void insert(const PendingUploadRow &upload);
    std::optional<PendingUploadRow> byId(const QString &id);
    void markCompleted(const QString &id, const QString &shareId, qint64 at);
    // The ids of uploads whose time ran out before `now`, oldest first.
    std::vector<QString> expired(qint64 now, int limit);
    void remove(const QString &id);
};

} // namespace ombrix::server::store
