#pragma once

#include "server/store/Database.h"

#include <QString>

#include <optional>
#include <vector>

// Shared videos, their share links and the links' edit assets. A share's objects are
// keys of the storage; the rows name them, the storage holds them.
namespace ombrix::server::store {

struct VideoRow {
    QString id;
    QString ownerId;
    std::optional<QString> teamId;
    QString title;
    double durationSeconds = 0;
    qint64 width = 0;
    qint64 height = 0;
    std::optional<double> frameRate;
    std::optional<QString> sourceKind;
    QString exportKind;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    bool operator==(const VideoRow &) const = default;
};

struct ShareRow {
    QString id;
    QString token;
    QString videoId;
    QString ownerId;
    std::optional<QString> teamId;
    QString permission; // "view", "comment" or "edit"
    std::optional<QString> replyToShareId;
    QString videoKey;
    std::optional<QString> posterKey;
    std::optional<QString> sidecarKey;
    qint64 revision = 1;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    bool operator==(const ShareRow &) const = default;
};

struct ShareAssetRow {
    QString shareId;
    QString fileName;
    QString objectKey;
    qint64 sizeBytes = 0;
    QString sha256; // lower-case hexadecimal of the stored bytes
    bool operator==(const ShareAssetRow &) const = default;
};

class Shares : public Repository {
public:
    using Repository::Repository;

    void insertVideo(const VideoRow &video);
    // Changes what a revision changes: title, duration, size, frame rate, export kind,
    // updated_at.
    void updateVideo(const VideoRow &video);
    std::optional<VideoRow> videoById(const QString &id);

    // Throws StoreError Conflict when the token is taken.
    void insertShare(const ShareRow &share);
    // Changes what a revision changes: the objects, permission, revision, updated_at.
    void updateShare(const ShareRow &share);
    std::optional<ShareRow> byToken(const QString &token);
    std::optional<ShareRow> byId(const QString &id);
    // The shares that show the object at `key` (as video, poster, sidecar or asset).
    std::vector<ShareRow> referencing(const QString &key);
    // Removes the share (its assets, viewers and comments with it), and its video
    // when no other share shows it.
    void removeShare(const ShareRow &share);

    std::vector<ShareAssetRow> assets(const QString &shareId); // by file name
    // Adds the asset, or replaces the one of the same file name.
    void setAsset(const ShareAssetRow &asset);
    // An asset of one of the owner's shares whose bytes have this SHA-256.
    std::optional<ShareAssetRow> heldAsset(const QString &ownerId, const QString &sha256);
    // Whether a share, an asset or a pending upload still names the object.
    bool isReferenced(const QString &key);
};

} // namespace ombrix::server::store
