#pragma once

#include "api/records/ShareRecords.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stop_token>

namespace ombrix::api {
class RemoteAPIClient;
}

// A new hosted share through the hosted API client: what the share sends, what the
// service answers, and the two ways the files travel (signed direct uploads, or one
// multipart form).
namespace ombrix::share {

using records::HostedShareResponse;

// One new hosted share: its fields and its local files.
struct HostedShareUpload {
    std::optional<QString> teamID; // "team_id", only when not blank
    std::optional<QString> replyToShareToken; // "reply_to_share_token", only when not blank
    QString title;
    double durationSeconds = 0;
    qint64 width = 0;
    qint64 height = 0;
    std::optional<double> frameRate; // "frame_rate", only when present
    QString sourceKind;
    QString exportKind;
    QString permission; // "edit" (any case) makes the share editable: sidecar and assets go too
    QString videoPath;
    std::optional<QString> sidecarPath;
    QStringList assetPaths; // distinct file names
    // Overall progress 0...1, on the client's thread.
    std::function<void(double)> progress;
    // Bytes of the storage uploads sent so far over all files (optional).
    std::function<void(qint64 sent, qint64 total)> bytesSent;

    bool isEditable() const { return permission.toLower() == QLatin1String("edit"); }
};

// A new version of an existing hosted share's video (and, with a sidecar, of its
// project and assets), addressed by the share's token. No team, reply-to token or
// source kind; the sidecar and assets go whatever the permission says.
struct ShareRevisionUpload {
    QString shareToken; // the path segment under "/shares/"
    QString title;
    double durationSeconds = 0;
    qint64 width = 0;
    qint64 height = 0;
    std::optional<double> frameRate; // "frame_rate", only when present
    QString exportKind;
    QString videoPath;
    std::optional<QString> sidecarPath; // the direct transport needs one
    QStringList assetPaths; // distinct file names; sent only with a sidecar
    std::optional<QString> permission; // "permission" of the direct start, only when not blank
    // Overall progress 0...1, on the client's thread.
    std::function<void(double)> progress;
    // Bytes of the storage uploads sent so far over all files (optional).
    std::function<void(qint64 sent, qint64 total)> bytesSent;
};

// A text that is blank: empty after trimming white space and line breaks.
inline bool isBlank(const std::optional<QString> &text)
{
    return !text || text->trimmed().isEmpty();
}

// A double as the multipart form writes it: the shortest round-trip text in the C
// locale, ".0" kept for whole numbers ("12.0", "12.5").
QString multipartNumber(double value);

// Creates a hosted share: the direct upload first; when it meets HTTP 404 or 405
// anywhere (start, a storage upload, completion), the multipart form instead, whose
// outcome is the one reported. Any other error ends the share as it is. A stop ends
// with ExportError(cancelled) and never falls back. No poster outlives the call, and
// no copy of a file is made to send it. Runs on the client's thread; `client`
// outlives the call.
QCoro::Task<HostedShareResponse> uploadHostedShare(
    api::RemoteAPIClient &client, HostedShareUpload upload, std::stop_token stop = {});
// POST "/videos/hosted-share/direct-upload" with the share's fields and files (and a
// poster as its thumbnail when one can be made), the files to their signed targets,
// then POST ".../direct-upload/<upload_id>/complete". Progress 0.03 once the targets
// are in, 0.03 + 0.9 x finished / files after each file, 1.0 at the end.
QCoro::Task<HostedShareResponse> uploadHostedShareDirect(
    api::RemoteAPIClient &client, HostedShareUpload upload, std::stop_token stop = {});
// POST "/videos/hosted-share" as one multipart form sent straight from the files (part
// "file", and for an editable share "sidecar" and "assets"); progress 0.15 before
// sending, 1.0.
QCoro::Task<HostedShareResponse> uploadHostedShareMultipart(
    api::RemoteAPIClient &client, HostedShareUpload upload, std::stop_token stop = {});
// Uploads a revision: the direct transport first; HTTP 404 or 405 from any of its
// steps, or no sidecar, sends POST "/shares/<token>/revision/owner" as one multipart
// form instead (part "file", and with a sidecar "sidecar" and "assets"; never a
// "permission"), whose outcome is the one reported. Other errors end the revision as
// they are; a stop ends with ExportError(cancelled) and never falls back.
QCoro::Task<HostedShareResponse> uploadShareRevision(
    api::RemoteAPIClient &client, ShareRevisionUpload revision, std::stop_token stop = {});
// POST "/shares/<token>/revision/direct-upload", the files to their signed targets, then
// ".../direct-upload/<upload_id>/complete". Without a sidecar: RemoteAPIError::http 404
// "Direct revision upload requires a sidecar." before anything is read or sent; a reply
// without a sidecar target: invalidResponse before any upload. Progress as for a share.
QCoro::Task<HostedShareResponse> uploadShareRevisionDirect(
    api::RemoteAPIClient &client, ShareRevisionUpload revision, std::stop_token stop = {});
// Calls `progress` with 0.03 + 0.9 x done / max(total, 1).
void reportUploadProgress(qint64 done, qint64 total, const std::function<void(double)> &progress);

} // namespace ombrix::share
