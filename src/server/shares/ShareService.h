#pragma once

#include "api/records/ShareRecords.h"
#include "server/store/Database.h"
#include "server/store/Shares.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::server::storage {
class Storage;
}

// Hosted shares: a new share or a revision announced, its files uploaded to signed
// targets and the upload completed; or the same sent as one form. Also the share media
// document, and unsharing.
//
// Who may do what: a new share, its completion and unsharing need a signed-in caller
// (and unsharing the share's owner). A revision is the owner's, or anyone's who holds
// the link of an "edit" share, signed in or not; anyone else gets 403, never 404 (a
// 404 tells the app that direct uploads are not offered).
//
// Every operation blocks (database, files): run it on the blocking pool. Refusals are
// http::HttpError.
namespace ombrix::server::shares {

// The fields of a share or a revision, from a direct start's JSON or a form's fields.
struct ShareDetails {
    QString title;
    double durationSeconds = 0;
    qint64 width = 0;
    qint64 height = 0;
    std::optional<double> frameRate;
    std::optional<QString> sourceKind;
    QString exportKind;
    std::optional<QString> permission; // "view", "comment" or "edit", lower case
    std::optional<QString> teamId;
    std::optional<QString> replyToToken;

    static ShareDetails fromJson(const QJsonObject &body);
    static ShareDetails fromFields(const QMap<QString, QString> &fields);
    QJsonObject toJson() const;
    static ShareDetails fromStored(const QJsonObject &stored);
};

// A file of a share that has arrived, about to be published.
struct ReceivedFile {
    QString role; // "video", "sidecar", "poster" or "asset"
    QString fileName; // as the app named it
    std::string key; // where it lies: a pending object, or one already held
    bool held = false; // an object of an earlier share, reused as it is
    qint64 size = 0;
    QString sha256; // assets: of the stored bytes
};

struct ShareLimits {
    std::uint64_t maxVideoBytes = 0;
    std::uint64_t maxShareBytes = 0;
};

class ShareService {
public:
    ShareService(store::Database &database, storage::Storage &storage, ShareLimits limits);

    const ShareLimits &limits() const { return m_limits; }

    // POST /videos/hosted-share/direct-upload
    records::HostedDirectUploadResponse startShare(const QString &userId, const QJsonObject &body);
    // POST /shares/{token}/revision/direct-upload; `userId` empty without a sign-in.
    records::HostedDirectUploadResponse startRevision(
        const QString &userId, const QString &token, const QJsonObject &body);
    // The completion of either; `token` empty for a new share. Answers the same share
    // when asked again.
    records::HostedShareResponse complete(const QString &userId, const QString &uploadId, const QString &token);

    // A form's share (no token) or revision, its files already in storage under
    // pending keys. Revisions check access as above; `userId` empty without a sign-in.
    records::HostedShareResponse publishForm(
        const QString &userId, const QString &token, const ShareDetails &details, std::vector<ReceivedFile> files);
    // Refuses a revision early (before its form is read) when the caller may not make
    // it: unknown share (404) or no right to it (403).
    void checkRevisionAllowed(const QString &userId, const QString &token);

    // GET /shares/{token}: the media document, or nothing for an unknown share.
    std::optional<records::HostedShareMediaResponse> mediaDocument(const QString &token);
    // DELETE /shares/{token} by its owner.
    void unshare(const QString &userId, const QString &token);
    // Forgets the shares that show a file of `keys` (files a crash of the machine lost
    // or damaged), with their other files: they are not served again. As the service
    // starts.
    void forgetSharesOf(const std::vector<std::string> &keys);

    // The share of a page, with its video; nothing when there is none.
    std::optional<std::pair<store::ShareRow, store::VideoRow>> shareForPage(const QString &token);
    std::string publicUrl(const std::optional<QString> &key) const;

    // The hex SHA-256 of a stored object.
    QString hashObject(const std::string &key) const;
    // A key for a file of a pending form or upload: "p/<upload>/<position>-<name>".
    static std::string pendingKey(const QString &uploadId, int position, const QString &fileName);
    // Forgets pending uploads whose day has passed, with their files (now and then).
    void sweepExpired();

    storage::Storage &storage() { return m_storage; }

private:
    records::HostedDirectUploadResponse start(const QString &userId, const std::optional<store::ShareRow> &revised,
        const ShareDetails &details, const QJsonObject &body);
    // Puts the files in a new media folder and makes the share, or the revision of
    // `revised`, in one transaction; marks `pendingId` completed with it.
    records::HostedShareResponse publish(const QString &userId, const std::optional<store::ShareRow> &revised,
        const ShareDetails &details, const std::vector<ReceivedFile> &files, const QString &pendingId);
    records::HostedShareResponse responseFor(store::Connection &link, const store::ShareRow &share);
    // The revision's share if the caller may revise it: whether the caller is its owner.
    bool mayRevise(const QString &userId, const store::ShareRow &share) const;
    void removeUnreferenced(const std::vector<QString> &keys);
    // The keys of the share's files: video, poster, sidecar, assets.
    static std::vector<QString> filesOf(store::Shares &shares, const store::ShareRow &share);

    store::Database &m_database;
    storage::Storage &m_storage;
    ShareLimits m_limits;
    std::atomic<qint64> m_lastSweep { 0 };
};

// Share tokens: [A-Za-z0-9_-]{1,128}.
bool isShareToken(const QString &token);
qint64 nowMs();

} // namespace ombrix::server::shares
