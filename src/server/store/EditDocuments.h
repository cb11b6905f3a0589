#pragma once

#include "server/store/Database.h"

#include <QString>

#include <optional>

// The edit documents of hosted videos, one per video: the settings set on it as a JSON
// object, the keys set (a JSON array) and the time of the last change.
namespace ombrix::server::store {

struct EditDocumentRow {
    QString videoId;
    QString params; // a JSON object
    QString setFields; // a JSON array of texts
    qint64 updatedAt = 0;
    std::optional<QString> updatedBy;
    bool operator==(const EditDocumentRow &) const = default;
};

// A video as its edit document's rules see it, for one user: its owner, and whether
// the user is a member of the video's team.
struct VideoAccessRow {
    QString ownerId;
    bool teamMember = false;
    std::optional<EditDocumentRow> document;
};

class EditDocuments : public Repository {
public:
    using Repository::Repository;

    // The video for `userId` with its document; none for an unknown video. Inside a
    // write, the document's row stays locked until the end of the transaction.
    std::optional<VideoAccessRow> access(const QString &videoId, const QString &userId, bool forUpdate = false);
    // Adds the document or replaces the video's.
    void save(const EditDocumentRow &document);
};

} // namespace ombrix::server::store
